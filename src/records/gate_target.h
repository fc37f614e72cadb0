// What a gate is, told from the markers of its parsed address: a gate of an
// ordinary PLC, a _SCRUT gate, a PLC's switch gate or a station's diagnostic
// gate. The read and write paths dispatch on it, and the switching rules
// choose a station by it.
#pragma once

#include <cstdint>

namespace toldex {

enum class GateKind {
  kOrdinary,    // a gate of PLC 1..64, served by its master or its backup
  kScrut,       // a _SCRUT gate: always served by station n itself
  kSwitch,      // a PLC's switch gate, answered from the PLC's switch value
  kDiagnostic,  // a station's counter or online flag, answered from memory
  kInvalid,     // names no PLC or station of the driver
};

struct DiagnosticGate;

struct GateTarget {
  GateKind kind;
  int number;  // the PLC (ordinary, switch) or the station (_SCRUT, diagnostic)
  // A diagnostic gate's row, found while classifying so that the paths that
  // answer it need not look it up again; null for every other kind.
  const DiagnosticGate* diagnostic = nullptr;
};

constexpr int32_t kSwitchMarkerLast = 199999;
constexpr int kDiagnosticStationLast = 255;

// Any number a switch gate marker may carry, whether it names a PLC or not.
inline bool IsSwitchMarker(int32_t plcNumber) {
  return plcNumber >= 100000 && plcNumber <= kSwitchMarkerLast;
}

// The kind of a gate that no diagnostic memory type marks: switch, _SCRUT,
// ordinary or invalid, by its plcNumber alone.
GateTarget ClassifyPlcNumber(int32_t plcNumber);
// The switch marker decides before anything else (a switch gate has no memory
// type of its own), then the diagnostic memory types, then the _SCRUT marker.
GateTarget ClassifyGate(int32_t plcNumber, int32_t memoryType);

}  // namespace toldex
