// toldex address: a conventional reference from a PLC's register map
// ("40010", "4x00010") as the driver's gate address, and a gate address as
// its reference, by the driver's own parser and the folder's configuration.
#include <cstdio>

#include "commands.h"
#include "common_options.h"
#include "core_access.h"
#include "exit_codes.h"
#include "gate.h"
#include "reference.h"
#include "report.h"

namespace toldex::cli {
namespace {

// The range accepted for --plc.
constexpr long kFirstPlc = 1;
constexpr long kLastPlc = 64;
constexpr int32_t kNoMemoryType = -1;

const std::vector<OptionSpec> kOptions = {
    {"plc", 'p', "N", "the PLC of the gate address made from a reference (default 1)"},
    {"line", 'l', "LINE", "an initialisation-file line read after the file's own, e.g. --line BUS=J,D (repeatable)"},
    kDirOption,
    kDriverNumberOption,
    kHelpOption,
};

const char kDescription[] =
    "Turns a conventional reference of a PLC's register map into the gate address that reads it,\n"
    "and a gate address into its reference: 0xxxx coils, 1xxxx discrete inputs, 3xxxx input\n"
    "registers, 4xxxx holding registers, counted from 1 (\"40010\", \"400010\" and \"4x00010\" are\n"
    "holding register 10, address 9 from 0). The gate address follows the base and numbering of\n"
    "the initialisation file in the folder (Modbus counts from 1, J-BUS from 0), and the driver's\n"
    "own parser checks it. Exit status 0, or 1 when the driver refuses an address.\n"
    "\nExamples:\n"
    "  toldex address 40010\n"
    "  toldex address --plc 3 30001 4x00100\n"
    "  toldex address 0140010";

// The status starts at 1, so a default Parsed, used when a reference has no gate, counts as
// refused.
struct Parsed {
  int32_t status = 1;
  GateAddress fields{};
};

Parsed ParseGate(ScratchInstance& instance, int32_t driverNumber, const std::string& text) {
  Parsed parsed;
  // The address points into text only while the parse runs. It is cleared afterwards so that the
  // returned fields hold no pointer into the caller's string.
  parsed.fields.address = text.c_str();
  parsed.fields.gateType = DefaultGateType(text, instance.record().base);
  // memoryType and bitNumber start at −1 before the parse; MemoryTypeName later shows whatever
  // memory type the parse leaves.
  parsed.fields.memoryType = kNoMemoryType;
  parsed.fields.bitNumber = -1;
  QuietEcho quiet;
  parsed.status = ParseWithCore(instance, driverNumber, parsed.fields, false);
  parsed.fields.address = nullptr;
  return parsed;
}

}  // namespace

int RunAddress(const Words& words) {
  const std::optional<Arguments> read =
      ReadCommandArguments(words, "address [OPTIONS] REFERENCE|GATE...", kDescription, kOptions);
  if (!read) return kExitOk;
  const Arguments& arguments = *read;
  const CommonOptions common = ReadCommonOptions(arguments);
  // At least one reference or gate address is required.
  if (arguments.Positionals().empty()) throw UsageError("name at least one reference or gate address");
  // --plc defaults to 1 and must lie between 1 and 64.
  const int plc = static_cast<int>(arguments.GetInteger("plc", 1, kFirstPlc, kLastPlc));
  StartLogging(0);
  ScratchInstance instance;
  ReadInitialisationFileWith(instance, common.folder, common.driverNumber, arguments.All("line"));
  const InstanceRecord& record = instance.record();
  const bool longAddressing = (record.options & kOptionLongAddr) != 0;
  std::printf("Configuration: %s, %s base (%s)\n", ProtocolName(record.protocol), BaseName(record.base),
              record.protocol == 'J' ? "addresses count from 0" : "addresses count from 1");
  Table table({"GIVEN", "REFERENCE", "MEMORY", "FROM 0", "GATE"});
  int exit = kExitOk;
  for (const std::string& text : arguments.Positionals()) {
    Reference reference;
    std::string gate;
    // A word that reads as a reference becomes a gate address for the chosen PLC; any other word
    // is taken as a gate address as it is. An empty result means the reference has no gate in this
    // base.
    if (ReadReference(text, reference)) {
      gate = GateOfReference(reference, plc, record.base, record.protocol);
    } else {
      gate = text;
    }
    const Parsed parsed = gate.empty() ? Parsed{} : ParseGate(instance, common.driverNumber, gate);
    Reference shown;
    // A row is refused when the driver rejects the address or no reference maps back from its
    // fields.
    if (parsed.status != 0 || !ReferenceOfGate(parsed.fields, longAddressing, shown)) {
      table.AddRow({text, "-", "-", "-", gate.empty() ? "none in this base" : gate + " (refused)"});
      // One refusal sets the exit status, but the remaining words are still shown.
      exit = kExitRefused;
      continue;
    }
    // The FROM 0 column is the reference number minus 1, so 40010 shows 9.
    table.AddRow({text, ReferenceText(shown), MemoryTypeName(parsed.fields.memoryType),
                  std::to_string(shown.number - 1), gate});
  }
  std::printf("%s", table.Render().c_str());
  return exit;
}

}  // namespace toldex::cli
