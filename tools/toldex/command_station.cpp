#include "command_station.h"

#include <cstdio>
#include <set>

#include "config_lint.h"
#include "core_access.h"
#include "gate.h"
#include "station_text.h"

namespace toldex::cli {
namespace {

// The stations the gates reach, by the driver's own parser on its defaults
// (the base of the file written here).
std::set<long> NamedStations(const std::vector<std::string>& gates, int32_t driverNumber) {
  ScratchInstance instance;
  std::set<long> stations;
  QuietEcho quiet;
  for (const std::string& typed : gates) {
    std::string text;
    int32_t gateType = -1;
    SplitTypedGate(typed, -1, text, gateType);
    GateAddress gate{};
    gate.address = text.c_str();
    gate.gateType = gateType >= 0 ? gateType : DefaultGateType(text, instance.record().base);
    gate.memoryType = -1;
    gate.bitNumber = -1;
    if (ParseWithCore(instance, driverNumber, gate, false) == 0) {
      stations.insert(ReducedNumber(gate.plcNumber, gate.memoryType));
    }
  }
  return stations;
}

}  // namespace

const OptionSpec kStationOption{"station", 0, "[N=]IP[:PORT][,UNIT]",
                                "a station instead of an initialisation file (repeatable); without N= it serves every "
                                "PLC the gates name. toldex writes the file for the driver in a temporary folder (-v says where)"};

std::unique_ptr<TempFolder> WriteStationFile(const Arguments& arguments, const std::vector<std::string>& gates,
                                             CommonOptions& options) {
  if (!arguments.Has("station")) return nullptr;
  if (arguments.Has("dir")) throw UsageError("--station and --dir exclude each other");
  std::string content = "; Written by toldex for --station.\nBUS=M,D\n";
  for (const std::string& text : arguments.All("station")) {
    const GivenStation station = ReadGivenStation(text);
    if (station.number >= 0) {
      content += StationLine(station.number, station);
      continue;
    }
    for (long number : NamedStations(gates, options.driverNumber)) content += StationLine(number, station);
  }
  auto folder = std::make_unique<TempFolder>("toldex-station-");
  folder->Write(InitFileName(options.driverNumber), content);
  options.folder = folder->path();
  if (options.verbosity > 0) {
    PrintError("--station: wrote " + (folder->path() / InitFileName(options.driverNumber)).string() + " for the driver:");
    for (const std::string& line : FileLines(content)) std::fprintf(stderr, "    %s\n", Printable(line).c_str());
  }
  return folder;
}

}  // namespace toldex::cli
