// A station given on the command line ("[N=]IP[:PORT][,UNIT]") and the
// initialisation-file line that gives the driver the same station.
#pragma once

#include <string>

namespace toldex::cli {

struct GivenStation {
  long number = -1;  // -1: the stations the gates name
  std::string ip;
  long port = -1;    // -1: the driver's default
  long unit = -1;    // -1: the station number
};

// Throws UsageError, naming what is wrong, for anything but a station.
GivenStation ReadGivenStation(const std::string& text);

// "N IP [PORT[,UNIT]]\n": the line the driver reads as the station given.
std::string StationLine(long number, const GivenStation& station);

// What the driver takes when a line gives no port.
constexpr long kModbusPort = 502;

}  // namespace toldex::cli
