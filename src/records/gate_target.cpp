/*
 * Turns a parsed address's plcNumber and memory type into a GateTarget: its kind, its PLC or
 * station number and, for a diagnostic gate, the table row; any out-of-range number yields
 * kInvalid with number 0.
 */
#include "records/gate_target.h"

#include "records/diagnostic_gates.h"
#include "records/instance.h"

namespace toldex {
namespace {

bool IsPlcNumber(int number) { return number >= 1 && number <= kPlcCount; }

}  // namespace

GateTarget ClassifyPlcNumber(int32_t plcNumber) {
  if (IsSwitchMarker(plcNumber)) {
    const int plc = plcNumber - kSwitchGateMarker;
    return IsPlcNumber(plc) ? GateTarget{GateKind::kSwitch, plc} : GateTarget{GateKind::kInvalid, 0};
  }
  if (plcNumber >= kScrutGateMarker) {
    const int64_t station = static_cast<int64_t>(plcNumber) - kScrutGateMarker;
    if (station >= 1 && station <= kPlcCount) return GateTarget{GateKind::kScrut, static_cast<int>(station)};
    return GateTarget{GateKind::kInvalid, 0};
  }
  if (IsPlcNumber(plcNumber)) return GateTarget{GateKind::kOrdinary, plcNumber};
  return GateTarget{GateKind::kInvalid, 0};
}

GateTarget ClassifyGate(int32_t plcNumber, int32_t memoryType) {
  if (IsSwitchMarker(plcNumber)) return ClassifyPlcNumber(plcNumber);
  if (const DiagnosticGate* row = FindDiagnosticGate(memoryType)) {
    // A diagnostic gate's plcNumber is 1000 plus the station, so 1007 gives station 7; the 64-bit
    // subtraction cannot overflow for a very negative plcNumber, and station 0 is accepted here,
    // unlike for _SCRUT gates.
    const int64_t station = static_cast<int64_t>(plcNumber) - kDiagnosticMarker;
    if (station >= 0 && station <= kDiagnosticStationLast) {
      return GateTarget{GateKind::kDiagnostic, static_cast<int>(station), row};
    }
    return GateTarget{GateKind::kInvalid, 0};
  }
  return ClassifyPlcNumber(plcNumber);
}

}  // namespace toldex
