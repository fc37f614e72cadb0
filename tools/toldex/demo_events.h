// The demo's events, told from what the driver keeps rather than from its
// lines: PLC 1's switch, each station's online flag, and what its station
// record says happened (a connect ended, a connection reset). A change of
// wording in the driver's log changes none of them.
#pragma once

#include <string>
#include <vector>

#include "records/station_happenings.h"

namespace toldex::cli {

struct DemoStationState {
  int number = 0;
  std::string endpoint;  // "127.0.0.11:40123", for the words
  int online = -1;       // ST_ONLINE; -1: not read
  StationHappenings happened{};
};

struct DemoState {
  int switchValue = -1;  // PLC 1's switch gate: 1 backup in use, 0 master; -1: not read
  std::vector<DemoStationState> stations;  // the same stations, in the same order, in every state
};

// What changed from `before` to `after`, in words, oldest first.
std::vector<std::string> DemoEvents(const DemoState& before, const DemoState& after, int timeoutMs);

}  // namespace toldex::cli
