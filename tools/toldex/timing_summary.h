// Response times gathered over a polling run, and what they suggest: per gate
// and per station, rounds, failures, minimum, median, 99th percentile and
// maximum, and the time-out that leaves room above the slowest answers.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace toldex::cli {

struct TimingRecord {
  int calls = 0;
  int failures = 0;              // no answer at all, or an answer only after a retry
  std::vector<double> answered;  // ms of calls answered at the first attempt
};

struct TimingFigures {
  double minimum = 0;
  double median = 0;
  double p99 = 0;
  double maximum = 0;
  int suggestedTimeoutMs = 0;  // 0: no answered call to go by
};

// The figures of a record's answered calls. The suggested time-out is twice
// the 99th percentile, at least the maximum and a half, rounded up to 100 ms,
// and no less than 100 ms.
TimingFigures FiguresOf(const TimingRecord& record);

class TimingSummary {
 public:
  // One call of the gate, served by `station` (-1: answered from memory,
  // which is left out).
  void Add(const std::string& gate, int station, const std::string& address, double ms, int attempts, bool failed);
  bool empty() const { return gates_.empty(); }
  // Two tables: per gate, then per station.
  std::string Render() const;

 private:
  std::vector<std::string> gateOrder_;
  std::map<std::string, TimingRecord> gates_;
  std::map<int, TimingRecord> stations_;
  std::map<int, std::string> addresses_;
};

}  // namespace toldex::cli
