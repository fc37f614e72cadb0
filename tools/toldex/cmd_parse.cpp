// toldex parse: how the driver's address operations take each gate address,
// with the driver's own log lines; no station is connected.
#include <cstdio>
#include <iterator>

#include "printable.h"
#include "command_station.h"
#include "commands.h"
#include "common_options.h"
#include "core_access.h"
#include "driver_words.h"
#include "exit_codes.h"
#include "gate.h"
#include "reference.h"
#include "report.h"

namespace toldex::cli {
namespace {

// --block defaults to 0, which means a single gate. Any value from 1 to 100000 switches to the
// block parser.
constexpr long kMaxBlockLength = 100000;
// Set before parsing. It stays -1 when the parser gives no memory type, and the table then shows
// "-".
constexpr int32_t kNoMemoryType = -1;
// Treated like -1 in the table: the BIT column shows "-" for either value.
constexpr int32_t kSwitchBitNumber = 255;

const std::vector<OptionSpec> kOptions = {
    {"type", 'T', "TYPE", "gate type for every gate: u16 i16 w16 float i32 u32 digital, or 0-6 (default: from the memory type)"},
    {"block", 'n', "N", "parse as a block of N elements (BlockAddressParser), as poll --count N reads it"},
    {"line", 'l', "LINE", "an initialisation-file line read after the file's own, e.g. --line BUS=J,H (repeatable)"},
    {"csv", 0, nullptr, "print CSV lines"},
    {"json", 0, nullptr, "print one JSON object per gate"},
    kStationOption,
    kDirOption,
    kDriverNumberOption,
    kVerboseOption,
    kHelpOption,
};

// Every option: the command's own and the settings that go with --station.
const std::vector<OptionSpec> kAllOptions = [] {  // after kOptions, above; the settings are constants
  std::vector<OptionSpec> all = kOptions;
  all.insert(all.end() - 1, std::begin(kStationSettingOptions), std::end(kStationSettingOptions));
  return all;
}();

const char kDescription[] =
    "Runs the driver's own address operations (SingleAddressParser, or BlockAddressParser\n"
    "with --block) on each gate address, with the address base, protocol and options of the\n"
    "initialisation file in the folder, and shows the parsed address: PLC or station,\n"
    "memory type, register (0-based), bit, width, and the Modbus request a read sends:\n"
    "function code, first 0-based address, quantity. A refused address is shown with the driver's log lines that say why.\n"
    "Nothing is connected. Exit status 0 when every address is accepted, 1 otherwise.\n"
    "\nExamples:\n"
    "  toldex parse 0140010 0170001 '$NUMCOMMS:01' 07BACKUP\n"
    "  toldex parse --line BUS=M,H 1A3FFFF\n"
    "  toldex parse --block 125 0140001";

struct ParsedGate {
  std::string text;
  int32_t gateType;
  int32_t status;
  GateAddress fields;
  std::vector<LogEntry> lines;
};

std::string Cell(int32_t value) { return std::to_string(value); }

// A false result means the gate sends no Modbus read, as for diagnostic and switch gates, which
// the driver answers from memory.
std::string RequestText(const ParsedGate& gate, int32_t blockLength, bool longAddressing) {
  ReadRequest request{};
  if (!ReadRequestOf(gate.fields, blockLength, longAddressing, request)) return "none (from memory)";
  return "fc " + Cell(request.functionCode) + ", start " + Cell(request.start) + ", qty " + Cell(request.quantity);
}

// "40010 (4x00010)": how a PLC's register map names the first register or
// bit the gate reads.
std::string ReferenceCell(const GateAddress& fields, bool longAddressing) {
  Reference reference;
  return ReferenceOfGate(fields, longAddressing, reference) ? ReferenceText(reference) : "-";
}

// Each driver log line is followed, when WhatToChange finds one, by a plain suggestion under
// kWhatToChangePrefix.
std::vector<std::string> Notes(const ParsedGate& gate) {
  std::vector<std::string> notes;
  for (const LogEntry& entry : gate.lines) {
    notes.push_back(FormatLogEntry(entry));
    const std::string plain = WhatToChange(entry.text);
    if (!plain.empty()) notes.push_back(kWhatToChangePrefix + plain);
  }
  return notes;
}

}  // namespace

int RunParse(const Words& words) {
  const std::optional<Arguments> read =
      ReadCommandArguments(words, "parse [OPTIONS] GATE...", kDescription, kAllOptions);
  if (!read) return kExitOk;
  const Arguments& arguments = *read;
  CommonOptions common = ReadCommonOptions(arguments);
  // The station file is prepared before the gate-count check, and with the same positionals.
  const auto stationFile = WriteStationFile(arguments, arguments.Positionals(), common);
  if (arguments.Positionals().empty()) throw UsageError("name at least one gate address");
  const int32_t forcedType = ReadForcedGateType(arguments);
  const int32_t blockLength = static_cast<int32_t>(arguments.GetInteger("block", 0, 1, kMaxBlockLength));
  const OutputFormat format = ReadOutputFormat(arguments);

  StartLogging(common.verbosity);
  ScratchInstance instance;
  // The --line values are read after the file's own lines. "--line BUS=M,H", for example, can set
  // the address base for this run only.
  const InitFileResult config =
      ReadInitialisationFileWith(instance, common.folder, common.driverNumber, arguments.All("line"));
  const InstanceRecord& record = instance.record();
  // LONGADDR changes both the read request and the register-map reference shown for 32-bit gates.
  const bool longAddressing = (record.options & kOptionLongAddr) != 0;

  std::vector<ParsedGate> gates;
  int exit = kExitOk;
  for (const std::string& text : arguments.Positionals()) {
    std::string address;
    int32_t gateType = forcedType;
    // A gate can carry its own type in its text. When neither that nor --type gives one,
    // DefaultGateType picks a type from the address and the address base.
    SplitTypedGate(text, forcedType, address, gateType);
    ParsedGate gate{address, gateType >= 0 ? gateType : DefaultGateType(address, record.base), 0, GateAddress{}, {}};
    gate.fields.address = gate.text.c_str();
    gate.fields.gateType = gate.gateType;
    gate.fields.blockLength = blockLength;
    // These sentinels are set before the parse, so a field the parser leaves alone shows as "-",
    // not as a stale value.
    gate.fields.memoryType = kNoMemoryType;
    gate.fields.bitNumber = -1;
    // The mark and SinceOnThisThread keep only the log lines this parse wrote on this thread, so
    // each gate lists its own reasons.
    const uint64_t mark = HostLog::Instance().Mark();
    gate.status = ParseWithCore(instance, common.driverNumber, gate.fields, blockLength > 0);
    gate.lines = HostLog::Instance().SinceOnThisThread(mark);
    // One refused gate is enough to make the exit status 1. The remaining gates are still parsed
    // and shown.
    exit = WorseExit(exit, gate.status == 0 ? 0 : 1);
    gates.push_back(std::move(gate));
  }

  if (format == OutputFormat::kTable) {
    std::printf("Configuration: %s, %s base, LONGADDR %s, parity checking %s (%s)\n",
                ProtocolName(record.protocol), BaseName(record.base), longAddressing ? "YES" : "NO",
                record.parityAddrChecking != 0 ? "YES" : "NO",
                config.fileRead.empty() ? "no initialisation file: defaults" : Printable(config.fileRead).c_str());
    Table table({"GATE", "TYPE", "RESULT", "KIND", "PLC/STATION", "MEMORY", "REGISTER", "BIT", "WIDTH", "READ REQUEST",
                 "REFERENCE"});
    for (const ParsedGate& gate : gates) {
      if (gate.status != 0) {
        table.AddRow({gate.text, GateTypeName(gate.gateType), "refused"}, Notes(gate));
        continue;
      }
      const GateAddress& f = gate.fields;
      const GateKind kind = KindOf(f.plcNumber, f.memoryType);
      // A gate without a bit shows "-" in the BIT column rather than -1 or 255.
      const bool noBit = f.bitNumber == -1 || f.bitNumber == kSwitchBitNumber;
      // Diagnostic and switch gates are answered from memory, so their register and width columns
      // show "-".
      const bool fromMemory = kind == GateKind::kDiagnostic || kind == GateKind::kSwitch;
      table.AddRow({gate.text, GateTypeName(gate.gateType), "accepted", KindName(kind),
                    Cell(ReducedNumber(f.plcNumber, f.memoryType)),
                    f.memoryType == kNoMemoryType ? "-" : Cell(f.memoryType) + " " + MemoryTypeName(f.memoryType),
                    fromMemory ? "-" : Cell(f.registerAddress), noBit ? "-" : Cell(f.bitNumber),
                    fromMemory ? "-" : Cell(f.bitWidth), RequestText(gate, blockLength, longAddressing),
                    ReferenceCell(f, longAddressing)},
                   Notes(gate));
    }
    std::printf("%s", table.Render().c_str());
  } else if (format == OutputFormat::kCsv) {
    std::printf("%s\n", CsvLine({"gate", "type", "status", "kind", "plcNumber", "memoryType", "registerAddress",
                                 "bitNumber", "bitWidth", "functionCode", "start", "quantity", "log"})
                            .c_str());
    for (const ParsedGate& gate : gates) {
      std::string log;
      for (const LogEntry& entry : gate.lines) log += (log.empty() ? "" : " | ") + FormatLogEntry(entry);
      const GateAddress& f = gate.fields;
      if (gate.status != 0) {
        // A refused gate keeps its status number and log, and every address field is left empty.
        std::printf("%s\n", CsvLine({gate.text, GateTypeName(gate.gateType), Cell(gate.status), "", "", "", "", "", "",
                                     "", "", "", log})
                                .c_str());
        continue;
      }
      ReadRequest request{};
      // When no request is sent, the three request cells stay empty instead of holding zeros.
      const bool sent = ReadRequestOf(f, blockLength, longAddressing, request);
      std::printf("%s\n", CsvLine({gate.text, GateTypeName(gate.gateType), "0", KindName(KindOf(f.plcNumber, f.memoryType)),
                                   Cell(f.plcNumber), Cell(f.memoryType), Cell(f.registerAddress), Cell(f.bitNumber),
                                   Cell(f.bitWidth), sent ? Cell(request.functionCode) : "", sent ? Cell(request.start) : "",
                                   sent ? Cell(request.quantity) : "", log})
                              .c_str());
    }
  } else {
    for (const ParsedGate& gate : gates) {
      JsonObject object;
      object.Text("gate", gate.text).Text("type", GateTypeName(gate.gateType)).Integer("gateType", gate.gateType);
      // "block" appears only with --block, so a single-gate object has no such field.
      if (blockLength > 0) object.Integer("block", blockLength);
      object.Integer("status", gate.status).Boolean("accepted", gate.status == 0);
      if (gate.status == 0) {
        const GateAddress& f = gate.fields;
        const GateKind kind = KindOf(f.plcNumber, f.memoryType);
        object.Text("kind", KindName(kind))
            .Integer("number", ReducedNumber(f.plcNumber, f.memoryType))
            .Integer("plcNumber", f.plcNumber)
            .Integer("memoryType", f.memoryType)
            .Text("memory", f.memoryType == kNoMemoryType ? "" : MemoryTypeName(f.memoryType))
            .Integer("registerAddress", f.registerAddress)
            .Integer("bitNumber", f.bitNumber)
            .Integer("bitWidth", f.bitWidth);
        ReadRequest request{};
        if (ReadRequestOf(f, blockLength, longAddressing, request)) {
          object.Raw("readRequest", JsonObject()
                                        .Integer("functionCode", request.functionCode)
                                        .Integer("start", request.start)
                                        .Integer("quantity", request.quantity)
                                        .str());
        } else {
          object.Null("readRequest");
        }
        Reference reference;
        if (ReferenceOfGate(f, longAddressing, reference)) {
          // Only the first word of the reference is kept. For example, "40010 (4x00010)" becomes
          // "40010".
          object.Text("reference", ReferenceText(reference).substr(0, ReferenceText(reference).find(' ')));
        } else {
          object.Null("reference");
        }
      }
      // The log array is written for accepted gates too, since an accepted gate may still have log
      // lines.
      object.Raw("log", JsonLogArray(gate.lines));
      std::printf("%s\n", object.str().c_str());
    }
  }
  return exit;
}

}  // namespace toldex::cli
