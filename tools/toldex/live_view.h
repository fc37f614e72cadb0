// The live view of `poll --watch`: after each round, the round's gates and,
// for every station the gates reach, its online flag, its five counters and
// the time of its last answer, redrawn in place on a terminal and printed as
// successive plain frames elsewhere.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "demo_screen.h"
#include "driver_host.h"

namespace toldex::cli {

class LiveView {
 public:
  LiveView(DriverHost& host, const std::vector<HostGate>& gates, bool terminal);
  void Show(int round, double elapsed, const std::string& gatesTable);

 private:
  DriverHost& host_;
  DemoScreen screen_;
  std::vector<int> stations_;
  std::map<int, StationCounters> previous_;
  std::map<int, std::string> lastAnswer_;  // wall-clock time of the last answer seen
};

}  // namespace toldex::cli
