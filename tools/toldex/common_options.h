// Options shared by several subcommands, and the start-up every command that
// talks to the driver goes through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "report.h"

namespace toldex::cli {

extern const OptionSpec kHelpOption;
extern const OptionSpec kVerboseOption;
extern const OptionSpec kDirOption;
extern const OptionSpec kDriverNumberOption;
extern const OptionSpec kLibraryOption;
extern const OptionSpec kTimeoutOption;
extern const OptionSpec kTraceOption;

struct CommonOptions {
  int verbosity = 0;              // 0 quiet, 1 events, 2 details
  std::filesystem::path folder;   // of the initialisation file; empty: current directory
  int32_t driverNumber = 1;
  std::string library;            // empty: the driver beside the program
  int32_t timeoutMs = 1000;
  bool trace = false;             // every frame on the wire, on stderr
};

CommonOptions ReadCommonOptions(const Arguments& arguments);

// A time-out as given to -t: "500ms", "2s", or a bare number of milliseconds
// from 10 on (a bare 4 is refused: other tools take it as seconds).
int32_t ReadTimeout(const std::string& text);

// Table, --csv or --json; both of the last is a usage error, not a choice.

OutputFormat ReadOutputFormat(const Arguments& arguments);

// Says on stderr what a time-out below the driver's start floor does, when
// one was given.
void WarnOfShortTimeout(const CommonOptions& options);

// Routes the driver's log into the command-line host; -v and -vv echo it.
void StartLogging(int verbosity);

// Prints the usage text: the synopsis, what it does, the options.
void PrintHelp(const std::string& synopsis, const std::string& description,
               const std::vector<OptionSpec>& options);

// A command's words read against its options; none when they ask for --help,
// which has then been printed with the synopsis and description.
std::optional<Arguments> ReadCommandArguments(const std::vector<std::string>& words,
                                              const std::string& synopsis,
                                              const std::string& description,
                                              const std::vector<OptionSpec>& options);

// The gate type --type gives every gate; -1 when it is not given.
int32_t ReadForcedGateType(const Arguments& arguments);

// The program name used in messages ("toldex").
extern const char kProgramName[];

// "toldex: message" on stderr.
void PrintError(const std::string& message);

}  // namespace toldex::cli
