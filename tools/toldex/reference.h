// Conventional Modbus references, as PLC register maps write them ("40010",
// "4x00010": holding register 10 counting from 1, address 9 from 0), beside
// the driver's gate addresses.
#pragma once

#include <cstdint>
#include <string>

#include "records/host_records.h"

namespace toldex::cli {

struct Reference {
  int table = 0;        // 0 coils, 1 discrete inputs, 3 input registers, 4 holding registers
  int32_t number = 0;   // from 1
};

// "40010" (five digits, up to 9999), "400010" (six digits), "4x00010" or
// "4x10"; false for anything else.
bool ReadReference(const std::string& text, Reference& reference);

// The reference of a parsed gate's first register or bit, from the 0-based
// address the driver sends; false for gates answered from memory.
bool ReferenceOfGate(const GateAddress& parsed, bool longAddressing, Reference& reference);

// "40010 (4x00010)"; six digits where five do not hold the number.
std::string ReferenceText(const Reference& reference);

// The gate address of PLC `plc` that starts at the reference, in the base
// ('D', 'H', 'L') and numbering (protocol 'M' counts from 1, 'J' from 0) of
// the configuration; empty when the base has no digits for it.
std::string GateOfReference(const Reference& reference, int plc, char base, char protocol);

}  // namespace toldex::cli
