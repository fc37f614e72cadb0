/*
 * Parses a --station argument into a GivenStation and writes the initialisation-file line that
 * gives the driver that station. ReadGivenStation peels the optional parts off in a fixed order:
 * N= from the front, then ,UNIT and :PORT from the back. What remains must be a dotted IPv4
 * address, and every failure throws a UsageError naming the part that is wrong.
 */
#include "station_text.h"

#include "command_line.h"

namespace toldex::cli {
namespace {

constexpr long kLastStation = 255;
constexpr long kLastPort = 65535;
constexpr long kLastUnit = 255;
constexpr long kLastAddressPart = 255;
constexpr int kAddressParts = 4;

[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
  throw UsageError("--station takes [N=]IP[:PORT][,UNIT], not '" + text + "': " + why);
}

// The text is split on dots, and each part must be digits only with a value up to 255, with
// exactly four parts. The loop runs while start is at most the size, so a trailing dot yields an
// empty last part and "1.2.3.4." is refused.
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

}  // namespace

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

std::string StationLine(long number, const GivenStation& station) {
  std::string line = std::to_string(number) + " " + station.ip;
  if (station.port >= 0 || station.unit >= 0) line += " " + std::to_string(station.port >= 0 ? station.port : kModbusPort);
  if (station.unit >= 0) line += "," + std::to_string(station.unit);
  return line + "\n";
}

}  // namespace toldex::cli
