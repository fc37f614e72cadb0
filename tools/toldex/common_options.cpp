/*
 * Reads the options many commands share, parses time-outs, picks the output format, and prints
 * help and errors. A command first calls ReadCommandArguments, which prints the help and returns
 * nothing for --help. It then calls ReadCommonOptions, which checks --dir, --driver and --timeout
 * and throws UsageError with a message naming the option. StartLogging and WarnOfShortTimeout then
 * act on the values read. Messages go through PrintError, which adds the program name and makes
 * the text printable.
 */
#include "common_options.h"

#include <cmath>
#include <cstdio>

#include "gate.h"
#include "host_log.h"
#include "printable.h"
#include "report.h"

namespace toldex::cli {
namespace {

// Driver numbers 0 to 99 fit the two digits of TOLDEXnn.INT.
constexpr long kMaxDriverNumber = 99;
constexpr long kMinTimeoutMs = 1;
// 600000 ms is the 600 s of the range that ReadTimeout's messages give.
constexpr long kMaxTimeoutMs = 600000;
// Equal to the default timeoutMs, so a warning comes only from a smaller value given with
// --timeout.
constexpr int32_t kDriverStartTimeoutMs = 1000;

// Below this a bare number is more likely seconds, as other Modbus tools
// take it, than the milliseconds it would be here.
constexpr long kLeastBareMilliseconds = 10;
constexpr double kMillisecondsPerSecond = 1000.0;

}  // namespace

int32_t ReadTimeout(const std::string& text) {
  const std::string range = "from 1 ms to 600 s";
  // refuse always throws; its int32_t return type only lets the callers write "return
  // refuse(...)".
  auto refuse = [&](const std::string& why) -> int32_t {
    throw UsageError("--timeout takes a time " + range + " (500ms, 2s, or milliseconds from 10 on), not '" + text +
                     "'" + why);
  };
  double milliseconds = 0;
  // "ms" is tested before "s", because "500ms" also ends in s. A bare "ms" is too short to count
  // as milliseconds, and fails as seconds when "m" is read as a number.
  const bool inMilliseconds = text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0;
  const bool inSeconds = !inMilliseconds && text.size() > 1 && text.back() == 's';
  if (inMilliseconds || inSeconds) {
    double number = 0;
    if (!ReadDouble(text.substr(0, text.size() - (inMilliseconds ? 2 : 1)), number)) return refuse("");
    // "0.5s" gives 0.5 * 1000 = 500 ms, and "500ms" gives 500.
    milliseconds = inSeconds ? number * kMillisecondsPerSecond : number;
  } else {
    long number = 0;
    if (!ReadLong(text, number)) return refuse("");
    // "4" is refused with a hint. A negative bare number passes this test and is refused by the
    // range check below.
    if (number >= 0 && number < kLeastBareMilliseconds) {
      return refuse(": a bare number is milliseconds; for " + text + " seconds write " + text + "s, for " + text +
                    " milliseconds " + text + "ms");
    }
    milliseconds = static_cast<double>(number);
  }
  if (milliseconds < kMinTimeoutMs || milliseconds > kMaxTimeoutMs) return refuse("");
  // lround rounds halves away from zero: "1.5ms" gives 2.
  return static_cast<int32_t>(std::lround(milliseconds));
}

const char kProgramName[] = "toldex";

const OptionSpec kHelpOption{"help", 'h', nullptr, "show this help"};
const OptionSpec kVerboseOption{"verbose", 'v', nullptr,
                                "show the driver's log lines on stderr: -v events (level 32), -vv details too (level 8)"};
const OptionSpec kDirOption{"dir", 'C', "FOLDER", "folder of the initialisation file (default: the current directory)"};
const OptionSpec kDriverNumberOption{"driver", 'd', "N", "driver number, selects TOLDEXnn.INT (default 1)"};
const OptionSpec kLibraryOption{"library", 0, "FILE", "driver library to load (default: the one beside toldex)"};
const OptionSpec kTraceOption{"trace", 0, nullptr,
                               "every frame on the wire, sent and received, in hexadecimal and decoded, on stderr"};

const OptionSpec kTimeoutOption{"timeout", 't', "TIME",
                                "socket time-out: 500ms, 2s, or milliseconds from 10 on (default 1s; below 1s it "
                                "applies to reconnections)"};

CommonOptions ReadCommonOptions(const Arguments& arguments) {
  CommonOptions options;
  // Each -v counts, so "-vv" gives 2.
  options.verbosity = arguments.Count("verbose");
  if (arguments.Has("dir")) {
    options.folder = arguments.Get("dir");
    std::error_code error;
    // The error_code form turns an unreadable path into false instead of an exception, so the user
    // sees the usage message.
    if (!std::filesystem::is_directory(options.folder, error)) {
      throw UsageError("--dir " + options.folder.string() + " is not a folder");
    }
  }
  // GetInteger checks the 0 to 99 range and throws with the option's name; 1 when --driver is
  // absent.
  options.driverNumber = static_cast<int32_t>(arguments.GetInteger("driver", 1, 0, kMaxDriverNumber));
  options.library = arguments.Get("library");
  options.trace = arguments.Has("trace");
  // Without --timeout, timeoutMs keeps its default of 1000.
  if (arguments.Has("timeout")) options.timeoutMs = ReadTimeout(arguments.Get("timeout"));
  return options;
}

OutputFormat ReadOutputFormat(const Arguments& arguments) {
  if (arguments.Has("csv") && arguments.Has("json")) throw UsageError("--csv and --json exclude each other");
  return arguments.Has("json") ? OutputFormat::kJson : arguments.Has("csv") ? OutputFormat::kCsv : OutputFormat::kTable;
}

void WarnOfShortTimeout(const CommonOptions& options) {
  if (options.timeoutMs >= kDriverStartTimeoutMs) return;
  PrintError("the driver takes no time-out below " + std::to_string(kDriverStartTimeoutMs) +
             " ms at start: the stations connected at start wait " + std::to_string(kDriverStartTimeoutMs) + " ms, " +
             std::to_string(options.timeoutMs) + " ms applies to the connections made later");
}

void StartLogging(int verbosity) {
  HostLog& log = HostLog::Instance();
  log.Start();
  // 2 or more echoes details, 1 echoes events, 0 echoes nothing.
  log.SetEchoLevel(verbosity >= 2 ? kLevelDetail : verbosity == 1 ? kLevelEvent : kEchoNothing);
}

void PrintHelp(const std::string& synopsis, const std::string& description, const std::vector<OptionSpec>& options) {
  std::printf("Usage: %s %s\n\n%s\n", kProgramName, synopsis.c_str(), description.c_str());
  // A command without options prints no Options heading.
  if (!options.empty()) std::printf("\nOptions:\n%s", OptionsHelp(options).c_str());
}

std::optional<Arguments> ReadCommandArguments(const std::vector<std::string>& words,
                                              const std::string& synopsis,
                                              const std::string& description,
                                              const std::vector<OptionSpec>& options) {
  // ReadArguments throws before --help is looked at, so "--help --bogus" is reported as a usage
  // error instead of printing help.
  Arguments arguments = ReadArguments(words, options);
  if (!arguments.Has("help")) return arguments;
  PrintHelp(synopsis, description, options);
  return std::nullopt;
}

int32_t ReadForcedGateType(const Arguments& arguments) {
  int32_t gateType = -1;
  // GateTypeFromText runs only when --type is given; without it the result stays -1.
  if (arguments.Has("type") && !GateTypeFromText(arguments.Get("type"), gateType)) {
    throw UsageError("unknown gate type '" + arguments.Get("type") + "'");
  }
  return gateType;
}

void PrintError(const std::string& message) {
  // Messages quote what was typed and read: printable, as everything shown.
  std::fprintf(stderr, "%s: %s\n", kProgramName, Printable(message).c_str());
}

}  // namespace toldex::cli
