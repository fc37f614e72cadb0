/*
 * Turns --station and its setting options into an initialisation file for the driver.
 * WriteStationFile refuses settings given without --station and --station given with --dir. It
 * then builds the BUS= and other setting lines through SettingLines, and adds one station line for
 * each --station. A --station given without a number gets one line for each station the gate
 * addresses reach, found by NamedStations with those same settings. The text goes into a new
 * temporary folder and CommonOptions::folder is pointed at it, so the call must come before the
 * driver starts, and the returned folder must outlive the driver's use of it.
 */
#include "command_station.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <set>

#include "config_lint.h"
#include "core_access.h"
#include "gate.h"
#include "station_text.h"

namespace toldex::cli {
namespace {

// The stations the gates reach, by the driver's own parser on its defaults
// (the base of the file written here).
std::set<long> NamedStations(const std::vector<std::string>& gates, int32_t driverNumber,
                             const std::vector<std::string>& settings) {
  ScratchInstance instance;
  std::set<long> stations;
  QuietEcho quiet;
  // The gates are read in the base and numbering the settings give.
  const TempFolder empty("toldex-settings-");
  ReadInitialisationFileWith(instance, empty.path(), driverNumber, settings);
  for (const std::string& typed : gates) {
    std::string text;
    int32_t gateType = -1;
    // A -1 forced type leaves gateType at -1 unless the typed text carries its own type.
    SplitTypedGate(typed, -1, text, gateType);
    GateAddress gate{};
    // The pointer goes into `text`, which lives to the end of this loop pass, past the parse
    // below.
    gate.address = text.c_str();
    // Without a type in the text, the type follows from the address and the base the settings gave
    // the scratch instance.
    gate.gateType = gateType >= 0 ? gateType : DefaultGateType(text, instance.record().base);
    gate.memoryType = -1;
    gate.bitNumber = -1;
    // A gate that fails to parse adds nothing and no message. The set keeps each station once,
    // however many gates name it.
    if (ParseWithCore(instance, driverNumber, gate, false) == 0) {
      stations.insert(ReducedNumber(gate.plcNumber, gate.memoryType));
    }
  }
  return stations;
}

// The lines of the initialisation file that the settings on the command
// line stand for.
std::vector<std::string> SettingLines(const Arguments& arguments) {
  std::vector<std::string> lines;
  // D is the default base. The value is upper-cased, so "--base h" is taken as H, while the error
  // message quotes the text as typed.
  std::string base = "D";
  if (arguments.Has("base")) {
    base = arguments.Get("base");
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base != "D" && base != "H" && base != "L") {
      throw UsageError("--base takes D (decimal), H (hexadecimal) or L (long decimal), not '" + arguments.Get("base") + "'");
    }
  }
  // Always written, and without blanks, the one form of BUS the driver reads. For example, --jbus
  // --base h gives "BUS=J,H".
  lines.push_back(std::string("BUS=") + (arguments.Has("jbus") ? "J" : "M") + "," + base);
  if (arguments.Has("swap")) lines.push_back("SWAP = YES");
  if (arguments.Has("floatswap")) lines.push_back("FLOATSWAP = YES");
  if (arguments.Has("longaddr")) lines.push_back("LONGADDR = YES");
  if (arguments.Has("no-parity")) lines.push_back("PARITY_ADDR_CHECKING = NO");
  if (arguments.Has("no-frame-check")) lines.push_back("RECEIVED_FRAMES_CHECKING = NO");
  // --line texts come last, after the generated settings, and are not checked here.
  for (const std::string& line : arguments.All("line")) lines.push_back(line);
  return lines;
}

}  // namespace


const OptionSpec kStationLineOption{"line", 'l', "LINE",
                                    "with --station: any initialisation-file line, e.g. --line 'BACKUP_1 = 2' (repeatable)"};

const OptionSpec kStationOption{"station", 0, "[N=]IP[:PORT][,UNIT]",
                                "a station instead of an initialisation file (repeatable); without N= it serves every "
                                "PLC the gates name. toldex writes the file for the driver in a temporary folder (-v says where)"};

std::unique_ptr<TempFolder> WriteStationFile(const Arguments& arguments, const std::vector<std::string>& gates,
                                             CommonOptions& options) {
  if (!arguments.Has("station")) {
    // A setting without a station would be dropped without a word: the file of the folder decides.
    for (const OptionSpec& setting : kStationSettingOptions) {
      if (arguments.Has(setting.name)) throw UsageError(std::string("--") + setting.name + " needs --station");
    }
    return nullptr;
  }
  // Both would name the folder the driver reads, and only one can.
  if (arguments.Has("dir")) throw UsageError("--station and --dir exclude each other");
  const std::vector<std::string> settings = SettingLines(arguments);
  std::string content = "; Written by toldex for --station.\n";
  for (const std::string& line : settings) content += line + "\n";
  for (const std::string& text : arguments.All("station")) {
    // ReadGivenStation may throw UsageError; the folder is created only after every station is
    // read, so a bad value leaves no folder behind.
    const GivenStation station = ReadGivenStation(text);
    if (station.number >= 0) {
      content += StationLine(station.number, station);
      continue;
    }
    // NamedStations runs once for each --station without N=, with the same settings that are
    // written into the file. When no gate parses, that station adds no line.
    for (long number : NamedStations(gates, options.driverNumber, settings)) content += StationLine(number, station);
  }
  auto folder = std::make_unique<TempFolder>("toldex-station-");
  folder->Write(InitFileName(options.driverNumber), content);
  // The driver finds the written file through this folder instead of the current directory.
  options.folder = folder->path();
  if (options.verbosity > 0) {
    PrintError("--station: wrote " + (folder->path() / InitFileName(options.driverNumber)).string() + " for the driver:");
    // With -v the written file is echoed line by line, indented and made printable.
    for (const std::string& line : FileLines(content)) std::fprintf(stderr, "    %s\n", Printable(line).c_str());
  }
  return folder;
}

std::vector<OptionSpec> DriverCommandOptions(std::vector<OptionSpec> own) {
  // The command's own options come first, so they lead its help text.
  own.insert(own.end(), {kTimeoutOption, kTraceOption, kStationOption, kDirOption, kDriverNumberOption,
                         kLibraryOption, kVerboseOption});
  own.insert(own.end(), std::begin(kStationSettingOptions), std::end(kStationSettingOptions));
  own.push_back(kStationLineOption);
  own.push_back(kHelpOption);
  return own;
}

}  // namespace toldex::cli
