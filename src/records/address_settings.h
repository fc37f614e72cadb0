// The settings that decide how a gate address is parsed (protocol, base, the
// LONGADDR option and the parity check), as one word of the instance.
//
// A ColdStart that runs again resets these fields and reads the file anew
// while the host's threads may be parsing addresses; a parser that read the
// fields one by one could take the defaults in between, or the base of one
// reading and the protocol of the other, and hand the host a wrong register
// for good. So the parsers never read the fields: the reader of the file packs
// them into one word once it has read the whole file, and a parser loads that
// word once per address. It sees one complete reading, the old or the new.
#pragma once

#include <cstdint>

#include "records/instance.h"

namespace toldex {

struct AddressSettings {
  char protocol;  // 'M' Modbus, 'J' J-BUS
  char base;      // 'D', 'H' or 'L'
  uint16_t options;
  int32_t parityAddrChecking;
};

// Packs the instance's own protocol, base, options and parity check into its
// published word.
void PublishAddressSettings(InstanceRecord& instance);
// The settings of the last publication.
AddressSettings LoadAddressSettings(const InstanceRecord& instance);

}  // namespace toldex
