// soak: the driver under a long, hostile load, as a host would run it.
//
//   soak --duration 1800 --seed 7 --threads 4 --stations 12
//
// Prints what it did and found; exit status 0 only when every check held.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "counters_check.h"
#include "gates.h"
#include "host_driver.h"
#include "lifecycle_crew.h"
#include "plant.h"
#include "qirpro.h"
#include "resources.h"
#include "soak_options.h"
#include "tally.h"
#include "workers.h"

namespace soak {
namespace {

// Passed to every instance's ColdStart as its time-out in centiseconds, as the parameter name of
// HostDriver::ColdStart has it; the lifecycle crew starts its own instance with the same value.
constexpr int32_t kColdStartTimeoutCs = 100;
// Added to a station's number in its instance to make the plcNumber of a WarmStart; the crew's
// copy of this constant notes that 200000 + n names station n itself. Station 6 of an instance is
// warm started as 200006.
constexpr int32_t kScrutMarker = 200000;
// Longest wait, in milliseconds, for the process's descriptors and threads to come back to an
// earlier count, both at the quiet check and after the end.
constexpr uint32_t kSettleWaitMs = 10000;
// One deadline covers all switch gates together, not each one, so a slow first gate leaves less
// time for the others.
constexpr uint32_t kRegistrationWaitMs = 5000;
constexpr auto kRegistrationPoll = std::chrono::milliseconds(50);
constexpr auto kQuietPause = std::chrono::milliseconds(1500);
// Each station gets up to 20 warm starts before ReconnectAll gives up on the whole pass.
constexpr int kReconnectRounds = 20;
constexpr uint32_t kLateFactor = 3;  // late replies come three time-outs late
// Trickled replies: a byte every 3/5 of a time-out, so that each receive is
// answered in time and only the attempt's own deadline ends the wait.
constexpr uint32_t kTrickleGapNumerator = 3;
constexpr uint32_t kTrickleGapDenominator = 5;
// The run passes only with no wrong value, no over-long call and no problem tallied; a setup
// failure also exits with 1, and bad options exit with 2 after the usage text.
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// What RunSoak gathers for the summary: the resource snapshots are compared in pairs, beforeStart
// with afterEnd and startQuiet with endQuiet. The stall figures are copied from the monitor once
// it has stopped.
struct Run {
  Options options;
  PlantLayout layout;
  std::vector<std::string> report;
  Resources beforeStart, startQuiet, endQuiet, afterEnd;
  uint64_t stallCount = 0, stallTotalMs = 0, stallLongestMs = 0;
};

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // The flush makes each line appear at once, even when stdout is a pipe or a file.
  std::fflush(stdout);
}

// Every station connected again, with the time-out the driver has now.
bool ReconnectAll(RunContext& context, const std::vector<HostDriver*>& drivers, const PlantLayout& layout) {
  // Stations come in increasing plant-wide order, and each is warm started through its own
  // instance's driver under its number in that instance. Station 70 is instance 69 / 64 = 1 and
  // number 69 % 64 + 1 = 6, so drivers[1] gets 200006. The first station that fails every round
  // ends the pass, and the later stations are not tried.
  for (int station : layout.Stations()) {
    HostDriver& driver = *drivers[static_cast<size_t>(InstanceOf(station))];
    bool connected = false;
    for (int round = 0; round < kReconnectRounds && !connected; ++round) {
      connected = TimedWarmStart(context, driver, kScrutMarker + NumberInInstance(station)) == toldex::kStatusOk;
    }
    if (!connected) return false;
  }
  return true;
}

// Waits until the notification thread has registered every switch gate: the
// driver answers a switch gate's read from memory once it knows its id.
bool WaitForSwitchGates(Catalogue& catalogue) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRegistrationWaitMs);
  for (Gate* gate : catalogue.switches) {
    for (;;) {
      // A fresh zeroed slot is used for each attempt; only the status is looked at, not the value
      // read.
      uint8_t slot[4] = {};
      toldex::GateIo io = MakeGateIo(*gate, slot);
      // Any status other than kStatusOk is taken as not registered yet and tried again until the
      // shared deadline passes.
      if (gate->driver->ReadSingle(io) == toldex::kStatusOk) break;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(kRegistrationPoll);
    }
  }
  return true;
}

std::string ResourcesText(const Resources& r) {
  return std::to_string(r.descriptors) + " descriptors, " + std::to_string(r.threads) + " threads";
}

// Prints in a fixed order: the run's parameters, one line for each operation kind called at least
// once, totals, faults by kind, station counters, log counts, CheckCounters' report, and last the
// figures that decide pass or fail.
void PrintSummary(const Run& run, const Tally& tally, const plcsim::StationCounters& plant, double seconds,
                  const LogCounts& logs) {
  const Options& o = run.options;
  char line[512];
  std::snprintf(line, sizeof line,
                "soak: seed %llu, %.0f s, %d threads, %d stations in %d driver instance%s (%zu master/backup pairs, "
                "%zu PLCs without backup), time-out %d ms, fault rate %.3f",
                static_cast<unsigned long long>(o.seed), seconds, o.threads, o.stations, run.layout.instances,
                run.layout.instances == 1 ? "" : "s", run.layout.masters.size(),
                run.layout.singles.size(), o.timeoutMs, o.chaosRate);
  Say(line);
  uint64_t total = 0;
  Say("operations (calls: status 0 / 1 / 2, longest ms):");
  for (size_t k = 0; k < static_cast<size_t>(OpKind::kCount); ++k) {
    const KindTally& kind = tally.Of(static_cast<OpKind>(k));
    const uint64_t calls = kind.calls.load();
    if (calls == 0) continue;
    // Switch posts get their own line but are left out of the driver-call total and its rate per
    // second.
    if (static_cast<OpKind>(k) != OpKind::kSwitchPost) total += calls;
    std::snprintf(line, sizeof line, "  %-22s %10llu: %llu / %llu / %llu, %llu ms", OpKindName(static_cast<OpKind>(k)),
                  static_cast<unsigned long long>(calls), static_cast<unsigned long long>(kind.byStatus[0].load()),
                  static_cast<unsigned long long>(kind.byStatus[1].load()),
                  static_cast<unsigned long long>(kind.byStatus[2].load()),
                  static_cast<unsigned long long>(kind.longestMs.load()));
    Say(line);
  }
  std::snprintf(line, sizeof line, "driver calls: %llu (%.0f per second), values checked: %llu",
                static_cast<unsigned long long>(total), seconds > 0 ? static_cast<double>(total) / seconds : 0.0,
                static_cast<unsigned long long>(tally.valuesChecked()));
  Say(line);
  std::string faults = "faults injected:";
  // Kind 0 is skipped; kinds 1 to kFaultKindCount - 1 each print their count, and the total comes
  // from the plant's own sum.
  for (int kind = 1; kind < plcsim::kFaultKindCount; ++kind) {
    faults += std::string(" ") + plcsim::FaultKindName(static_cast<plcsim::FaultKind>(kind)) + "=" +
              std::to_string(plant.faults[static_cast<size_t>(kind)]);
  }
  faults += " total=" + std::to_string(plant.FaultTotal());
  Say(faults);
  std::snprintf(line, sizeof line,
                "stations: %llu requests received, %llu executed, %llu replies, %llu connections accepted, %llu restarts",
                static_cast<unsigned long long>(plant.requestsReceived),
                static_cast<unsigned long long>(plant.requestsExecuted),
                static_cast<unsigned long long>(plant.repliesSent),
                static_cast<unsigned long long>(plant.connectionsAccepted),
                static_cast<unsigned long long>(plant.restarts));
  Say(line);
  std::snprintf(line, sizeof line,
                "driver log: %llu lines of level 32, %llu master/backup reports, %llu 'master is up again', "
                "%llu reads abandoned for a vanished socket",
                static_cast<unsigned long long>(logs.lines.load()),
                static_cast<unsigned long long>(logs.switchReports.load()),
                static_cast<unsigned long long>(logs.masterUpAgain.load()),
                static_cast<unsigned long long>(logs.invalidSocket.load()));
  Say(line);
  for (const std::string& text : run.report) Say(text);
  std::snprintf(line, sizeof line, "wrong values: %llu", static_cast<unsigned long long>(tally.wrongValues()));
  Say(line);
  std::snprintf(line, sizeof line, "over-long calls: %llu (the slowest call took %.0f%% of its bound)",
                static_cast<unsigned long long>(tally.overLong()), 100 * tally.highestRatio());
  Say(line);
  std::snprintf(line, sizeof line, "process stalls (woke 20 ms or more late): %llu, %llu ms in all, longest %llu ms",
                static_cast<unsigned long long>(run.stallCount), static_cast<unsigned long long>(run.stallTotalMs),
                static_cast<unsigned long long>(run.stallLongestMs));
  Say(line);
  Say("resources before the start: " + ResourcesText(run.beforeStart) + "; after the end: " +
      ResourcesText(run.afterEnd));
  Say("resources with the driver quiet, at the start: " + ResourcesText(run.startQuiet) + "; at the end: " +
      ResourcesText(run.endQuiet));
  std::snprintf(line, sizeof line, "other problems: %llu", static_cast<unsigned long long>(tally.problems()));
  Say(line);
  for (const std::string& note : tally.Notes()) Say("  " + note);
}

// The phases run in an order that matters. The stations start first, because the init files carry
// the ports they get; the files are written before any instance opens. The quiet baseline is taken
// before the crew, the chaos and the workers, so that the later checks can require all of their
// threads and descriptors to be gone.
int RunSoak(Run& run) {
  const Options& o = run.options;
  run.layout = MakeLayout(o.stations);
  Tally tally;
  std::string reason;

  Plant plant(run.layout);
  if (!plant.Start(reason)) {
    Say("soak: the simulated stations did not start: " + reason);
    return kExitFailed;
  }
  // The folder is named after the process id, so concurrent soaks keep their TOLDEXnn.INT files
  // apart; it stays the working directory until the run is over.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("toldex-soak-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // Saved so the working directory can be put back before the folder is removed.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  if (!plant.WriteInitFiles(folder, reason)) {
    Say("soak: " + reason);
    return kExitFailed;
  }

  // The first instance loads the library; the others are blocks of their own
  // in the same library, as a host holds them.
  std::vector<std::unique_ptr<HostDriver>> instances;
  std::vector<HostDriver*> drivers;
  // Instance 0 loads the library through Open; each later instance joins it through OpenAnother,
  // with driver number 3, 4, ... from DriverNumberOf, because 2 is the crew's.
  for (int instance = 0; instance < run.layout.instances; ++instance) {
    instances.push_back(std::make_unique<HostDriver>());
    const bool opened = instance == 0 ? instances[0]->Open(o.logPath, reason)
                                      : instances.back()->OpenAnother(*instances[0], DriverNumberOf(instance), reason);
    if (!opened) {
      Say("soak: " + reason);
      return kExitFailed;
    }
    drivers.push_back(instances.back().get());
  }
  // The first instance is the one whose log lines are counted, and the one that the crew and
  // CheckCounters are given.
  HostDriver& driver = *drivers[0];
  // Taken after every instance is opened but before any is started, to be compared with the count
  // after every instance has ended and the host library has shut down.
  run.beforeStart = CountResources();

  Catalogue catalogue;
  StallMonitor stalls;
  RunContext context{catalogue, tally, run.layout, stalls};
  context.threads = o.threads;
  context.timeoutMs = o.timeoutMs;
  context.seed = o.seed;

  for (HostDriver* instance : drivers) {
    instance->ColdStart(kColdStartTimeoutCs);
    instance->ChangeTimeout(o.timeoutMs);
  }
  // A station that does not connect is tallied as a problem, but the run goes on so the summary
  // still shows what happened.
  bool ready = ReconnectAll(context, drivers, run.layout);
  if (!ready) tally.Problem("a station did not connect before the run");
  // The catalogue is built only once the stations have had their chance to connect.
  if (!BuildCatalogue(run.layout, o.threads, o.seed, drivers, context.catalogue, reason)) {
    Say("soak: " + reason);
    return kExitFailed;
  }
  if (!WaitForSwitchGates(context.catalogue)) tally.Problem("the switch gates were not registered in time");
  run.startQuiet = CountResources();

  // Beside the main run: a second instance ended and started again while
  // its threads fail over, warm start and read.
  auto crew = std::make_unique<LifecycleCrew>(driver, tally, o.seed, o.timeoutMs);
  if (!crew->Start(folder, reason)) tally.Problem("the lifecycle crew did not start: " + reason);

  stalls.Start();
  // With a 1000 ms time-out, late replies come 3000 ms late and trickled bytes 3 * 1000 / 5 = 600
  // ms apart. The product is taken before the division, so the integer arithmetic drops less.
  plant.StartChaos(o.seed, o.chaosRate, kLateFactor * static_cast<uint32_t>(o.timeoutMs),
                   kTrickleGapNumerator * static_cast<uint32_t>(o.timeoutMs) / kTrickleGapDenominator);
  // The measured duration begins after the crew and the chaos have started, and it includes the
  // joins and the crew's stop.
  const Clock::time_point started = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < o.threads; ++t) threads.emplace_back(RunWorker, std::ref(context), t);
  std::thread switcher(RunSwitcher, std::ref(context));
  // The main thread only sleeps through the run; the workers and the switcher watch context.stop
  // and are joined before the crew is touched.
  std::this_thread::sleep_for(std::chrono::duration<double>(o.durationSeconds));
  context.stop = true;
  for (std::thread& thread : threads) thread.join();
  switcher.join();
  // The crew goes after the workers and before the quiet measurement, so its threads and
  // descriptors are not in the end count.
  crew.reset();  // its instance ended, its stations and threads gone
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  stalls.Stop();
  // Read only after Stop, so the figures no longer change.
  run.stallCount = stalls.Count();
  run.stallTotalMs = stalls.TotalMs();
  run.stallLongestMs = stalls.LongestMs();

  // Quiet: no more faults; every station connected again; then what the
  // process holds must be what it held before the run.
  plant.StopChaos();
  std::this_thread::sleep_for(kQuietPause);
  // The counters are checked only after every station is reconnected with the faults off.
  if (!ReconnectAll(context, drivers, run.layout)) tally.Problem("a station did not connect again after the run");
  CheckCounters(driver, context.catalogue, plant, tally, run.report);
  const Resources startQuiet = run.startQuiet;
  // Polls for up to kSettleWaitMs until the counts equal the quiet start again; the comparison
  // below still decides, since the wait can end without a match.
  run.endQuiet = CountResourcesWhen([&](const Resources& r) { return r == startQuiet; }, kSettleWaitMs);
  if (!(run.endQuiet == run.startQuiet)) {
    tally.Problem("quiet resources differ: start " + ResourcesText(run.startQuiet) + ", end " +
                  ResourcesText(run.endQuiet));
  }

  // Ended: EndVpi, then the host library's shut-down ends the notification
  // thread; the simulated stations' connections close with the driver's.
  for (HostDriver* instance : drivers) instance->End();
  QirCtlShutdown();
  const Resources beforeStart = run.beforeStart;
  run.afterEnd = CountResourcesWhen([&](const Resources& r) { return r == beforeStart; }, kSettleWaitMs);
  if (!(run.afterEnd == run.beforeStart)) {
    tally.Problem("resources after the end differ from before the start: " + ResourcesText(run.beforeStart) +
                  " then " + ResourcesText(run.afterEnd));
  }
  // The totals are taken while the stations still exist, before plant.Stop.
  const plcsim::StationCounters totals = plant.Totals();
  plant.Stop();
  std::filesystem::current_path(previous);
  std::error_code ignored;
  // Errors are ignored, so a folder left behind does not fail the run.
  std::filesystem::remove_all(folder, ignored);

  // Only instance 0 was opened with Open, so only its counts hold the log lines.
  PrintSummary(run, tally, totals, seconds, driver.logCounts());
  const bool passed = tally.wrongValues() == 0 && tally.overLong() == 0 && tally.problems() == 0;
  Say(passed ? "soak: 1 passed, 0 failed" : "soak: 0 passed, 1 failed");
  return passed ? kExitPassed : kExitFailed;
}

}  // namespace
}  // namespace soak

// A parse failure prints the reason and the usage on stderr; --help prints the usage on stdout and
// exits 0 without running.
int main(int argc, char** argv) {
  soak::Run run;
  std::string reason;
  if (!soak::ParseOptions(argc, argv, run.options, reason)) {
    std::fprintf(stderr, "soak: %s\n%s", reason.c_str(), soak::UsageText());
    return soak::kExitUsage;
  }
  if (run.options.help) {
    std::printf("%s", soak::UsageText());
    return soak::kExitPassed;
  }
  return soak::RunSoak(run);
}
