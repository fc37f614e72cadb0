/*
 * Gathers response times per call, by gate and by station, and renders them as two tables. Add
 * files each call under both its gate and its station. FiguresOf sorts a record's first-attempt
 * times to get minimum, median, 99th percentile, maximum and a suggested time-out. Cells turns
 * those figures into table cells, with dashes when no call was answered at once.
 */
#include "timing_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report.h"

namespace toldex::cli {
namespace {

constexpr double kPercentile = 0.99;
constexpr double kTimeoutFactor = 2.0;
constexpr double kMaximumFactor = 1.5;
constexpr int kTimeoutStepMs = 100;

// The value below which the share `p` of the sorted samples lies (nearest rank).
double Percentile(const std::vector<double>& sorted, double p) {
  // With 10 samples, p 0.99 gives rank ceil(9.9) = 10, which is sorted[9], the maximum, and p 0.5
  // gives rank 5, which is sorted[4]. A rank of 0 is read as the first sample.
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[rank == 0 ? 0 : rank - 1];
}

std::string Ms(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::vector<std::string> Cells(const TimingRecord& record) {
  const TimingFigures figures = FiguresOf(record);
  std::vector<std::string> cells = {std::to_string(record.calls), std::to_string(record.failures)};
  // With no call answered at the first attempt, the five time columns show dashes.
  if (record.answered.empty()) {
    cells.insert(cells.end(), {"-", "-", "-", "-", "-"});
    return cells;
  }
  cells.insert(cells.end(), {Ms(figures.minimum), Ms(figures.median), Ms(figures.p99), Ms(figures.maximum),
                             std::to_string(figures.suggestedTimeoutMs) + " ms"});
  return cells;
}

}  // namespace

TimingFigures FiguresOf(const TimingRecord& record) {
  TimingFigures figures;
  if (record.answered.empty()) return figures;
  std::vector<double> sorted = record.answered;
  std::sort(sorted.begin(), sorted.end());
  figures.minimum = sorted.front();
  figures.maximum = sorted.back();
  figures.median = Percentile(sorted, 0.5);
  figures.p99 = Percentile(sorted, kPercentile);
  // For example, a p99 of 40 ms and a maximum of 90 ms give max(80, 135) = 135, which rounds up to
  // 200 ms. Answers that are all 10 ms give 20, which is raised to the 100 ms floor.
  const double wanted = std::max(kTimeoutFactor * figures.p99, kMaximumFactor * figures.maximum);
  figures.suggestedTimeoutMs = std::max(kTimeoutStepMs, static_cast<int>(std::ceil(wanted / kTimeoutStepMs)) * kTimeoutStepMs);
  return figures;
}

void TimingSummary::Add(const std::string& gate, int station, const std::string& address, double ms, int attempts,
                        bool failed) {
  // Calls served from memory (station -1) go into neither table and are not counted.
  if (station < 0) return;
  // gateOrder_ keeps the order in which gates first appear, since the map alone would sort them by
  // name.
  if (gates_.find(gate) == gates_.end()) gateOrder_.push_back(gate);
  for (TimingRecord* record : {&gates_[gate], &stations_[station]}) {
    ++record->calls;
    // A retried call's time holds a whole time-out: it says nothing of how fast the PLC answers.
    if (failed || attempts > 1) ++record->failures;
    else record->answered.push_back(ms);
  }
  // When a station is given different addresses, the last one given is the one shown.
  addresses_[station] = address;
}

std::string TimingSummary::Render() const {
  Table gates({"GATE", "ROUNDS", "FAILURES", "MIN MS", "MEDIAN", "P99", "MAX", "SUGGESTED TIME-OUT"});
  for (const std::string& gate : gateOrder_) {
    std::vector<std::string> cells = Cells(gates_.at(gate));
    cells.insert(cells.begin(), gate);
    gates.AddRow(cells);
  }
  Table stations({"STATION", "READS", "FAILURES", "MIN MS", "MEDIAN", "P99", "MAX", "SUGGESTED TIME-OUT"});
  // Stations come out in ascending number order, as the map holds them.
  for (const auto& [station, record] : stations_) {
    std::vector<std::string> cells = Cells(record);
    // at() finds every station here, because Add records an address for each station it files.
    cells.insert(cells.begin(), std::to_string(station) + " (" + addresses_.at(station) + ")");
    stations.AddRow(cells);
  }
  return "Response times (failures: no answer, or one only after a retry; times of calls answered at once):\n" +
         gates.Render() + "\n" + stations.Render();
}

}  // namespace toldex::cli
