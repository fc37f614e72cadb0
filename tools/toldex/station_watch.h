// Which station served a call, learnt from what the driver exposes rather
// than from its log text: the counters of the stations that may serve the
// gate's PLC (its master and backup) and the PLC's switch, read from the
// driver's memory before and after the call.
#pragma once

#include <cstdint>
#include <vector>

#include "records/diagnostic_gates.h"

namespace toldex::cli {

struct StationCounters {
  int station = -1;
  // What each diagnostic gate of the station showed, by its row of
  // kDiagnosticGates: a counter, or a flag as 0 or 1; 0 when the read failed.
  uint32_t values[kDiagnosticGateCount] = {};

  // The value of the gate of that memory type ("NUMCOMMS": attempts,
  // "NUMSUCCESS": exchanges with a valid reply, ...); a memory type of no
  // diagnostic gate does not compile.
  template <int32_t kMemoryType>
  uint32_t Of() const {
    return values[DiagnosticGateRow<kMemoryType>()];
  }
};

// The diagnostic gates of a station's row in a table, in their columns'
// order: the flags first, then the counters, each in the table's order.
std::vector<const DiagnosticGate*> StationColumns();

struct PairState {
  std::vector<StationCounters> stations;  // the master first, then its backup
  bool backupInUse = false;               // the PLC's switch selects the backup
  bool known = false;                     // false when the gate goes to no station
};

struct Serving {
  int station = -1;       // -1: no station (answered from memory)
  bool failover = false;  // the PLC changed over to its other station during the call
  int from = -1;          // after a failover: the station that stopped answering
  int attempts = 0;       // exchanges tried, over both stations (their NUMCOMMS)
};

// The station that served the call between the two states: the one that
// answered (a reply, or an exception), else the one that failed, else the one
// the switch selects now (a call refused before any exchange).
Serving ServedBetween(const PairState& before, const PairState& after);

}  // namespace toldex::cli
