// The four tables of a station, each with an entry for every Modbus address:
// bits as one byte each (0 or 1), registers as 16-bit words.
#pragma once

#include <cstdint>
#include <vector>

#include "plcsim/start_pattern.h"

namespace plcsim {

struct RegisterMap {
  std::vector<uint8_t> coils = std::vector<uint8_t>(kAddressCount);
  std::vector<uint8_t> discreteInputs = std::vector<uint8_t>(kAddressCount);
  std::vector<uint16_t> holdingRegisters = std::vector<uint16_t>(kAddressCount);
  std::vector<uint16_t> inputRegisters = std::vector<uint16_t>(kAddressCount);
};

// Every table back to the start pattern of the station with that number.
void FillStartPattern(RegisterMap& map, int stationNumber);

}  // namespace plcsim
