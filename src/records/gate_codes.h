// The codes a parsed gate address carries: memory types, the host's gate
// types, element widths and the values that mark a switch gate. The address
// parsers write them; the read and write paths and the switching rules read
// them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace toldex {

// Memory-type codes of a parsed address.
constexpr int32_t kMemCoil = 0;
constexpr int32_t kMemInput = 1;
constexpr int32_t kMemInputRegister = 3;
constexpr int32_t kMemHoldingRegister = 4;
constexpr int32_t kMemInputFloat = 5;
constexpr int32_t kMemInputLong = 6;
constexpr int32_t kMemHoldingFloat = 7;
constexpr int32_t kMemHoldingLong = 8;
constexpr int32_t kMemLowByte = 260;
constexpr int32_t kMemHighByte = 516;
// The diagnostic gates' memory types come with their table, in
// records/diagnostic_gates.h.
// The low eight bits of a memory type name its Modbus area (260 and 516 are
// holding registers).
constexpr int32_t kMemAreaMask = 0xFF;

// Host gate types.
constexpr int32_t kGateTypeUnsigned16 = 0;
constexpr int32_t kGateTypeInteger16 = 1;
constexpr int32_t kGateTypeOther16 = 2;
constexpr int32_t kGateTypeFloat = 3;
constexpr int32_t kGateTypeInteger32 = 4;
constexpr int32_t kGateTypeUnsigned32 = 5;
constexpr int32_t kGateTypeDigital = 6;
constexpr int32_t kGateTypeCount = 7;

// Element widths in bits (bitWidth).
constexpr int32_t kWidthBit = 1;
constexpr int32_t kWidthWord = 16;
constexpr int32_t kWidthLong = 32;

// Parsed-address values besides the markers of instance.h.
constexpr int32_t kNoBit = -1;
constexpr int32_t kSwitchGateBit = 255;          // bitNumber of a switch gate
constexpr int32_t kSwitchGateRegister = 100000;  // registerAddress of a switch gate

// What an address text ends with to name a _SCRUT gate ("0130001_SCRUT") or a
// PLC's switch gate ("07BACKUP").
constexpr char kScrutSuffix[] = "_SCRUT";
constexpr int kScrutSuffixLength = sizeof kScrutSuffix - 1;
constexpr char kSwitchGateSuffix[] = "BACKUP";

// The text of PLC plc's switch gate, "07BACKUP": what the parser compares an
// address with, and what the tools name the gate with.
inline void FormatSwitchGateText(int32_t plc, char* text, size_t size) {
  std::snprintf(text, size, "%02d%s", static_cast<int>(plc), kSwitchGateSuffix);
}

}  // namespace toldex
