#include "command_station.h"

#include <cstdio>
#include <set>

#include "config_lint.h"
#include "core_access.h"
#include "gate.h"

namespace toldex::cli {
namespace {

constexpr long kLastStation = 255;
constexpr long kLastPort = 65535;
constexpr long kLastUnit = 255;
constexpr long kModbusPort = 502;  // what the driver takes when a line gives no port
constexpr long kLastAddressPart = 255;
constexpr int kAddressParts = 4;

struct GivenStation {
  long number = -1;  // -1: the stations the gates name
  std::string ip;
  long port = -1;    // -1: the driver's default
  long unit = -1;    // -1: the station number
};

[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
  throw UsageError("--station takes [N=]IP[:PORT][,UNIT], not '" + text + "': " + why);
}

bool IsIpv4(const std::string& text) {
  int parts = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    if (dot == std::string::npos) dot = text.size();
    const std::string part = text.substr(start, dot - start);
    long value = 0;
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || !ReadLong(part, value) ||
        value > kLastAddressPart) {
      return false;
    }
    ++parts;
    start = dot + 1;
  }
  return parts == kAddressParts;
}

GivenStation ReadGivenStation(const std::string& text) {
  GivenStation station;
  std::string rest = text;
  if (const auto equals = rest.find('='); equals != std::string::npos) {
    if (!ReadLong(rest.substr(0, equals), station.number) || station.number < 0 || station.number > kLastStation) {
      Refuse(text, "N is a station number from 0 to 255");
    }
    rest = rest.substr(equals + 1);
  }
  if (const auto comma = rest.find(','); comma != std::string::npos) {
    if (!ReadLong(rest.substr(comma + 1), station.unit) || station.unit < 0 || station.unit > kLastUnit) {
      Refuse(text, "UNIT is a unit id from 0 to 255");
    }
    rest.resize(comma);
  }
  if (const auto colon = rest.find(':'); colon != std::string::npos) {
    if (!ReadLong(rest.substr(colon + 1), station.port) || station.port < 1 || station.port > kLastPort) {
      Refuse(text, "PORT is from 1 to 65535");
    }
    rest.resize(colon);
  }
  if (!IsIpv4(rest)) Refuse(text, "IP is an IPv4 address such as 127.0.0.5");
  station.ip = rest;
  return station;
}

// The stations the gates reach, by the driver's own parser on its defaults
// (the base of the file written here).
std::set<long> NamedStations(const std::vector<std::string>& gates, int32_t driverNumber) {
  ScratchInstance instance;
  std::set<long> stations;
  QuietEcho quiet;
  for (const std::string& text : gates) {
    GateAddress gate{};
    gate.address = text.c_str();
    gate.gateType = DefaultGateType(text, instance.record().base);
    gate.memoryType = -1;
    gate.bitNumber = -1;
    if (ParseWithCore(instance, driverNumber, gate, false) == 0) {
      stations.insert(ReducedNumber(gate.plcNumber, gate.memoryType));
    }
  }
  return stations;
}

std::string StationLine(long number, const GivenStation& station) {
  std::string line = std::to_string(number) + " " + station.ip;
  if (station.port >= 0 || station.unit >= 0) line += " " + std::to_string(station.port >= 0 ? station.port : kModbusPort);
  if (station.unit >= 0) line += "," + std::to_string(station.unit);
  return line + "\n";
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
