/*
 * Draws the repeating screen of poll --watch. The constructor gathers the stations behind the
 * gates, and each Show builds a frame from a title, the caller's gates table and a table of each
 * station's online flag and counters. Between calls it keeps each station's previous counters: a
 * station has answered in a round when its success or error count changed, and that time becomes
 * its last answer. On a terminal the frame is cut to the window before it is drawn.
 */
#include "live_view.h"

#include <algorithm>
#include <cstdio>

#include "frame_fit.h"
#include "platform/terminal.h"
#include "report.h"

namespace toldex::cli {
namespace {

constexpr size_t kTimeOfDayStart = 11;  // "2026-12-11T10:22:59.123Z": from the hour on
constexpr size_t kTimeOfDayLength = 12;

// Negative numbers and repeats are skipped.
void AddStation(std::vector<int>& stations, int station) {
  if (station >= 0 && std::find(stations.begin(), stations.end(), station) == stations.end()) stations.push_back(station);
}

// Splits on newlines and keeps a trailing empty piece: "a\nb\n" gives "a", "b" and "".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) lines.push_back(text.substr(from, end - from));
  lines.push_back(text.substr(from));
  return lines;
}

}  // namespace

LiveView::LiveView(DriverHost& host, const std::vector<HostGate>& gates, bool terminal)
    : host_(host), screen_(terminal) {
  for (const HostGate& gate : gates) {
    // Gates that failed to parse are left out.
    if (gate.parseStatus != 0) continue;
    const GateKind kind = KindOf(gate.parsed.plcNumber, gate.parsed.memoryType);
    const int number = ReducedNumber(gate.parsed.plcNumber, gate.parsed.memoryType);
    AddStation(stations_, number);
    if (kind == GateKind::kOrdinary || kind == GateKind::kSwitch) {
      // Only ordinary and switch gates have a backup station, and 0 means none.
      const int backup = host_.BackupOf(number);
      if (backup != 0) AddStation(stations_, backup);
    }
  }
  std::sort(stations_.begin(), stations_.end());
}

void LiveView::Show(int round, double elapsed, const std::string& gatesTable) {
  std::vector<std::string> heads = {"STATION", "ADDRESS", "ONLINE"};
  for (const DiagnosticGate& gate : kDiagnosticGates) {
    if (gate.counter != nullptr) heads.push_back(gate.key);
  }
  heads.push_back("LAST ANSWER");
  Table stations(heads);
  // Keeps the time of day from the hour to the milliseconds, such as "10:22:59.123".
  const std::string now = UtcTimestamp().substr(kTimeOfDayStart, kTimeOfDayLength);
  for (int station : stations_) {
    bool online = false;
    const StationCounters counters = host_.Counters(station, online);
    auto previous = previous_.find(station);
    const uint32_t success = counters.Of<kMemNumSuccess>();
    const uint32_t errors = counters.Of<kMemErrors>();
    // In a station's first round, any success or error counts as an answer; after that, only a
    // change in either count since the previous round does.
    const bool answered = previous == previous_.end() ? success + errors > 0
                                                      : success != previous->second.Of<kMemNumSuccess>() ||
                                                            errors != previous->second.Of<kMemErrors>();
    if (answered) lastAnswer_[station] = now;
    previous_[station] = counters;
    auto last = lastAnswer_.find(station);
    std::vector<std::string> row = {std::to_string(station), host_.StationAddress(station), online ? "1" : "0"};
    // Counters are taken by gate index with the same filter as the headings, so each value lines
    // up with its column.
    for (int gate = 0; gate < kDiagnosticGateCount; ++gate) {
      if (kDiagnosticGates[gate].counter != nullptr) row.push_back(std::to_string(counters.values[gate]));
    }
    row.push_back(last == lastAnswer_.end() ? "never" : last->second + " UTC");
    stations.AddRow(row);
  }
  char title[96];
  std::snprintf(title, sizeof title, "toldex poll --watch: round %d at %.1f s%s", round, elapsed,
                screen_.terminal() ? " (Ctrl-C stops)" : "");
  // Without a terminal, frames are appended one after another, so each frame after the first
  // starts with a blank line.
  std::string frame = std::string(round > 1 && !screen_.terminal() ? "\n" : "") + title + "\n\n" + gatesTable + "\n" +
                      stations.Render();
  frame.pop_back();  // the screen ends each frame's last line itself
  if (screen_.terminal()) {
    // Drawn over the last frame: more than the window holds would scroll it.
    WindowSize window;
    platform::StandardOutputWindowSize(window.columns, window.rows);
    frame = Joined(FitFrame(Lines(frame), window), "\n");
  }
  screen_.Show(frame);
}

}  // namespace toldex::cli
