// toldex poll: reads gates through the driver once or every --interval.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <cstdio>
#include <iterator>

#include "command_station.h"
#include "commands.h"
#include "common_options.h"
#include "driver_host.h"
#include "exit_codes.h"
#include "live_view.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/thread.h"
#include "report.h"
#include "timing_summary.h"

namespace toldex::cli {
namespace {

// Upper bound for --count. The option's range is 1 to 2000, and its default of 0 means the gate is
// read alone with SingleRead, not as a block.
constexpr long kMaxBlockLength = 2000;
// One week: the ceiling for both --interval and --duration.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;
// The shortest --interval accepted, 10 ms, so a round is never started back to back with the
// previous one.
constexpr double kMinInterval = 0.01;
// The interval --watch uses when --interval is not given.
constexpr double kWatchInterval = 1.0;
// The wait between rounds sleeps in 20 ms slices, so a Ctrl-C or the end of --duration is noticed
// within about that long.
constexpr uint32_t kSleepSliceMs = 20;
// How long host.SetSwitch is given for the switch gate to take a --switch value.
constexpr uint32_t kSwitchWaitMs = 3000;
// PLC numbers accepted by --switch run from kFirstPlc to kLastPlc, 1 to 64.
constexpr int kFirstPlc = 1;
constexpr int kLastPlc = 64;

// Each entry gives the long name, the one-letter form (0 where there is none), the argument's
// placeholder (nullptr for a flag) and the help text.
const std::vector<OptionSpec> kOptions = {
    {"interval", 'i', "SECONDS", "read every SECONDS until stopped (Ctrl-C), --repeat or --duration"},
    {"repeat", 'r', "N", "stop after N rounds"},
    {"duration", 0, "SECONDS", "stop after SECONDS (0: no limit, as without it)"},
    {"type", 'T', "TYPE", "gate type for every gate: u16 i16 w16 float i32 u32 digital, or 0-6 (default: from the memory type)"},
    {"count", 'n', "N", "read each gate as a block of N elements"},
    {"switch", 's', "PLC=0|1[@SECONDS]", "set the PLC's switch gate (e.g. 01BACKUP) to 0 (master) or 1 (backup) at that time (repeatable)"},
    {"watch", 'w', nullptr, "a live view: one table redrawn in place each round (every second without --interval), "
                           "with each station's online flag, counters and last answer; plain frames when not a terminal"},
    {"hex", 'x', nullptr, "show integer values in hexadecimal (table and CSV)"},
    {"csv", 0, nullptr, "print CSV lines (a header, then one line per gate and round)"},
    {"json", 0, nullptr, "print one JSON object per gate and round"},
};

// Every option: the command's own and those of every command that starts the driver.
const std::vector<OptionSpec> kAllOptions = DriverCommandOptions(kOptions);

// The help text handed to ReadCommandArguments along with the usage line and the options.
const char kDescription[] =
    "Starts the driver as a host does (ColdStart with the initialisation file of the folder,\n"
    "which connects every configured station), parses each gate once and reads it with\n"
    "SingleRead, or BlockRead with --count. Switch gates (\"07BACKUP\"), _SCRUT gates and\n"
    "diagnostic gates (\"$NUMCOMMS:07\") are read like any other. The gate type comes from\n"
    "the memory type unless --type says otherwise; a block is shown as one row per element,\n"
    "\"[address]: value\", under its gate. STATION is the station that served the\n"
    "read, as its counters show (none for gates answered from memory). After a\n"
    "communication failure the station is warm started before the next round, as a host does.\n"
    "Exit status: 0 every read succeeded, 1 a gate or read was refused, 2 a communication\n"
    "failure (the worst over all rounds). Ctrl-C stops after the read in progress and names\n"
    "the gates it did not read (\"not read\"); a single round cut short so exits 130, as a\n"
    "second Ctrl-C, which ends at once.\n"
    "\nExamples:\n"
    "  toldex poll 0140001 0170001 '$NUMCOMMS:01'\n"
    "  toldex poll --interval 0.5 --repeat 10 --csv 0140001\n"
    "  toldex poll --count 10 0140001\n"
    "  toldex poll --interval 1 --duration 6 --switch 1=1@2 --switch 1=0@4 0140001 01BACKUP";


// One --switch option. The value is kept as a double because SetSwitch takes it that way. done
// marks an event that has fired, so each event is applied in one round only.
struct SwitchEvent {
  int plc;
  double value;
  // Seconds from the start of polling. It stays 0 when no "@" is given, because the event is
  // value-initialised, so such an event fires before the first round's reads.
  double atSeconds;
  bool done = false;
};

// Splits the text at "=" and "@". For example, "1=1@2" gives PLC 1, value 1 and time 2.0, and
// "3=0" gives PLC 3, value 0 and time 0.
SwitchEvent ReadSwitchEvent(const std::string& text) {
  SwitchEvent event{};
  const auto equals = text.find('=');
  const auto at = text.find('@');
  long plc = 0;
  long value = 0;
  // The text between "=" and "@", or to the end when there is no "@". It is left empty when there
  // is no "=", but that case is refused first by the short-circuit below.
  const std::string valueText = equals == std::string::npos ? "" : text.substr(equals + 1, at == std::string::npos ? std::string::npos : at - equals - 1);
  if (equals == std::string::npos || !ReadLong(text.substr(0, equals), plc) || plc < kFirstPlc || plc > kLastPlc ||
      !ReadLong(valueText, value) || (value != 0 && value != 1)) {
    throw UsageError("--switch takes PLC=0|1[@SECONDS] with PLC 1 to 64, not '" + text + "'");
  }
  event.plc = static_cast<int>(plc);
  event.value = static_cast<double>(value);
  // The time is parsed only when "@" is present, and a negative time is refused.
  if (at != std::string::npos && (!ReadDouble(text.substr(at + 1), event.atSeconds) || event.atSeconds < 0)) {
    throw UsageError("--switch time must be seconds from the start, not '" + text.substr(at + 1) + "'");
  }
  return event;
}

// Response times to a hundredth of a millisecond: finer is noise.
double RoundedMs(double milliseconds) { return std::round(milliseconds * 100.0) / 100.0; }

// Formats every result in the chosen format. CSV and JSON lines are printed as each gate is read.
// Table rows are gathered for the round and later emptied, either by EndRound (printed) or by
// TakeTable (handed to the live view).
struct Printer {
  OutputFormat format;
  bool hex = false;
  // The address base handed to ElementAddress. It holds 'D' until RunPoll copies host.base() once
  // the host is open.
  char base = 'D';
  bool longAddressing = false;
  Table table{{"GATE", "TYPE", "STATUS", "VALUE", "STATION", "RESPONSE"}};

  // A block in a table is one "[address]: value" row per element, under
  // the gate's row, as a person reads it.
  std::vector<std::string> ElementRows(const HostGate& gate, const std::vector<std::string>& shown) const {
    std::vector<std::string> rows;
    for (size_t k = 0; k < shown.size(); ++k) {
      const std::string address = ElementAddress(gate.text, base, gate.parsed, longAddressing, static_cast<int32_t>(k));
      // When ElementAddress returns nothing, the element's 1-based index stands in for it. For
      // example, the third element of 42 shows as "[3]: 42".
      rows.push_back("[" + (address.empty() ? std::to_string(k + 1) : address) + "]: " + shown[k]);
    }
    return rows;
  }

  void Header() {
    if (format == OutputFormat::kCsv) {
      std::printf("%s\n", CsvLine({"time", "elapsed", "round", "gate", "type", "status", "value", "station", "address", "message", "attempts", "responseMs"}).c_str());
    }
  }

  void Row(int round, double elapsed, const HostGate& gate, int32_t status, const std::vector<std::string>& values,
           int station, const std::string& address, const std::vector<std::string>& notes,
           const std::vector<LogEntry>& lines, const std::string& cause, const CallOutcome* outcome = nullptr) {
    // Without an outcome, both exception and unit are -1. When the outcome carries an exception,
    // its name replaces the status text.
    const int exception = outcome != nullptr ? outcome->exception : -1;
    const int unit = outcome != nullptr ? outcome->unit : -1;
    const std::string statusText = exception >= 0 ? ExceptionName(exception) : StatusText(status);
    std::vector<std::string> shown = values;
    // JSON keeps the values as read, and its value field takes values, not shown, in any case.
    if (hex && format != OutputFormat::kJson) {
      for (std::string& value : shown) value = HexValue(gate.gateType, gate.parsed.bitWidth, value);
    }
    const std::string joined = Joined(shown, " ");
    const std::string stationText = station < 0 ? "" : std::to_string(station);
    switch (format) {
      case OutputFormat::kTable: {
        // Only a successful block (count above 0, status 0) gets one row per element beneath it,
        // with "N values" in the VALUE column. A refused block, or a single gate, shows the joined
        // values in the row itself.
        const bool rows = gate.count > 0 && status == 0;
        std::vector<std::string> under = rows ? ElementRows(gate, shown) : std::vector<std::string>{};
        // Notes such as "cause: ..." go beneath the element rows.
        under.insert(under.end(), notes.begin(), notes.end());
        table.AddRow({gate.text, GateTypeName(gate.gateType), statusText,
                      rows ? std::to_string(shown.size()) + " values" : joined,
                      station < 0 ? "-" : StationCell(station, address, unit),
                      outcome != nullptr ? ResponseText(*outcome) : "-"},
                     under);
        break;
      }
      case OutputFormat::kCsv: {
        // Elapsed seconds to three decimals, that is, to the millisecond.
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", elapsed);
        // The message column holds only the first note, so each CSV line keeps its fixed twelve
        // columns.
        std::printf("%s\n", CsvLine({UtcTimestamp(), seconds, std::to_string(round), gate.text, GateTypeName(gate.gateType),
                                     std::to_string(status), joined, stationText, address, notes.empty() ? "" : notes.front(),
                                     outcome != nullptr ? std::to_string(outcome->attempts) : "",
                                     outcome != nullptr ? DoubleText(RoundedMs(outcome->responseMs)) : ""})
                                .c_str());
        break;
      }
      case OutputFormat::kJson: {
        JsonObject object;
        object.Text("time", UtcTimestamp()).Number("elapsed", elapsed).Integer("round", round).Text("gate", gate.text)
            .Text("type", GateTypeName(gate.gateType)).Integer("status", status);
        // value is null when the read was refused, an array for a block, and a single JSON value
        // otherwise (null when no value came back).
        if (status != 0) object.Null("value");
        else if (gate.count > 0) object.Raw("value", JsonValueArray(values));
        else object.Raw("value", values.empty() ? "null" : JsonValue(values[0]));
        if (station < 0) object.Null("station");
        else object.Integer("station", station).Text("address", address);
        // unit is written only when both a station and the outcome's unit are known.
        if (station >= 0 && unit >= 0) object.Integer("unit", unit);
        if (cause.empty()) object.Null("cause");
        else object.Text("cause", cause);
        if (exception >= 0) object.Integer("exception", exception);
        object.Raw("log", JsonLogArray(lines));
        if (outcome != nullptr) object.Integer("attempts", outcome->attempts).Number("responseMs", RoundedMs(outcome->responseMs));
        std::printf("%s\n", object.str().c_str());
        break;
      }
    }
    // Each row is flushed at once, so a reader on a pipe sees it as soon as the gate is read.
    std::fflush(stdout);
  }

  // Only the table shows unread gates. For every format, RunPoll names them on stderr.
  void NotRead(const HostGate& gate) {
    if (format == OutputFormat::kTable) table.AddRow({gate.text, GateTypeName(gate.gateType), "not read", "", "-", "-"});
  }

  // Renders the round's rows without printing them and starts a fresh table, so the live view can
  // draw the round itself.
  std::string TakeTable() {
    const std::string text = table.Render();
    table = Table({"GATE", "TYPE", "STATUS", "VALUE", "STATION", "RESPONSE"});
    return text;
  }

  // With repeating set, each table is headed by a line such as "-- round 3 at 2.00 s --" and
  // followed by a blank line. A single round prints the bare table.
  void EndRound(int round, double elapsed, bool repeating) {
    if (format != OutputFormat::kTable) return;
    if (repeating) std::printf("-- round %d at %.2f s --\n", round, elapsed);
    std::printf("%s", table.Render().c_str());
    if (repeating) std::printf("\n");
    std::fflush(stdout);
    // The columns are the same as in the field's initialiser, so every round starts with an empty
    // table.
    table = Table({"GATE", "TYPE", "STATUS", "VALUE", "STATION", "RESPONSE"});
  }
};

}  // namespace

int RunPoll(const Words& words) {
  const std::optional<Arguments> read =
      ReadCommandArguments(words, "poll [OPTIONS] GATE...", kDescription, kAllOptions);
  // An empty result from ReadCommandArguments ends the command with status 0 before anything is
  // started.
  if (!read) return kExitOk;
  const Arguments& arguments = *read;
  CommonOptions common = ReadCommonOptions(arguments);
  const auto stationFile = WriteStationFile(arguments, arguments.Positionals(), common);
  if (arguments.Positionals().empty()) throw UsageError("name at least one gate address");
  const int32_t forcedType = ReadForcedGateType(arguments);
  // With a count of 0 (no --count), each gate is read with a single read.
  const int32_t count = static_cast<int32_t>(arguments.GetInteger("count", 0, 1, kMaxBlockLength));
  const bool watch = arguments.Has("watch");
  // --watch implies repeated rounds even without --interval.
  const bool repeating = arguments.Has("interval") || watch;
  // The interval defaults to 1 s under --watch and 0 otherwise. A 0 interval is never used,
  // because without --interval or --watch the loop ends after one round.
  const double interval = arguments.GetSeconds("interval", watch ? kWatchInterval : 0, kMinInterval, kMaxSeconds);
  if (watch && (arguments.Has("csv") || arguments.Has("json"))) throw UsageError("--watch shows a table: not with --csv or --json");
  // --repeat defaults to 0 (no limit) when repeating and to 1 otherwise, which is what makes a
  // plain poll a single round.
  const long repeat = arguments.GetInteger("repeat", repeating ? 0 : 1, 1, 1000000000L);
  const double duration = arguments.GetSeconds("duration", 0, 0, kMaxSeconds);
  // Both options only bound repeated rounds, so they are refused without --interval or --watch.
  if (!repeating && (arguments.Has("repeat") || arguments.Has("duration"))) {
    throw UsageError("--repeat and --duration need --interval");
  }
  std::vector<SwitchEvent> switches;
  for (const std::string& text : arguments.All("switch")) {
    switches.push_back(ReadSwitchEvent(text));
    // A switch at time 0 is accepted without --interval, because it fires at the start of the
    // single round.
    if (!repeating && switches.back().atSeconds > 0) throw UsageError("a switch at a later time needs --interval");
  }
  // Aggregate initialisation sets only the output format. The other fields keep their defaults
  // until set below.
  Printer printer{ReadOutputFormat(arguments)};
  printer.hex = arguments.Has("hex");

  StartLogging(common.verbosity);
  // Before the driver starts its threads, so that they leave Ctrl-C alone.
  platform::CatchInterrupts();
  DriverHost host(common);
  std::string reason;
  // If the host cannot be opened, the command ends with the unavailable status and no gate is
  // parsed.
  if (!host.Open(reason)) {
    PrintError(reason);
    return kExitUnavailable;
  }
  if (!host.configurationWarning().empty()) PrintError(host.configurationWarning());
  WarnOfShortTimeout(common);
  // The address base and the long addressing mode are known only once the host is open. They shape
  // the "[address]" of each block element.
  printer.base = host.base();
  printer.longAddressing = host.longAddressing();
  // The status from starting the driver counts toward the exit status like any read.
  int exit = WorseExit(kExitOk, host.Start());
  // Every gate is parsed once, as a host does when it loads its gates; a
  // refused one is shown in its place in the first round and not read.
  std::vector<HostGate> gates;
  // The CSV header is printed before gates are parsed, because a refused gate is printed as a row
  // in the first round. Other formats print nothing here.
  printer.Header();
  for (const std::string& text : arguments.Positionals()) {
    std::string address;
    int32_t gateType = forcedType;
    // A gate's text can carry its own type, which SplitTypedGate puts in place of forcedType.
    SplitTypedGate(text, forcedType, address, gateType);
    gates.push_back(host.MakeGate(address, gateType, count));
    // A gate refused when parsed raises the exit status to at least 1, and it is never read in any
    // round.
    if (gates.back().parseStatus != 0) exit = WorseExit(exit, 1);
  }

  TimingSummary timing;
  std::unique_ptr<LiveView> view;
  // The live view is built over the host and the gate list. The terminal flag chooses between an
  // in-place redraw and plain frames.
  if (watch) view = std::make_unique<LiveView>(host, gates, platform::StandardOutputIsTerminal());
  const uint64_t start = platform::MonotonicMilliseconds();
  auto elapsed = [&] { return static_cast<double>(platform::MonotonicMilliseconds() - start) / 1000.0; };
  double due = 0;  // seconds from the start at which the current round was due
  // The loop stops only on Ctrl-C or through one of the breaks below.
  for (int round = 1; !platform::Interrupted(); ++round) {
    const double roundStart = elapsed();
    // An event fires at the start of the first round that begins at or after its time. For
    // example, with --interval 1 and "@2.5", rounds start near 0, 1, 2 and 3 s, so the event fires
    // at round 4.
    for (SwitchEvent& event : switches) {
      if (event.done || elapsed() < event.atSeconds) continue;
      event.done = true;
      // A switch gate that does not take its value counts as a refusal (1), and the later reads
      // still go ahead.
      if (!host.SetSwitch(event.plc, event.value, kSwitchWaitMs)) {
        PrintError("the switch gate of PLC " + std::to_string(event.plc) + " did not take the value");
        exit = WorseExit(exit, 1);
      }
    }
    // failed collects the gates whose read ended in a communication failure (status 2).
    // RecoverEach warm starts their stations before the next round.
    std::vector<const HostGate*> failed;
    std::vector<const HostGate*> unread;
    for (HostGate& gate : gates) {
      // Ctrl-C stops after the call in progress; a second one ends at once.
      if (platform::Interrupted()) {
        unread.push_back(&gate);
        continue;
      }
      // A gate refused at parse time is shown in the first round only, then skipped silently.
      if (gate.parseStatus != 0) {
        if (round == 1) {
          printer.Row(round, elapsed(), gate, gate.parseStatus, {}, -1, "", CallNotes(gate.parseLines, 0), gate.parseLines, "");
        }
        continue;
      }
      const CallOutcome outcome = host.Read(gate);
      // The read's status (0, 1 or 2) is used directly as an exit status, and WorseExit keeps the
      // worst seen over all rounds.
      exit = WorseExit(exit, outcome.status);
      std::vector<std::string> notes;
      if (!outcome.cause.empty()) notes.push_back("cause: " + outcome.cause);
      // A note on a failover is added only when the read succeeded.
      if (outcome.status == 0 && outcome.failover) notes.push_back(FailoverNote(outcome, "answered"));
      if (outcome.status != 0) {
        for (const std::string& note : CallNotes(outcome.lines, 0)) notes.push_back(note);
      }
      printer.Row(round, elapsed(), gate, outcome.status, outcome.values, outcome.station, outcome.address, notes,
                  ShownLines(outcome), outcome.cause, &outcome);
      // A read with no attempts adds nothing to the timing summary.
      if (outcome.attempts > 0) {
        timing.Add(gate.text, outcome.station, outcome.address, outcome.responseMs, outcome.attempts, outcome.status == 2);
      }
      if (outcome.status == 2) failed.push_back(&gate);
    }
    // A gate cut off by Ctrl-C is said, not left out as if there were none:
    // in the table in its place, and on stderr whatever the format.
    for (const HostGate* gate : unread) printer.NotRead(*gate);
    // With --watch, the round's table goes to the live view. Otherwise the printer prints it
    // (table format only).
    if (view) view->Show(round, elapsed(), printer.TakeTable());
    else printer.EndRound(round, elapsed(), repeating);
    if (!unread.empty()) {
      std::vector<std::string> names;
      for (const HostGate* gate : unread) names.push_back(gate->text);
      PrintError("interrupted: not read: " + Joined(names, " "));
      // A single read that did not cover every gate is no result to go by.
      if (!repeating) exit = platform::kInterruptedExit;
    }
    // The --repeat limit. Without --interval, its default of 1 ends the loop here after the first
    // round.
    if (repeat > 0 && round >= repeat) break;
    // --duration is checked after a round completes, so a round is never cut short by it.
    if (duration > 0 && elapsed() >= duration) break;
    if (!repeating) break;
    // Warm starts come only between rounds, so a single poll never recovers a station.
    host.RecoverEach(failed);
    // The next round is due one interval after this one was due, or after it
    // started when it started late: a slow round skips the rounds it missed
    // instead of running them back to back (a station that restarts would be
    // warm started again and again within milliseconds).
    due = std::max(due, roundStart) + interval;
    // The wait also ends early on Ctrl-C or when --duration runs out.
    while (!platform::Interrupted() && elapsed() < due && !(duration > 0 && elapsed() >= duration)) {
      platform::SleepMilliseconds(kSleepSliceMs);
    }
    // A duration that ran out during the wait ends the run without another round.
    if (duration > 0 && elapsed() >= duration) break;
  }
  // The driver is ended once, after the last round, including when Ctrl-C stopped the run.
  host.End();
  // After a polling run, what its response times say; on stderr for CSV and
  // JSON, whose lines stay as they are for scripts.
  if (repeating && !timing.empty()) {
    // The summary goes to stdout beside a table, and to stderr when the lines are CSV or JSON.
    std::FILE* out = printer.format == OutputFormat::kTable ? stdout : stderr;
    // Set apart from the last round: a table's rounds end with a blank line, frames and lines do not.
    std::fprintf(out, "%s%s", printer.format == OutputFormat::kTable && !view ? "" : "\n", timing.Render().c_str());
    std::fflush(out);
  }
  // The worst status of every parse, switch and read. For a single round cut short by Ctrl-C, it
  // is the interrupted status instead.
  return exit;
}

}  // namespace toldex::cli
