/*
 * Loops once over every address and sets all four tables from StartBit or StartRegister; only the
 * register tables take the station number. Station::ResetRegisters calls this under its data lock.
 */
#include "plcsim/register_map.h"

namespace plcsim {

void FillStartPattern(RegisterMap& map, int stationNumber) {
  for (uint32_t a = 0; a < kAddressCount; ++a) {
    const auto address = static_cast<uint16_t>(a);
    map.coils[a] = StartBit(Area::kCoils, address) ? 1 : 0;
    map.discreteInputs[a] = StartBit(Area::kDiscreteInputs, address) ? 1 : 0;
    map.holdingRegisters[a] = StartRegister(Area::kHoldingRegisters, address, stationNumber);
    map.inputRegisters[a] = StartRegister(Area::kInputRegisters, address, stationNumber);
  }
}

}  // namespace plcsim
