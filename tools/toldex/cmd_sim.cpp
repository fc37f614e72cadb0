// toldex sim: the PLC simulator on its own, to try a host against it; it can
// also write the initialisation file that matches the stations it serves.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "command_line.h"
#include "commands.h"
#include "common_options.h"
#include "exit_codes.h"
#include "plcsim/command_line.h"
#include "plcsim/simulator.h"
#include "platform/library_loader.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "temp_folder.h"

namespace toldex::cli {
namespace {

// The simulator's own exit statuses, which RunSim maps to toldex's statuses at the end.
constexpr int kSimulatorStartFailed = 1;
constexpr int kSimulatorBadArguments = 2;
// The driver number goes into the initialisation file's name, from 0 to 99.
constexpr long kMaxDriverNumber = 99;
constexpr int kFirstPlc = 1;
constexpr int kLastPlc = 64;

// Printed after the simulator's own usage text, with the simulator's exit status section cut off.
const char kOwnOptionsHelp[] =
    "\nOptions of toldex sim besides the simulator's own:\n"
    "  --ini FOLDER           once the stations listen, write FOLDER/TOLDEXnn.INT with a\n"
    "                         station line for each of them, for 'toldex poll --dir FOLDER'\n"
    "                         (the folder is made if need be; an existing file is refused)\n"
    "  --force                let --ini overwrite an existing file\n"
    "  --backup P=B           add the line BACKUP_P = B to that file (repeatable)\n"
    "  --driver N             driver number of the file name (default 1)\n"
    "  --run PROGRAM [ARG...] start the stations, write the file, run the program (all the\n"
    "                         words after --run), print what it printed, stop the stations\n"
    "                         and exit with its status; with --run only --station, --delay\n"
    "                         and --silent of the simulator's options apply\n"
    "  --stop N@SECONDS       with --run: stop station N that long into the run (its connects\n"
    "                         are refused from then on; repeatable)\n"
    "  --start N@SECONDS      with --run: start station N again then (repeatable)\n"
    "\nExample:\n"
    "  toldex sim --station 1=127.0.0.11 --station 2=127.0.0.12 --backup 1=2 --ini demo &\n"
    "  toldex poll --dir demo --interval 1 0140001 '$NUMCOMMS:01'\n"
    "  toldex sim --station 1=127.0.0.11 --ini trial --run toldex poll --dir trial 0140001\n"
    "\nExit status: 0, 64 for a bad command line, 69 when a station cannot start; with\n"
    "--run, the program's own status.\n";

// Forwards everything to the target stream and hands each complete line to
// the watcher: how the listening ports reach the initialisation file.
class LineWatcher : public std::streambuf {
 public:
  // No buffer is ever set, so every character written reaches overflow, one at a time.
  LineWatcher(std::ostream& target, void (*onLine)(void*, const std::string&), void* context)
      : target_(target), onLine_(onLine), context_(context) {}

 protected:
  int overflow(int c) override {
    // An end-of-file character writes nothing and is reported as success.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    target_.put(static_cast<char>(c));
    // The line is handed over without its newline. A last line that has no newline is never handed
    // over.
    if (c == '\n') {
      onLine_(context_, line_);
      line_.clear();
    } else {
      line_ += static_cast<char>(c);
    }
    return c;
  }
  // A flush of the wrapping ostream reaches the target stream through here.
  int sync() override {
    target_.flush();
    return 0;
  }

 private:
  std::ostream& target_;
  // A plain function pointer with a context pointer, called with context_ as its first argument.
  void (*onLine_)(void*, const std::string&);
  void* context_;
  std::string line_;
};

// Names tried for the file written beside the initialisation file before it
// is renamed over it.
constexpr int kTemporaryNameAttempts = 100;

// Builds the initialisation file from the stations that are listening. OnLine gathers one "N IP
// PORT" line per station. Write puts those lines, with the --backup lines, into
// FOLDER/TOLDEXnn.INT.
struct IniWriter {
  std::string folder;
  bool force = false;  // replace a file of that name
  int driverNumber = 1;
  std::vector<std::pair<int, int>> backups;
  // One "N IP PORT" line per listening station, in the order the lines arrived.
  std::string stationLines;

  static void OnLine(void* context, const std::string& line) {
    auto* writer = static_cast<IniWriter*>(context);
    int number = 0;
    char endpoint[128] = "";
    if (std::sscanf(line.c_str(), "station %d listening on %127s", &number, endpoint) == 2) {
      std::string text = endpoint;
      // The last colon separates the port, so the address part may itself hold colons.
      const auto colon = text.rfind(':');
      if (colon != std::string::npos) {
        writer->stationLines += std::to_string(number) + " " + text.substr(0, colon) + " " + text.substr(colon + 1) + "\n";
      }
      return;
    }
    // "ready" writes the file only when --ini gave a folder. Station lines are gathered either
    // way.
    if (line == "ready" && !writer->folder.empty()) writer->Write();
  }

  void Write() const {
    std::string content = "; Written by toldex sim for the stations it serves.\nBUS=M,D\n" + stationLines;
    for (const auto& [plc, backup] : backups) {
      content += "BACKUP_" + std::to_string(plc) + " = " + std::to_string(backup) + "\n";
    }
    const auto path = std::filesystem::path(folder) / InitFileName(driverNumber);
    // --force replaces the file through a renamed temporary. Otherwise the file is created only if
    // the name is free.
    const bool written = force ? ReplaceFile(path, content) : CreateFileExclusively(path, content);
    (written ? std::cout : std::cerr) << (written ? "wrote " : "cannot write ") << path.string() << std::endl;
  }

  // The file is created anew, never opened through what is already there: a
  // symbolic link of that name, even one that points nowhere, would have the
  // configuration written wherever it points ("x": fail when the name exists,
  // link or not).
  static bool CreateFileExclusively(const std::filesystem::path& path, const std::string& content) {
    // The "x" mode fails when the name exists, with no file opened.
    std::FILE* file = std::fopen(path.string().c_str(), "wbx");
    if (file == nullptr) return false;
    const bool complete = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // A failed close also counts as a failed write, because buffered bytes are written on close.
    return std::fclose(file) == 0 && complete;
  }

  // With --force: a new file beside it, renamed over the name. A rename
  // replaces a link itself, never the file the link points to.
  static bool ReplaceFile(const std::filesystem::path& path, const std::string& content) {
    // The temporaries are tried in turn as "path.new0", "path.new1" and so on. A name that is
    // taken, even by a dangling link, moves on to the next. Any other failure to create gives up.
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      std::filesystem::path temporary = path;
      temporary += ".new" + std::to_string(attempt);
      std::error_code error;
      if (!CreateFileExclusively(temporary, content)) {
        if (std::filesystem::symlink_status(temporary, error).type() != std::filesystem::file_type::not_found) continue;
        return false;
      }
      // If the rename fails, the temporary is removed, so a failed write leaves the folder as it
      // was.
      std::filesystem::rename(temporary, path, error);
      if (!error) return true;
      std::filesystem::remove(temporary, error);
      return false;
    }
    return false;
  }
};

// Used when --run is given without any --station.
constexpr char kDefaultStation[] = "1=127.0.0.1";
// Passed to RunProcess as its time-out: the program may run as long as it likes.
constexpr uint32_t kNoTimeLimit = 0;
// The timeline sleeps in 10 ms slices, so it notices the end of the program within about that
// long.
constexpr uint32_t kTimelineSliceMs = 10;

// --station N=IP[:PORT] for the simulator that --run starts.
plcsim::StationConfig ReadStation(const std::string& text) {
  plcsim::StationConfig config;
  const auto equals = text.find('=');
  long number = 0;
  // Station numbers run from 0 to 255.
  if (equals == std::string::npos || !ReadLong(text.substr(0, equals), number) || number < 0 || number > 255) {
    throw UsageError("bad --station '" + text + "', expected N=IP[:PORT], for example 1=127.0.0.1:1502");
  }
  std::string endpoint = text.substr(equals + 1);
  long port = 0;
  // The port is optional. Without one, config.port stays 0.
  if (const auto colon = endpoint.find(':'); colon != std::string::npos) {
    if (!ReadLong(endpoint.substr(colon + 1), port) || port < 0 || port > 65535) {
      throw UsageError("bad --station '" + text + "', the port must be 0 to 65535");
    }
    endpoint.resize(colon);
  }
  config.number = static_cast<int>(number);
  config.address = endpoint;
  config.port = static_cast<uint16_t>(port);
  return config;
}

// Any exception gives an empty text, so an output file that is missing or unreadable prints
// nothing.
std::string ReadFileText(const std::string& path) {
  try {
    return ReadWholeFile(path);
  } catch (const std::exception&) {
    return {};
  }
}

// A station number given twice would serve one station's gates from two
// simulated PLCs, and the file would name only one of them.
void RefuseRepeatedStations(const std::vector<std::string>& words) {
  std::vector<long> numbers;
  // The scan starts at 1, past the program name in front of the words. Only the "--station VALUE"
  // form is checked.
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i] != "--station") continue;
    const std::string& value = words[i + 1];
    long number = 0;
    if (!ReadLong(value.substr(0, value.find('=')), number)) continue;  // the simulator says what is wrong
    for (long seen : numbers) {
      if (seen == number) throw UsageError("station " + std::to_string(number) + " is given twice");
    }
    numbers.push_back(number);
  }
}

// The folder of --ini is made when it does not exist; a file of the same
// name is someone's configuration and stays unless --force says otherwise.
void PrepareIniFolder(const IniWriter& writer, bool force) {
  std::error_code error;
  const std::filesystem::path folder(writer.folder);
  // Errors go to error, not to exceptions. A folder that could not be made is caught by the
  // is_directory test below.
  if (!std::filesystem::exists(folder, error)) std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, error)) throw UsageError("--ini " + writer.folder + " is not a folder");
  const auto file = folder / InitFileName(writer.driverNumber);
  // The name itself, not what it points to: a dangling link exists too.
  const bool taken = std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found;
  // An existing name is refused before any station starts, so nothing is served for a file that
  // will not be written.
  if (taken && !force) {
    throw UsageError(file.string() + " exists; --force overwrites it, or give --ini another folder");
  }
}

// --stop N@SECONDS and --start N@SECONDS: a station stopped or started again
// while the program runs, to see a failover and a return on cue.
struct StationEvent {
  int station;
  bool start;
  // Seconds from the start of the run, from 0 to one week.
  double atSeconds;
};

// A week: far beyond any run, and small enough to stay exact in milliseconds
// (1e300 seconds would not convert to a time at all).
constexpr double kMaxEventSeconds = 7 * 24 * 3600.0;

StationEvent ReadStationEvent(const std::string& option, const std::string& text) {
  const auto at = text.find('@');
  long station = 0;
  double seconds = 0;
  if (at == std::string::npos || !ReadLong(text.substr(0, at), station) || station < 0 || station > 255 ||
      !ReadDouble(text.substr(at + 1), seconds) || seconds < 0 || seconds > kMaxEventSeconds) {
    throw UsageError(option + " takes N@SECONDS with SECONDS from 0 to 604800, not '" + text + "'");
  }
  // start is true only for --start. Every other option given here means a stop.
  return {static_cast<int>(station), option == "--start", seconds};
}

// Applies the --stop and --start events on a thread of its own, in time order. finished is set by
// the main thread once the program ends, so events still pending are dropped.
struct Timeline {
  plcsim::Simulator* simulator;
  std::vector<StationEvent> events;
  std::atomic<bool> finished{false};

  static void Run(void* argument) {
    auto* timeline = static_cast<Timeline*>(argument);
    const uint64_t start = platform::MonotonicMilliseconds();
    for (const StationEvent& event : timeline->events) {
      // An event's time is counted from the thread's start. For example, "@2.5" is due 2500 ms
      // later.
      const uint64_t due = start + static_cast<uint64_t>(event.atSeconds * 1000.0);
      while (!timeline->finished.load() && platform::MonotonicMilliseconds() < due) {
        platform::SleepMilliseconds(kTimelineSliceMs);
      }
      if (timeline->finished.load()) return;
      plcsim::Station* station = timeline->simulator->Find(event.station);
      // An event for a station number that the simulator does not serve is skipped.
      if (station == nullptr) continue;
      if (event.start) station->Start();
      else station->Stop();
    }
  }
};

// Serves the stations while another program runs.
int RunWithProgram(IniWriter& writer, const std::vector<std::string>& simulatorWords, const std::vector<std::string>& program) {
  std::vector<plcsim::StationConfig> stations;
  std::vector<StationEvent> events;
  long delayMs = 0;
  bool silent = false;
  // Index 0 holds the program name "toldex sim", so the scan starts at 1.
  for (size_t i = 1; i < simulatorWords.size(); ++i) {
    const std::string& word = simulatorWords[i];
    if (word == "--silent") {
      silent = true;
    } else if ((word == "--stop" || word == "--start") && i + 1 < simulatorWords.size()) {
      events.push_back(ReadStationEvent(word, simulatorWords[++i]));
    } else if ((word == "--station" || word == "--delay") && i + 1 < simulatorWords.size()) {
      const std::string& value = simulatorWords[++i];
      if (word == "--station") {
        stations.push_back(ReadStation(value));
      } else if (!ReadLong(value, delayMs) || delayMs < 0) {
        throw UsageError("bad --delay '" + value + "', expected milliseconds");
      }
    } else {
      throw UsageError("with --run, only --station, --delay, --silent, --stop and --start apply, not '" + word + "'");
    }
  }
  if (stations.empty()) stations.push_back(ReadStation(kDefaultStation));
  plcsim::Simulator simulator;
  for (const plcsim::StationConfig& config : stations) {
    plcsim::Station& station = simulator.AddStation(config);
    station.SetReplyDelay(static_cast<uint32_t>(delayMs));
    station.SetSilent(silent);
  }
  std::string error;
  // If any station cannot start, the command ends with the unavailable status before the program
  // is run.
  if (!simulator.StartAll(&error)) {
    PrintError("sim: " + error);
    return kExitUnavailable;
  }
  // Each station is fed through the same OnLine handler that reads the simulator's printed lines,
  // so the file's station lines have the same form in both modes.
  for (size_t i = 0; i < simulator.Size(); ++i) {
    const plcsim::Station& station = simulator.At(i);
    IniWriter::OnLine(&writer, "station " + std::to_string(station.Number()) + " listening on " + station.Address() +
                                   ":" + std::to_string(station.Port()));
  }
  // No "ready" line passes through here, so the file is written directly, before the program
  // starts.
  if (!writer.folder.empty()) writer.Write();
  // The program's output is captured in a temporary folder and printed after it ends, on stdout
  // and stderr respectively.
  TempFolder outputs("toldex-sim-run-");
  platform::ProcessRun run;
  run.arguments = program;
  // "toldex" is this program itself, wherever it was started from.
  char self[4096];
  // A first word of "toldex" is replaced by this program's own path when that path can be found.
  if (program[0] == "toldex" && platform::ProgramPath(self, sizeof self)) run.arguments[0] = self;
  run.outputPath = (outputs.path() / "out.txt").string();
  run.errorPath = (outputs.path() / "err.txt").string();
  run.timeoutMs = kNoTimeLimit;
  // The sort is stable, so events at the same time keep their order on the command line. For
  // example, "--stop 1@2 --start 1@2" stops station 1 and then starts it again.
  std::stable_sort(events.begin(), events.end(),
                   [](const StationEvent& a, const StationEvent& b) { return a.atSeconds < b.atSeconds; });
  Timeline timeline{&simulator, events};
  // The timeline thread is started only when there are events.
  const platform::ThreadHandle timelineThread = events.empty() ? platform::kNoThread : platform::ThreadStart(Timeline::Run, &timeline);
  const int status = platform::RunProcess(run);
  // finished is set before the join, so a timeline still waiting for a later event returns within
  // one slice.
  timeline.finished.store(true);
  if (timelineThread != platform::kNoThread) platform::ThreadJoin(timelineThread);
  std::fputs(ReadFileText(run.outputPath).c_str(), stdout);
  std::fflush(stdout);
  std::fputs(ReadFileText(run.errorPath).c_str(), stderr);
  // The stations are stopped only after the program has ended and its output has been printed.
  simulator.StopAll();
  if (status == platform::kProcessNotStarted) {
    PrintError("sim: cannot run " + program[0]);
    return kExitUnavailable;
  }
  // Otherwise, the program's own exit status becomes the command's.
  return status;
}

}  // namespace

int RunSim(const Words& words) {
  IniWriter writer;
  bool force = false;
  std::vector<std::string> passed = {"toldex sim"};
  std::vector<std::string> program;
  bool help = false;
  // Every word after --run belongs to the program, including words that look like this command's
  // options.
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--run") {
      program.assign(words.begin() + static_cast<long>(i) + 1, words.end());
      if (program.empty()) throw UsageError("--run needs a program");
      break;
    }
    const std::string& word = words[i];
    // value takes the next word as the option's argument and moves i past it, so the loop's own
    // ++i goes on with the word after.
    auto value = [&](const char* name) {
      if (i + 1 >= words.size()) throw UsageError(std::string(name) + " needs a value");
      return words[++i];
    };
    if (word == "--ini") {
      writer.folder = value("--ini");
    } else if (word == "--force") {
      force = true;
    } else if (word == "--backup") {
      const std::string pair = value("--backup");
      long plc = 0;
      long backup = 0;
      const auto equals = pair.find('=');
      if (equals == std::string::npos || !ReadLong(pair.substr(0, equals), plc) || !ReadLong(pair.substr(equals + 1), backup) ||
          plc < kFirstPlc || plc > kLastPlc || backup < kFirstPlc || backup > kLastPlc) {
        throw UsageError("--backup takes P=B with PLC numbers 1 to 64, not '" + pair + "'");
      }
      writer.backups.emplace_back(static_cast<int>(plc), static_cast<int>(backup));
    } else if (word == "--driver") {
      long number = 0;
      const std::string text = value("--driver");
      if (!ReadLong(text, number) || number < 0 || number > kMaxDriverNumber) {
        throw UsageError("--driver takes a number from 0 to 99, not '" + text + "'");
      }
      writer.driverNumber = static_cast<int>(number);
    } else {
      // Every word that is not this command's own is passed on to the simulator, and --help or -h
      // is noted on the way.
      help = help || word == "--help" || word == "-h";
      passed.push_back(word);
    }
  }
  if (help) {
    // The simulator's exit codes become toldex's own (see below).
    std::string usage = plcsim::UsageText("toldex sim");
    // The simulator's exit status section is cut off, because its codes are mapped to toldex's
    // own.
    usage = usage.substr(0, usage.find("Exit status:"));
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    std::cout << usage << "\n" << kOwnOptionsHelp;
    return kExitOk;
  }
  RefuseRepeatedStations(passed);
  writer.force = force;
  // The folder is checked before any station starts, so a refused --ini stops the command before
  // anything listens.
  if (!writer.folder.empty()) PrepareIniFolder(writer, force);
  if (!program.empty()) return RunWithProgram(writer, passed, program);
  std::vector<char*> argv;
  // The pointers point into passed, which outlives the RunCommandLine call.
  for (std::string& word : passed) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The simulator's stdout goes through the watcher, so its "listening" and "ready" lines write
  // the file while the simulator runs.
  LineWatcher watcher(std::cout, &IniWriter::OnLine, &writer);
  std::ostream out(&watcher);
  const int status = plcsim::RunCommandLine(static_cast<int>(passed.size()), argv.data(), out, std::cerr, "toldex sim");
  // The flush reaches std::cout through the watcher's sync.
  out.flush();
  // The simulator's statuses 2 and 1 become toldex's usage and unavailable statuses. Any other
  // status is passed on unchanged.
  if (status == kSimulatorBadArguments) return kExitUsage;
  if (status == kSimulatorStartFailed) return kExitUnavailable;
  return status;
}

}  // namespace toldex::cli
