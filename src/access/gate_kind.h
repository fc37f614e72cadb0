// Which of the host's numbers the read and write paths accept before they
// index a table or send anything, and how a memory type is read. What kind of
// gate an address names is told in records/gate_target.h.
#pragma once

#include <cstdint>

#include "records/gate_target.h"
#include "records/memory_types.h"

namespace toldex {

// The memory types a gate served by a PLC can have: 0, 1, 3 to 8, 260, 516.
bool IsPlcMemoryType(int32_t memoryType);
// Input bits, input registers, input floats and input 32-bit integers.
bool IsInputMemoryType(int32_t memoryType);
// -1 (none), or a bit of the register (0..15) or of the byte (0..7).
bool IsBitNumberValid(int32_t memoryType, int32_t bitNumber);
// A read stays within one reply: at least one element, and at most 250 data
// bytes counted both from the host's elements and from what the PLC sends.
bool ReadSizeAllowed(int32_t memoryType, int32_t bitWidth, int32_t elementCount);
// A block write of more than 246 bytes (elements times width, over 8, counted exactly).
bool BlockWriteTooLong(int32_t bitWidth, int32_t elementCount);
// The Modbus read function code of a PLC memory type (260 and 516 read like 4).
uint8_t ReadFunctionCode(int32_t memoryType);

}  // namespace toldex
