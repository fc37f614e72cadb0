// toldex write: writes one gate (or a block) through the driver and reads it back.
#include <cmath>
#include <cstdio>
#include <iterator>

#include "printable.h"
#include "command_station.h"
#include "commands.h"
#include "common_options.h"
#include "driver_host.h"
#include "exit_codes.h"
#include "report.h"

namespace toldex::cli {
namespace {

const std::vector<OptionSpec> kOptions = {
    {"type", 'T', "TYPE", "gate type: u16 i16 w16 float i32 u32 digital, or 0-6 (default: from the memory type)"},
    {"block", 0, nullptr, "write the values as a block (BlockWrite), also a single one"},
    {"no-read-back", 0, nullptr, "do not read the gate back"},
    {"json", 0, nullptr, "print one JSON object"},
};

// Every option: the command's own and those of every command that starts the driver.
const std::vector<OptionSpec> kAllOptions = DriverCommandOptions(kOptions);

const char kDescription[] =
    "Starts the driver as a host does, parses the gate, writes the value with SingleWrite\n"
    "(several values, or --block: BlockWrite of that many elements) and reads the gate back.\n"
    "Digital values are 0/1 (on/off); 16- and 32-bit values are decimal or 0x hexadecimal;\n"
    "floats are decimal. Bit and byte gates are written by the driver as a read of the\n"
    "register and a write of it with the bit or byte changed. \"$ST_ONLINE:nn\" sets a\n"
    "station's online flag; the driver refuses writes to inputs and counters, and ignores\n"
    "writes to switch gates (a switch comes from the host: see poll --switch).\n"
    "Every value is checked against the gate before anything is sent (exit status 64 when\n"
    "it does not fit). Exit status: 0 written and read back as written, 1 refused or read\n"
    "back different, 2 communication failure.\n"
    "\nExamples:\n"
    "  toldex write 0140010 1234\n"
    "  toldex write 0170001 3.25\n"
    "  toldex write 01400013 1\n"
    "  toldex write 0140001 10 20 30";

}  // namespace

int RunWrite(const Words& words) {
  const std::optional<Arguments> read =
      ReadCommandArguments(words, "write [OPTIONS] GATE VALUE [VALUE...]", kDescription, kAllOptions);
  if (!read) return kExitOk;
  const Arguments& arguments = *read;
  CommonOptions common = ReadCommonOptions(arguments);
  // Only the first positional, the gate, is passed on, and an empty list when there is none; this
  // runs before the two-positional check below, so the empty case must not step past the end of
  // the vector.
  const auto stationFile = WriteStationFile(arguments, std::vector<std::string>(arguments.Positionals().begin(), arguments.Positionals().begin() + (arguments.Positionals().empty() ? 0 : 1)), common);
  const auto& positionals = arguments.Positionals();
  // Everything after the gate becomes a value, so "toldex write 0140001 10 20 30" gives three
  // values and a bare gate is refused as a usage error.
  if (positionals.size() < 2) throw UsageError("name a gate and the value to write");
  const int32_t forcedType = ReadForcedGateType(arguments);
  const std::vector<std::string> values(positionals.begin() + 1, positionals.end());
  // A second value forces block mode even without --block, so "0140001 10 20 30" is a BlockWrite
  // of three elements; --block with one value makes a one-element block.
  const bool block = arguments.Has("block") || values.size() > 1;
  const bool json = arguments.Has("json");

  StartLogging(common.verbosity);
  DriverHost host(common);
  std::string reason;
  if (!host.Open(reason)) {
    PrintError(reason);
    return kExitUnavailable;
  }
  if (!host.configurationWarning().empty()) PrintError(host.configurationWarning());
  WarnOfShortTimeout(common);
  host.Start();
  std::string address;
  int32_t gateType = forcedType;
  // gateType starts as the --type choice and is handed to SplitTypedGate with the gate text, which
  // fills address and gateType for MakeGate.
  SplitTypedGate(positionals[0], forcedType, address, gateType);
  // The element count is the number of values in block mode and 0 for a single write, so the
  // example above asks for a gate of 3 elements.
  HostGate gate = host.MakeGate(address, gateType, block ? static_cast<int32_t>(values.size()) : 0);
  if (gate.parseStatus != 0) {
    if (json) {
      std::printf("%s\n", JsonObject().Text("gate", gate.text).Text("type", GateTypeName(gate.gateType))
                              .Text("phase", "parse").Integer("status", gate.parseStatus).str().c_str());
    } else {
      std::printf("%s: the driver refused the address\n", Printable(gate.text).c_str());
    }
    // The driver's parse notes go to stderr in JSON mode, so stdout still holds just one JSON
    // object.
    for (const std::string& note : CallNotes(gate.parseLines, 0)) std::fprintf(json ? stderr : stdout, "    %s\n", Printable(note).c_str());
    return kExitRefused;
  }
  CallOutcome written;
  // A false return from Write is raised as a usage error carrying the host's reason, before any
  // exit status is folded.
  if (!host.Write(gate, values, written, reason)) throw UsageError(reason);
  // Exit statuses are folded with WorseExit, so a later read failure or mismatch can only make the
  // result worse, never hide a write failure.
  int exit = WorseExit(kExitOk, written.status);
  CallOutcome readBack;
  // A refused or failed write is never read back, and readBack then stays default-constructed for
  // the JSON and table code below.
  const bool reading = written.status == 0 && !arguments.Has("no-read-back");
  if (reading) {
    readBack = host.Read(gate);
    exit = WorseExit(exit, readBack.status);
  }
  host.End();
  // A value that did not stay as written is no success, whatever the driver answered.
  const bool differs = reading && readBack.status == 0 && readBack.values != written.values;
  if (differs) exit = WorseExit(exit, 1);
  // Wrote "10 20" and read "10 21" gives "read back 10 21, not the 10 20 written".
  const std::string differenceNote =
      differs ? "read back " + Joined(readBack.values, " ") + ", not the " + Joined(written.values, " ") + " written" : "";

  if (json) {
    JsonObject object;
    object.Text("gate", gate.text).Text("type", GateTypeName(gate.gateType))
        // What was sent, in the form a read shows it: a number in JSON's own
        // form whatever way it was typed ("+5", "010", ".5").
        .Raw("written", block ? JsonValueArray(written.values) : JsonValue(written.values.at(0)))
        .Integer("status", written.status);
    // A negative station means the write reached no station, so station is null and address and
    // unit are left out.
    if (written.station < 0) object.Null("station");
    else object.Integer("station", written.station).Text("address", written.address);
    if (written.station >= 0 && written.unit >= 0) object.Integer("unit", written.unit);
    object.Boolean("failover", written.failover);
    if (reading) {
      object.Integer("readStatus", readBack.status);
      if (readBack.status != 0) object.Null("readBack");
      else object.Raw("readBack", block ? JsonValueArray(readBack.values) : JsonValue(readBack.values[0]));
      if (readBack.status == 0) object.Boolean("readBackMatches", !differs);
    }
    // The write's cause and exception win over the read's; an exception below zero counts as none.
    const std::string cause = !written.cause.empty() ? written.cause : readBack.cause;
    if (cause.empty()) object.Null("cause");
    else object.Text("cause", cause);
    const int exception = written.exception >= 0 ? written.exception : readBack.exception;
    if (exception >= 0) object.Integer("exception", exception);
    // The log lists the write's lines first, then the read-back's.
    std::vector<LogEntry> log = ShownLines(written);
    for (const LogEntry& entry : ShownLines(readBack)) log.push_back(entry);
    object.Raw("log", JsonLogArray(log));
    // Response time is rounded to two decimals: 12.3456 ms becomes 1234.56, rounds to 1235, and is
    // printed as 12.35.
    object.Integer("attempts", written.attempts).Number("responseMs", std::round(written.responseMs * 100.0) / 100.0);
    std::printf("%s\n", object.str().c_str());
    // The mismatch note goes to stderr after the object, so stdout stays valid JSON.
    if (differs) PrintError(differenceNote);
    return exit;
  }
  Table table({"GATE", "TYPE", "WRITTEN", "STATUS", "READ BACK", "STATION", "RESPONSE"});
  // Failure notes at level 0 come only from a failed write or failed read; a successful write
  // contributes its event-level notes below.
  std::vector<std::string> notes = written.status != 0 ? CallNotes(written.lines, 0) : std::vector<std::string>{};
  if (reading && readBack.status != 0) {
    for (const std::string& note : CallNotes(readBack.lines, 0)) notes.push_back(note);
  }
  // A write the driver ignores or answers from memory says so at level 32.
  if (written.status == 0) {
    for (const std::string& note : CallNotes(written.lines, kLevelEvent)) notes.push_back(note);
  }
  // Each insert goes to the front, so the final order is failover note, write cause, read cause,
  // mismatch, then the call notes.
  if (differs) notes.insert(notes.begin(), differenceNote);
  if (!readBack.cause.empty()) notes.insert(notes.begin(), "cause: " + readBack.cause);
  if (!written.cause.empty()) notes.insert(notes.begin(), "cause: " + written.cause);
  if (written.failover && written.status == 0) notes.insert(notes.begin(), FailoverNote(written, "took the value"));
  // WRITTEN shows the values as typed, while JSON shows the driver's written.values.
  table.AddRow({gate.text, GateTypeName(gate.gateType), Joined(values, " "), OutcomeStatusText(written),
                !reading ? "-" : readBack.status == 0 ? Joined(readBack.values, " ") : OutcomeStatusText(readBack),
                written.station < 0 ? "-" : StationCell(written.station, written.address, written.unit),
                ResponseText(written)},
               notes);
  std::printf("%s", table.Render().c_str());
  return exit;
}

}  // namespace toldex::cli
