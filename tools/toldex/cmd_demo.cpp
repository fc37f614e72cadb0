// toldex demo: simulated PLCs on loopback, the driver started on a matching
// initialisation file, gates of every kind polled live, and a failover: the
// master of PLC 1 is stopped a third of the way through and brought back at
// two thirds, while a host's ordinary reaction (a warm start after each
// communication failure) brings the driver back to it.
#include <atomic>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "commands.h"
#include "common_options.h"
#include "demo_events.h"
#include "demo_plant.h"
#include "demo_screen.h"
#include "driver_host.h"
#include "exit_codes.h"
#include "platform/terminal.h"
#include "report.h"
#include "platform/interrupt.h"
#include "platform/thread.h"
#include "temp_folder.h"

namespace toldex::cli {
namespace {

// The default run lasts 12 s. --duration is held between 3 s and 3600 s, and --interval between
// 0.05 s and that same 3600 s.
constexpr double kDefaultDuration = 12.0;
constexpr double kMinDuration = 3.0;
constexpr double kMaxDuration = 3600.0;
constexpr double kDefaultInterval = 0.5;
constexpr double kMinInterval = 0.05;
// In plain mode the frame is printed about once a second, whatever the read interval.
constexpr double kPlainPrintEvery = 1.0;  // seconds between frames when stdout is no terminal
// The wait between rounds runs in 10 ms slices, so Ctrl-C or the end of the run is noticed within
// about one slice.
constexpr uint32_t kSleepSliceMs = 10;
constexpr size_t kEventsShown = 8;
// A value of outcome.station meaning that no station answered: the value came from the driver's
// memory.
constexpr int kNoStation = -1;

const std::vector<OptionSpec> kOptions = {
    {"duration", 0, "SECONDS", "run for SECONDS (default 12, at least 3)"},
    {"interval", 'i', "SECONDS", "read the gates every SECONDS (default 0.5)"},
    {"plain", 0, nullptr, "print successive frames even on a terminal"},
    {"keep", 0, nullptr, "keep the demo's folder with its TOLDEX01.INT and print where it is"},
    kLibraryOption,
    kVerboseOption,
    kHelpOption,
};

const char kDescription[] =
    "Starts three simulated PLC stations on loopback: station 1, the master of PLC 1,\n"
    "station 2, its backup (BACKUP_1 = 2), and station 3, a PLC of its own. Writes a\n"
    "matching TOLDEX01.INT in a temporary folder, cold starts the driver on it, parses\n"
    "gates of every kind and reads them all every --interval: coils, inputs, registers,\n"
    "a bit, a byte, floats, 32-bit integers, a block, PLC 1's switch gate, a _SCRUT gate\n"
    "that watches the master, and the diagnostic gates of every station.\n"
    "A third of the way through, the master is stopped: PLC 1's gates go on, served by\n"
    "the backup. At two thirds it is started again: the warm start that follows the\n"
    "_SCRUT gate's failures reconnects it and the driver goes back to the master.\n"
    "On a terminal the screen is redrawn in place; otherwise a frame is printed each\n"
    "second. Nothing needs to be configured. Exit status 0 when the failover and the\n"
    "return to the master were both seen.";


// One gate read every round. count 0 makes a single gate, and any other value is the block length
// passed to MakeGate.
struct DemoGate {
  const char* address;
  const char* what;
  int32_t count;  // 0: single
};

// These addresses are compared with gate.text in the round loop. A successful read of the counter
// tells which station served PLC 1, and the switch gate's read gives switchValue.
constexpr char kPlcOneCounter[] = "0140001";
constexpr char kMasterWatch[] = "0149001_SCRUT";
constexpr char kPlcOneSwitch[] = "01BACKUP";

// The gates appear in this order in each frame. whats is filled in step with this table, so index
// i names gate i.
const DemoGate kDemoGates[] = {
    {kPlcOneCounter, "counter, holding register 0", 0},
    {"01400013", "bit 3 of the counter", 0},
    {"01L0001", "low byte of the counter", 0},
    {"0171001", "temperature, holding float", 0},
    {"0182001", "total, holding 32-bit integer", 0},
    {"0130001", "level, input register", 0},
    {"0151001", "flow, input float", 0},
    {"0100001", "coils 1-8, a block", 8},
    {"0110001", "discrete input 1", 0},
    {"0149001", "station number of the PLC that answers", 0},
    {"0340001", "PLC 3's counter", 0},
    {kPlcOneSwitch, "PLC 1's switch gate: 1 = backup in use", 0},
    {kMasterWatch, "the master watched directly (_SCRUT)", 0},
};

// repeats counts consecutive identical texts. seconds keeps the time of the first one.
struct Event {
  double seconds;
  std::string text;
  int repeats;
};

class EventLog {
 public:
  // An event with the same text as the last one only raises that event's repeats. A flapping
  // condition that repeats every round therefore takes one line, such as "(x5)".
  void Add(double seconds, const std::string& text) {
    if (!events_.empty() && events_.back().text == text) {
      ++events_.back().repeats;
      return;
    }
    events_.push_back(Event{seconds, text, 1});
  }
  // Returns the newest count events, oldest first. With 20 events and count 8, for example,
  // entries 12 to 19 are formatted.
  std::vector<std::string> Latest(size_t count) const {
    std::vector<std::string> lines;
    const size_t first = events_.size() > count ? events_.size() - count : 0;
    for (size_t i = first; i < events_.size(); ++i) {
      char when[32];
      std::snprintf(when, sizeof when, "%6.1f s  ", events_[i].seconds);
      std::string line = when + events_[i].text;
      if (events_[i].repeats > 1) line += "  (x" + std::to_string(events_[i].repeats) + ")";
      lines.push_back(line);
    }
    return lines;
  }

 private:
  std::vector<Event> events_;
};

// The demo's stations as the driver keeps them; the switch and the online
// flags are those the round read, or as they were when a read failed.
DemoState StateNow(const DriverHost& host, const DemoPlant& plant, int switchValue, const std::vector<int>& online,
                   const DemoState& last) {
  DemoState state;
  // A failed switch read (-1) keeps the previous switch value instead of showing an unknown.
  state.switchValue = switchValue >= 0 ? switchValue : last.switchValue;
  for (size_t s = 0; s < std::size(kDemoStations); ++s) {
    const int number = kDemoStations[s].number;
    // online can be shorter than the station list, and is empty on the first call. A missing or -1
    // flag falls back to the last known one.
    int flag = s < online.size() ? online[s] : -1;
    if (flag < 0 && s < last.stations.size()) flag = last.stations[s].online;
    state.stations.push_back({number, plant.Endpoint(number), flag, host.Happened(number)});
  }
  return state;
}

// 1 or 0 from a digital gate's read; -1 when it failed.
int DigitalValue(const CallOutcome& outcome) {
  // A failed or empty read gives -1. Any value other than "1" counts as 0.
  if (outcome.status != 0 || outcome.values.empty()) return -1;
  return outcome.values[0] == "1" ? 1 : 0;
}

// Which station served PLC 1, as spans of time.
struct ServedSpan {
  int station;
  double from;
  double to;
};

// "2 (backup)": a station with its part in PLC 1's pair.
std::string StationText(int station) {
  if (station == kDemoMaster) return std::to_string(station) + " (master)";
  if (station == kDemoBackup) return std::to_string(station) + " (backup)";
  return std::to_string(station);
}

// For example, 4.0 becomes "4.0 s".
std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

}  // namespace

int RunDemo(const Words& words) {
  const std::optional<Arguments> read =
      ReadCommandArguments(words, "demo [OPTIONS]", kDescription, kOptions);
  if (!read) return kExitOk;
  const Arguments& arguments = *read;
  if (!arguments.Positionals().empty()) throw UsageError("demo takes no arguments");
  // Both values are held within the bounds above. An interval of 0.05 s against a 3 s run, for
  // instance, allows about 60 rounds.
  const double duration = arguments.GetSeconds("duration", kDefaultDuration, kMinDuration, kMaxDuration);
  const double interval = arguments.GetSeconds("interval", kDefaultInterval, kMinInterval, kMaxDuration);
  const int verbosity = arguments.Count("verbose");
  // With the default 12 s, the master stops at 4.0 s and starts again at 8.0 s.
  const double stopAt = duration / 3;
  const double restartAt = 2 * duration / 3;

  StartLogging(verbosity);
  // Before any thread starts, so that the driver's threads leave Ctrl-C alone.
  platform::CatchInterrupts();
  DemoPlant plant;
  std::string error;
  // Fails before any folder or driver exists, so nothing needs undoing.
  if (!plant.Start(error)) {
    PrintError("the simulated PLCs cannot start: " + error);
    return kExitUnavailable;
  }
  TempFolder folder("toldex-demo-");
  // The plant writes an initialisation file that matches its own endpoints. It is saved under
  // driver 1's name, so a host opened on this folder finds it.
  folder.Write(InitFileName(1), plant.InitFile());

  // CommonOptions is filled by hand so that the driver reads the demo's own folder rather than
  // --dir or the current directory.
  CommonOptions common;
  common.verbosity = verbosity;
  common.folder = folder.path();
  common.library = arguments.Get("library");
  DriverHost host(common);
  if (!host.Open(error)) {
    PrintError(error);
    return kExitUnavailable;
  }
  // Time runs from just after the driver opens. stopAt, restartAt and every event time are
  // measured on this clock.
  const uint64_t startMs = platform::MonotonicMilliseconds();
  auto elapsed = [&] { return static_cast<double>(platform::MonotonicMilliseconds() - startMs) / 1000.0; };
  EventLog events;
  plant.Update(0);
  // The ColdStart answer. A nonzero value is only reported in the summary and does not stop the
  // demo.
  const int32_t started = host.Start();
  // Starts from an empty state with every flag unknown, so the first round's differences produce
  // the opening events.
  DemoState lastState = StateNow(host, plant, -1, {}, DemoState{});

  std::vector<HostGate> gates;
  std::vector<std::string> whats;
  for (const DemoGate& gate : kDemoGates) {
    gates.push_back(host.MakeGate(gate.address, -1, gate.count));
    whats.push_back(gate.what);
  }
  std::vector<std::vector<HostGate>> counters;
  // In the columns of the demo screen's station table.
  const std::vector<const DiagnosticGate*> columns = StationColumns();
  for (const DemoStationSpec& demoStation : kDemoStations) {
    std::vector<HostGate> row;
    for (const DiagnosticGate* gate : columns) {
      char text[32];
      std::snprintf(text, sizeof text, "$%s:%02d", gate->key, demoStation.number);
      row.push_back(host.MakeGate(text, -1, 0));
    }
    counters.push_back(std::move(row));
  }
  // Counted once, before the loop. Any refused gate makes the demo exit with kExitRefused even if
  // the failover was seen.
  int refusedGates = 0;
  for (const HostGate& gate : gates) refusedGates += gate.parseStatus != 0 ? 1 : 0;
  for (const auto& row : counters) {
    for (const HostGate& gate : row) refusedGates += gate.parseStatus != 0 ? 1 : 0;
  }

  const bool terminal = platform::StandardOutputIsTerminal() && !arguments.Has("plain");
  DemoScreen screen(terminal);

  bool masterStopped = false;
  bool masterRestarted = false;
  std::vector<ServedSpan> served;
  long reads = 0;
  long failedReads = 0;
  // Starting one interval-free second in the past makes the first round print in plain mode.
  double lastPrinted = -kPlainPrintEvery;
  bool failoverSeen = false;
  bool returnSeen = false;
  std::string unshownFrame;  // the last frame, when plain output skipped it

  for (int round = 0; !platform::Interrupted(); ++round) {
    const double now = elapsed();
    if (now >= duration) break;
    // The master is stopped once. From this round on, PLC 1's gates must be served by the backup.
    if (!masterStopped && now >= stopAt) {
      plant.StopStation(kDemoMaster);
      masterStopped = true;
      events.Add(now, "demo: station 1, the master of PLC 1, stopped (" + plant.Endpoint(kDemoMaster) + ")");
    }
    // The master is restarted once, after the stop. A failed restart is logged and not retried.
    if (masterStopped && !masterRestarted && now >= restartAt) {
      masterRestarted = plant.StartStation(kDemoMaster, error);
      events.Add(now, masterRestarted ? "demo: station 1 started again" : "demo: station 1 cannot start again: " + error);
      if (!masterRestarted) masterRestarted = true;  // do not retry every round
    }
    plant.Update(now);

    DemoFrame frame;
    std::vector<const HostGate*> failed;
    int plcOneStation = kNoStation;
    int switchValue = -1;
    for (size_t i = 0; i < gates.size(); ++i) {
      HostGate& gate = gates[i];
      // Gates the parser refused are shown each round but never read.
      if (gate.parseStatus != 0) {
        frame.gates.push_back({gate.text, whats[i], GateTypeName(gate.gateType), "refused by the parser", "-"});
        continue;
      }
      const CallOutcome outcome = host.Read(gate);
      ++reads;
      std::string value = Joined(outcome.values, " ");
      if (outcome.status != 0) {
        ++failedReads;
        value = StatusText(outcome.status);
        // Only reads that end with status 2 are queued for the warm start below. Other failures
        // are shown but not recovered.
        if (outcome.status == 2) failed.push_back(&gate);
      }
      // A successful read without a station came from the driver's memory. Any failed read shows
      // "-" instead.
      std::string station = outcome.station == kNoStation ? "- (from memory)" : StationText(outcome.station);
      if (outcome.status != 0) station = "-";
      frame.gates.push_back({gate.text, whats[i], GateTypeName(gate.gateType), value, station});
      // Only a successful counter read decides plcOneStation. If it fails, the round counts as
      // "not served" and no span changes.
      if (gate.text == kPlcOneCounter && outcome.status == 0) plcOneStation = outcome.station;
      if (gate.text == kPlcOneSwitch) switchValue = DigitalValue(outcome);
    }
    std::vector<int> online(counters.size(), -1);
    for (size_t s = 0; s < counters.size(); ++s) {
      const DemoStationSpec& demoStation = kDemoStations[s];
      std::vector<std::string> row = {std::to_string(demoStation.number), plant.Endpoint(demoStation.number),
                                      demoStation.role, plant.Running(demoStation.number) ? "running" : "STOPPED"};
      for (size_t k = 0; k < counters[s].size(); ++k) {
        HostGate& gate = counters[s][k];
        if (gate.parseStatus != 0) {
          row.push_back("-");
          continue;
        }
        const CallOutcome outcome = host.Read(gate);
        // Only the column whose memory type is kMemStOnline feeds the station's online flag. The
        // other columns are only shown.
        if (columns[k]->memoryType == kMemStOnline) online[s] = DigitalValue(outcome);
        row.push_back(outcome.status == 0 && !outcome.values.empty() ? outcome.values[0] : StatusText(outcome.status));
      }
      frame.stations.push_back(row);
    }
    // A host's answer to a communication failure: warm start the station.
    host.RecoverEach(failed);
    const DemoState state = StateNow(host, plant, switchValue, online, lastState);
    // DemoEvents compares the previous and current state. New events are stamped with the time
    // after the reads, not with the round's start.
    for (const std::string& event : DemoEvents(lastState, state, host.StartTimeoutMs())) events.Add(elapsed(), event);
    lastState = state;

    const double after = elapsed();
    if (plcOneStation != kNoStation) {
      // For example, the master serves from 0 s to 4.1 s and the backup from 4.3 s. A station
      // change between rounds starts a new span at this round's start.
      if (served.empty() || served.back().station != plcOneStation) served.push_back({plcOneStation, now, after});
      served.back().to = after;
      // Failover counts only while the master is stopped. The return counts only after a failover
      // has been seen and the restart has happened.
      if (masterStopped && !masterRestarted && plcOneStation == kDemoBackup) failoverSeen = true;
      if (failoverSeen && masterRestarted && plcOneStation == kDemoMaster) returnSeen = true;
    }

    char title[160];
    std::snprintf(title, sizeof title, "TOLDEX demo   %5.1f s of %.0f s   round %d", now, duration, round + 1);
    frame.title = title;
    std::string phase;
    if (!masterStopped) {
      phase = "Both stations of PLC 1 run; the master stops at " + Seconds(stopAt) + ".";
    } else if (!masterRestarted) {
      phase = "The master of PLC 1 is STOPPED since " + Seconds(stopAt) + "; it starts again at " + Seconds(restartAt) + ".";
    } else {
      phase = "The master of PLC 1 runs again since " + Seconds(restartAt) + ".";
    }
    frame.facts.push_back(phase);
    frame.facts.push_back(plcOneStation == kNoStation
                              ? "PLC 1 is not served this round."
                              : "PLC 1 is served by station " + std::to_string(plcOneStation) +
                                    (plcOneStation == kDemoMaster ? " (master)." : " (backup)."));
    frame.facts.push_back("Driver " + host.library().path + ", initialisation file " + (folder.path() / InitFileName(1)).string());
    frame.events = events.Latest(kEventsShown);
    // In plain mode a frame is printed when at least 1 - interval/2 s have passed. With interval
    // 0.5 that is 0.75 s, so roughly every other round. Skipped frames are kept so that the last
    // state is still shown.
    if (terminal || now - lastPrinted >= kPlainPrintEvery - interval / 2) {
      screen.Show(RenderFrame(frame));
      lastPrinted = now;
      unshownFrame.clear();
    } else {
      unshownFrame = RenderFrame(frame);
    }

    // The schedule is anchored to the start, so a slow round does not push later rounds back.
    // Round 3 with interval 0.5 waits until 2.0 s, or not at all if that time has passed.
    const double next = (round + 1) * interval;
    while (!platform::Interrupted() && elapsed() < next && elapsed() < duration) platform::SleepMilliseconds(kSleepSliceMs);
  }
  // In plain mode the final frame may have been skipped. It is shown so the output ends on the
  // last state.
  if (!unshownFrame.empty()) screen.Show(unshownFrame);
  // The driver is ended before the simulated stations stop, so it does not see them vanish while
  // it still runs.
  host.End();
  plant.StopAll();

  const double ran = elapsed();
  std::printf("Summary after %.1f s: %ld reads, %ld failed (those of the master while it was stopped).\n", ran, reads,
              failedReads);
  std::string spans;
  for (const ServedSpan& span : served) {
    char text[96];
    std::snprintf(text, sizeof text, "%sstation %d (%s) %.1f-%.1f s", spans.empty() ? "" : ", ", span.station,
                  span.station == kDemoMaster ? "master" : "backup", span.from, span.to);
    spans += text;
  }
  std::printf("PLC 1 was served by %s.\n", spans.empty() ? "no station" : spans.c_str());
  std::printf("Failover to the backup: %s. Back to the master: %s.\n", failoverSeen ? "seen" : "NOT SEEN",
              returnSeen ? "seen" : "NOT SEEN");
  if (started != 0) std::printf("ColdStart answered %d.\n", started);
  if (refusedGates > 0) std::printf("%d gates were refused by the driver's parser.\n", refusedGates);
  if (arguments.Has("keep")) {
    folder.Keep();
    std::printf("The demo's folder is kept: %s\n", folder.path().string().c_str());
  }
  // Success needs both transitions to have been seen and every gate to have parsed.
  return failoverSeen && returnSeen && refusedGates == 0 ? kExitOk : kExitRefused;
}

}  // namespace toldex::cli
