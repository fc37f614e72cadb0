// Which station served a call, learnt from what the driver exposes rather
// than from its log text: the counters of the stations that may serve the
// gate's PLC (its master and backup) and the PLC's switch, read from the
// driver's memory before and after the call.
#pragma once

#include <cstdint>
#include <vector>

namespace toldex::cli {

struct StationCounters {
  int station = -1;
  uint32_t comms = 0;      // NUMCOMMS: attempts
  uint32_t success = 0;    // NUMSUCCESS: exchanges with a valid reply
  uint32_t errors = 0;     // ERRORS: exchanges that ended refused
  uint32_t commFails = 0;  // COMMFAILS: exchanges that ended without an answer
  uint32_t numFails = 0;   // NUMFAILS: failed attempts
};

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
