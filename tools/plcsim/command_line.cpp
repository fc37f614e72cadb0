/*
 * Turns the program's arguments into an Options value, then builds, runs and reports on the
 * stations. RunCommandLine calls ParseOptions, which fills Options through ParseWhole, ParseReal
 * and ParseStation and adds a default station when none was named. It then holds stop requests and
 * adds each station to a Simulator with the chaos, delay and silence settings. Once every station
 * has started it prints the listening lines and "ready", waits in WaitForEnd, stops the stations
 * and prints PrintSummary's two lines for each. Stop requests are released only after the
 * Simulator's scope has ended.
 */
#include "plcsim/command_line.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/stop_request.h"
#include "plcsim/simulator.h"

namespace plcsim {
namespace {

// Used only when no --station is given, and parsed through ParseStation like any argument, so it
// must keep the N=IP[:PORT] form.
constexpr const char* kDefaultStation = "1=127.0.0.1:1502";
constexpr double kDefaultChaosRate = 0.1;
// Exit statuses returned by RunCommandLine, matching the last line of UsageText.
constexpr int kExitOk = 0;
constexpr int kExitStartFailed = 1;
constexpr int kExitBadArguments = 2;
// ParseStation refuses numbers outside 0..255.
constexpr int kMaxStationNumber = 255;

// Everything ParseOptions reads, holding the values used when an option is absent; RunCommandLine
// copies the chaos fields into each station's config only when chaos is set.
struct Options {
  std::vector<StationConfig> stations;
  // Negative means there is no --duration, and WaitForEnd then waits for a stop request alone;
  // ParseOptions refuses negative input, so -1 only arises as this default.
  double durationSeconds = -1;
  uint32_t delayMs = 0;
  bool silent = false;
  bool chaos = false;
  uint64_t seed = 0;
  double chaosRate = kDefaultChaosRate;
  uint32_t chaosKinds = kAllFaultKinds;
  // Only lateReplyDelayMs, trickleGapMs and restartDownMs are read here: RunCommandLine copies
  // them over what MakeChaos returns.
  ChaosConfig chaosDefaults;
  bool help = false;
};

// Reads a whole number of any integer type through std::from_chars, and the whole text must be
// used. "1502x" stops at the x and fails, though value may already hold 1502. A leading '+' or
// space fails, a minus sign fails for unsigned types, and a value too big for the type gives
// result_out_of_range and fails.
template <typename Number>
bool ParseWhole(const std::string& text, Number& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty();
}

// std::stod skips leading white space, but `used` must reach the end, so trailing text fails. Its
// invalid_argument and out_of_range exceptions become false, and isfinite refuses "inf" and "nan".
bool ParseReal(const std::string& text, double& value) {
  try {
    size_t used = 0;
    value = std::stod(text, &used);
    return used == text.size() && std::isfinite(value);
  } catch (...) {
    return false;
  }
}

// N=IP[:PORT]
bool ParseStation(const std::string& text, StationConfig& station) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  if (!ParseWhole(text.substr(0, equals), station.number) || station.number < 0 ||
      station.number > kMaxStationNumber) {
    return false;
  }
  std::string endpoint = text.substr(equals + 1);
  const size_t colon = endpoint.find(':');
  station.port = 0;
  if (colon != std::string::npos) {
    if (!ParseWhole(endpoint.substr(colon + 1), station.port)) return false;
    endpoint.resize(colon);
  }
  station.address = endpoint;
  // An empty address, as in "1=:1502", fails here; whether the address is a loopback one is
  // checked only when the station opens its listener.
  return !endpoint.empty();
}

// Reads the options; false with a message in `error`.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool hasValue = false;
    const size_t equals = name.find('=');
    // Only arguments starting with "--" split at the first '=': "--delay=5" gives name "--delay"
    // and value "5", while "-h=x" stays whole and is unknown. A flag such as "--silent=1" is split
    // too, and its value is ignored.
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      hasValue = true;
    }
    // Returns the value from "--name=value", or else consumes the next argument and advances i so
    // the loop skips it; at the last argument it sets the error instead.
    auto next = [&](std::string& into) {
      if (hasValue) {
        into = value;
        return true;
      }
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      into = argv[++i];
      return true;
    };
    std::string argument;
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--silent") {
      options.silent = true;
    } else if (name == "--station") {
      if (!next(argument)) return false;
      StationConfig station;
      if (!ParseStation(argument, station)) {
        error = "bad --station '" + argument + "', expected N=IP[:PORT], for example 1=127.0.0.1:1502";
        return false;
      }
      options.stations.push_back(station);
    } else if (name == "--duration") {
      if (!next(argument)) return false;
      if (!ParseReal(argument, options.durationSeconds) || options.durationSeconds < 0) {
        error = "bad --duration '" + argument + "', expected seconds";
        return false;
      }
    } else if (name == "--delay") {
      if (!next(argument)) return false;
      if (!ParseWhole(argument, options.delayMs)) {
        error = "bad --delay '" + argument + "', expected milliseconds";
        return false;
      }
    } else if (name == "--chaos") {
      if (!next(argument)) return false;
      if (!ParseWhole(argument, options.seed)) {
        error = "bad --chaos '" + argument + "', expected a seed (a whole number)";
        return false;
      }
      options.chaos = true;
    } else if (name == "--chaos-rate") {
      if (!next(argument)) return false;
      if (!ParseReal(argument, options.chaosRate) || options.chaosRate < 0 || options.chaosRate > 1) {
        error = "bad --chaos-rate '" + argument + "', expected a probability from 0 to 1";
        return false;
      }
    } else if (name == "--chaos-kinds") {
      if (!next(argument)) return false;
      if (!ParseFaultKinds(argument, options.chaosKinds)) {
        error = "bad --chaos-kinds '" + argument + "'";
        return false;
      }
    } else if (name == "--chaos-late") {
      if (!next(argument)) return false;
      if (!ParseWhole(argument, options.chaosDefaults.lateReplyDelayMs)) {
        error = "bad --chaos-late '" + argument + "', expected milliseconds";
        return false;
      }
    } else if (name == "--chaos-trickle") {
      if (!next(argument)) return false;
      // Zero is refused here, unlike --chaos-late and --chaos-down, which accept 0.
      if (!ParseWhole(argument, options.chaosDefaults.trickleGapMs) || options.chaosDefaults.trickleGapMs == 0) {
        error = "bad --chaos-trickle '" + argument + "', expected milliseconds above 0";
        return false;
      }
    } else if (name == "--chaos-down") {
      if (!next(argument)) return false;
      if (!ParseWhole(argument, options.chaosDefaults.restartDownMs)) {
        error = "bad --chaos-down '" + argument + "', expected milliseconds";
        return false;
      }
    } else {
      // Quotes argv[i] rather than name, so the message shows the whole argument, "=value"
      // included.
      error = "unknown option '" + std::string(argv[i]) + "'";
      return false;
    }
  }
  // Added only after every argument is read, so any --station replaces the default rather than
  // joining it; the result of parsing kDefaultStation is not checked.
  if (options.stations.empty()) {
    StationConfig station;
    ParseStation(kDefaultStation, station);
    options.stations.push_back(station);
  }
  return true;
}

// Counters() is read once, so both lines come from one snapshot; the fault loop starts at kind 1,
// as FaultTotal does, so index 0 is never printed.
void PrintSummary(std::ostream& out, const Station& station) {
  const StationCounters c = station.Counters();
  out << "station " << station.Number() << " counters received=" << c.requestsReceived
      << " dropped=" << c.requestsDropped << " executed=" << c.requestsExecuted << " replies=" << c.repliesSent
      << " connections=" << c.connectionsAccepted << " restarts=" << c.restarts << "\n";
  out << "station " << station.Number() << " faults";
  for (int kind = 1; kind < kFaultKindCount; ++kind) {
    out << " " << FaultKindName(static_cast<FaultKind>(kind)) << "=" << c.faults[kind];
  }
  out << " total=" << c.FaultTotal() << "\n";
}

// Waits for a stop request (SIGINT or SIGTERM; Ctrl-C or Ctrl-Break on
// Windows), at most the duration when there is one.
void WaitForEnd(double durationSeconds) {
  if (durationSeconds < 0) {
    // A negative duration passes -1, which means no time limit.
    toldex::platform::WaitForStopRequest(-1);
    return;
  }
  // Each round recomputes what is left, so a wait that ends without a stop request just waits
  // again. For example, 0.0015 s leaves about 1.5 ms, which is rounded up to 2. A duration of 0
  // ends at the first check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(durationSeconds);
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left.count() <= 0) return;
    // Rounded up, so that the wait never ends before the deadline.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (toldex::platform::WaitForStopRequest(milliseconds)) return;
  }
}

}  // namespace

// Only the program name and kDefaultStation are filled in; the option names and default values in
// this text are written out by hand beside ParseOptions and the constants.
std::string UsageText(const char* programName) {
  const std::string name = programName;
  return "Usage: " + name + " [OPTION]...\n"
         "Simulates Modbus TCP PLC stations on loopback addresses, until SIGINT or SIGTERM\n"
         "or the end of --duration.\n"
         "\n"
         "Options:\n"
         "  --station N=IP[:PORT]  serve station N on IP:PORT; repeatable. IP must be a\n"
         "                         loopback address (127.x.x.x); no PORT or 0 picks a free\n"
         "                         port. Default: " + std::string(kDefaultStation) + ".\n"
         "                         Every unit id is answered; N names the station in the\n"
         "                         output and is held in register 9000.\n"
         "  --duration S           stop after S seconds (fractions allowed)\n"
         "  --delay MS             delay every reply by MS milliseconds\n"
         "  --silent               accept connections and read requests, never answer\n"
         "  --chaos SEED           inject faults, reproducibly from SEED\n"
         "  --chaos-rate P         probability that a request meets a fault (default 0.1),\n"
         "                         shared evenly by the kinds\n"
         "  --chaos-kinds LIST     comma-separated kinds (default all): late, reset,\n"
         "                         close-mid-frame, garbage, wrong-tid, wrong-unit,\n"
         "                         wrong-function, exception, short, long, split,\n"
         "                         duplicate, restart, trickle\n"
         "  --chaos-late MS        delay of a late reply (default 1500; set it past the\n"
         "                         client's time-out)\n"
         "  --chaos-down MS        how long a restart keeps a station down (default 300)\n"
         "  --chaos-trickle MS     pause before each byte of a trickled reply (default\n"
         "                         600; set it below the client's time-out)\n"
         "  -h, --help             show this text\n"
         "\n"
         "Faults damage framing and timing only, never the register data of a\n"
         "well-formed reply; a request met by an exception is not executed.\n"
         "\n"
         "Output: once every station listens, one line per station\n"
         "  station N listening on IP:PORT\n"
         "then the line \"ready\". On exit, two lines per station:\n"
         "  station N counters received=R dropped=D executed=E replies=S connections=C restarts=T\n"
         "  station N faults late=.. reset=.. ... restart=.. total=F\n"
         "\n"
         "Start pattern of every station (addresses count from 0):\n"
         "  coils               address a is 1 when a is odd (bytes 0xAA)\n"
         "  discrete inputs     address a is 1 when a is a multiple of 3 (bytes 0x49 0x92 0x24)\n"
         "  holding registers   register r holds r, except\n"
         "                        1000-1999  floats: the pair at even r holds r + 0.5\n"
         "                        2000-2999  32-bit integers: the pair at even r holds -r\n"
         "                        9000       the station number\n"
         "  input registers     register r holds 0x4000 + r (mod 65536), except\n"
         "                        1000-1999  floats: the pair at even r holds -(r + 0.5)\n"
         "                        2000-2999  32-bit integers: the pair at even r holds 1000000 + r\n"
         "                        9000       the station number\n"
         "  32-bit values are stored high word first.\n"
         "\n"
         "Exit status: 0, 1 when a station cannot start, 2 for bad arguments.\n";
}

// A parse error goes to err with a hint and status 2 before anything starts. --help wins over the
// other options only once parsing has succeeded, so a bad argument anywhere still fails first.
int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err, const char* programName) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    err << programName << ": " << error << "\n" << "Try '" << programName << " --help'.\n";
    return kExitBadArguments;
  }
  if (options.help) {
    out << UsageText(programName);
    return kExitOk;
  }

  // Stop requests wait for the main thread: held before any station thread starts.
  toldex::platform::HoldStopRequests();

  // The Simulator lives in the block below, so it is destroyed before stop requests are released.
  int status = kExitOk;
  {
    Simulator simulator;
    // config is a copy, so setting its chaos leaves options.stations untouched. Every station gets
    // the same seed, rate and kinds, and MakeChaos's three timing fields are overwritten by the
    // command-line values.
    for (StationConfig config : options.stations) {
      if (options.chaos) {
        config.chaos = MakeChaos(options.seed, options.chaosRate, options.chaosKinds);
        config.chaos.lateReplyDelayMs = options.chaosDefaults.lateReplyDelayMs;
        config.chaos.restartDownMs = options.chaosDefaults.restartDownMs;
        config.chaos.trickleGapMs = options.chaosDefaults.trickleGapMs;
      }
      Station& station = simulator.AddStation(config);
      station.SetReplyDelay(options.delayMs);
      station.SetSilent(options.silent);
    }
    // When a start fails, no listening lines, no "ready" and no summaries are printed; status 1 is
    // returned after the Simulator is destroyed.
    if (!simulator.StartAll(&error)) {
      err << programName << ": " << error << "\n";
      status = kExitStartFailed;
    } else {
      for (size_t i = 0; i < simulator.Size(); ++i) {
        const Station& station = simulator.At(i);
        out << "station " << station.Number() << " listening on " << station.Address() << ":" << station.Port()
            << "\n";
      }
      // std::endl flushes, so a process reading this output sees "ready" as soon as every station
      // listens.
      out << "ready" << std::endl;
      WaitForEnd(options.durationSeconds);
      // The stations are stopped before the summaries, so no counter moves while they are printed.
      simulator.StopAll();
      for (size_t i = 0; i < simulator.Size(); ++i) PrintSummary(out, simulator.At(i));
      out.flush();
    }
  }
  toldex::platform::ReleaseStopRequests();
  return status;
}

}  // namespace plcsim
