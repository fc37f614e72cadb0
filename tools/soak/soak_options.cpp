/*
 * Turns the soak's command line into an Options value. Options the command line doesn't name keep
 * the values the caller put in. Every option except -h/--help takes the next word as its value,
 * which must parse whole and lie in that option's range; the first word that fails stops parsing
 * with a reason. UsageText is the matching help text.
 */
#include "soak_options.h"

#include <cstdlib>
#include <cstring>

namespace soak {
namespace {

// Succeeds only when strtod read at least one character and nothing is left over: "2.5" gives 2.5,
// while "2.5s" and "" fail.
bool TakeNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// Base 10 only, with the same whole-word rule, so "0x10" fails because strtoll stops at the 'x'.
bool TakeInteger(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

const char* UsageText() {
  return "usage: soak [--duration SECONDS] [--seed N] [--threads N] [--stations N]\n"
         "            [--timeout MS] [--chaos-rate P] [--log FILE]\n"
         "\n"
         "Loads the driver library as a host does, serves it simulated PLC stations that\n"
         "misbehave reproducibly from the seed (master/backup pairs and single PLCs), reads\n"
         "and writes gates of every kind from several threads and checks every answer:\n"
         "values, call durations, counters, descriptors and threads. Exit status 0 when\n"
         "every check held, 1 when one failed, 2 for bad arguments.\n"
         "\n"
         "  --duration S     how long the threads work (default 60)\n"
         "  --seed N         seed of the faults and of the threads' choices (default 1)\n"
         "  --threads N      host threads, 1 to 16 (default 4)\n"
         "  --stations N     simulated stations, 3 to 256 (default 12), served by one\n"
         "                   driver instance per 64; a quarter of them (at least one per\n"
         "                   instance) serve as backups of as many masters\n"
         "  --timeout MS     the driver's socket time-out (default 150)\n"
         "  --chaos-rate P   probability that a request meets a fault (default 0.03)\n"
         "  --log FILE       the driver's log lines of level 32 go to FILE\n";
}

// Options may already be partly overwritten when this returns false. A repeated option keeps its
// last value.
bool ParseOptions(int argc, char** argv, Options& options, std::string& reason) {
  for (int i = 1; i < argc; ++i) {
    const char* name = argv[i];
    if (std::strcmp(name, "-h") == 0 || std::strcmp(name, "--help") == 0) {
      options.help = true;
      continue;
    }
    // Any other word needs a value after it, so a trailing name is reported here whether it is
    // known or not, e.g. a final "--seed".
    if (i + 1 >= argc) {
      reason = std::string("missing value or unknown option: ") + name;
      return false;
    }
    // The value is consumed even for an unknown name, so the error message can show both words.
    const char* value = argv[++i];
    double number = 0;
    long long integer = 0;
    // A known name with a bad value falls through to the final else, just as an unknown name does:
    // "--threads 20" gives "bad option or value: --threads 20".
    if (std::strcmp(name, "--duration") == 0 && TakeNumber(value, number) && number > 0) {
      options.durationSeconds = number;
    } else if (std::strcmp(name, "--seed") == 0 && TakeInteger(value, integer) && integer >= 0) {
      options.seed = static_cast<uint64_t>(integer);
    } else if (std::strcmp(name, "--threads") == 0 && TakeInteger(value, integer) &&
               integer >= kMinThreads && integer <= kMaxThreads) {
      options.threads = static_cast<int>(integer);
    } else if (std::strcmp(name, "--stations") == 0 && TakeInteger(value, integer) &&
               integer >= kMinStations && integer <= kMaxStations) {
      options.stations = static_cast<int>(integer);
    } else if (std::strcmp(name, "--timeout") == 0 && TakeInteger(value, integer) &&
               integer >= kMinTimeoutMs) {
      options.timeoutMs = static_cast<int>(integer);
    } else if (std::strcmp(name, "--chaos-rate") == 0 && TakeNumber(value, number) && number >= 0 &&
               number <= 1) {
      options.chaosRate = number;
    } else if (std::strcmp(name, "--log") == 0) {
      // Any word is taken as the log path, including one that starts with "--".
      options.logPath = value;
    } else {
      reason = std::string("bad option or value: ") + name + " " + value;
      return false;
    }
  }
  // Help does not end parsing, so a later bad option still makes this return false.
  return true;
}

}  // namespace soak
