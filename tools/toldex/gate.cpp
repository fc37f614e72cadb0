/*
 * Translates between a host's gate addresses, types and value buffers and the text a person types
 * or reads. Address text is judged by fixed character positions to pick a default type or to step
 * to a block element: two PLC digits, then a memory-type character, then address digits whose
 * width depends on the base. A parsed GateAddress is classified by marker ranges on its plcNumber
 * and turned into the driver's Modbus read request. Values pass through a little-endian 4-byte
 * slot for one gate or a packed block buffer: text is range-checked before encoding, and values
 * are formatted by gate type on the way back.
 */
#include "gate.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access/gate_kind.h"
#include "access/modbus_request.h"
#include "command_line.h"
#include "number_text.h"
#include "records/diagnostic_gates.h"
#include "records/memory_types.h"

namespace toldex::cli {
namespace {

// Every address starts with two PLC digits, and the character right after them, at index 2, holds
// the memory type.
constexpr size_t kPlcDigits = 2;
constexpr size_t kMemoryCharPosition = 2;
// The last character of an address at full length is its bit character; a shorter address, or a
// space in that place, means no bit was given.
constexpr size_t kShortGasLength = 8;  // bases 'D' and 'H' with the bit character
constexpr size_t kLongGasLength = 9;   // base 'L' with the bit character
// Halfway between FLT_MAX and 2^128: a number below it rounds to a finite float.
constexpr double kFloatRoundingLimit = 0x1.ffffffp127;

// Pairs each gate type with its name; GateTypeName and GateTypeFromText both search this table, so
// an entry added here works in both directions.
struct TypeName {
  int32_t type;
  const char* name;
};
constexpr TypeName kTypeNames[] = {
    {kGateTypeUnsigned16, "u16"}, {kGateTypeInteger16, "i16"},   {kGateTypeOther16, "w16"},    {kGateTypeFloat, "float"},
    {kGateTypeInteger32, "i32"},  {kGateTypeUnsigned32, "u32"}, {kGateTypeDigital, "digital"},
};

// These three types fill a whole 4-byte slot; every other type uses 16 bits at bytes 2 and 3.
bool Is32BitType(int32_t gateType) {
  return gateType == kGateTypeFloat || gateType == kGateTypeInteger32 || gateType == kGateTypeUnsigned32;
}

// The cast to unsigned char keeps toupper defined for bytes above 127.
std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Little-endian: {0x34, 0x12} loads as 0x1234, the same order Store16 writes.
uint16_t Load16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

uint32_t Load32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void Store16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value & 0xFF);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

void Store32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (kBitsPerByte * i));
}

// i16 reinterprets the bits, so raw 0xFFFF shows as -1; w16 shows four hex digits; u16, digital
// and any other type show as unsigned decimal.
std::string Format16(int32_t gateType, uint16_t raw) {
  char text[32];
  switch (gateType) {
    case kGateTypeInteger16: std::snprintf(text, sizeof text, "%d", static_cast<int16_t>(raw)); break;
    case kGateTypeOther16: std::snprintf(text, sizeof text, "0x%04X", raw); break;
    default: std::snprintf(text, sizeof text, "%u", raw); break;
  }
  return text;
}

// A float's bits are copied, not converted, so raw 0x3F800000 shows as 1.
std::string Format32(int32_t gateType, uint32_t raw) {
  char text[48];
  switch (gateType) {
    case kGateTypeFloat: {
      float value;
      std::memcpy(&value, &raw, sizeof value);
      return FloatText(value);
    }
    case kGateTypeInteger32: std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(raw)); break;
    default: std::snprintf(text, sizeof text, "%u", raw); break;
  }
  return text;
}

// Digital values are 0 and 1 only: the driver takes any other number as a
// different request (2 at $ST_ONLINE sets the station offline).
bool ReadDigital(const std::string& text, uint16_t& value) {
  const std::string upper = UpperCase(text);
  // The second test reuses the number read in the first instead of parsing again; words match in
  // any case, so "On" and "true" both work.
  long long number = -1;
  if (upper == "ON" || upper == "TRUE" || (ReadWholeNumber(text, number) && number == 1)) {
    value = 1;
    return true;
  }
  if (upper == "OFF" || upper == "FALSE" || number == 0) {
    value = 0;
    return true;
  }
  return false;
}

// Digital gates take only the 0/1 words; the other types are range-checked: a byte gate 0 to 255
// whatever its type, i16 -32768 to 32767, and the rest 0 to 65535.
bool Encode16(int32_t gateType, bool byteGate, const std::string& text, uint16_t& raw, std::string& reason) {
  long long number = 0;
  if (gateType == kGateTypeDigital) {
    if (ReadDigital(text, raw)) return true;
    reason = "'" + text + "' is no digital value (0, 1, on, off)";
    return false;
  }
  // A byte gate keeps the low eight bits of what it is given.
  const long long minimum = gateType == kGateTypeInteger16 && !byteGate ? -32768 : 0;
  const long long maximum = byteGate ? 255 : gateType == kGateTypeInteger16 ? 32767 : 65535;
  if (!ReadWholeNumber(text, number) || number < minimum || number > maximum) {
    reason = "'" + text + "' is no " + (byteGate ? std::string("byte") : GateTypeName(gateType)) + " value (" +
             std::to_string(minimum) + " to " + std::to_string(maximum) + ")";
    return false;
  }
  // Masking keeps the two's-complement bits, so -1 stores as 0xFFFF.
  raw = static_cast<uint16_t>(number & 0xFFFF);
  return true;
}

// Floats are read as doubles so that values just past FLT_MAX can be caught or clamped; integer
// types are range-checked as long long before narrowing.
bool Encode32(int32_t gateType, const std::string& text, uint32_t& raw, std::string& reason) {
  if (gateType == kGateTypeFloat) {
    double number = 0;
    if (!ReadDouble(text, number) || std::fabs(number) >= kFloatRoundingLimit) {
      reason = "'" + text + "' is no float value (finite, at most " + FloatText(FLT_MAX) + " either way)";
      return false;
    }
    // Above FLT_MAX but below the limit a number rounds to FLT_MAX: the text
    // shown for FLT_MAX itself (3.4028235e+38) is such a number.
    const float value = std::fabs(number) > FLT_MAX ? std::copysign(FLT_MAX, static_cast<float>(number > 0 ? 1 : -1))
                                                    : static_cast<float>(number);
    std::memcpy(&raw, &value, sizeof raw);
    return true;
  }
  long long number = 0;
  // The long long comparison holds the whole u32 range, 0 to 4294967295, without overflow.
  const long long minimum = gateType == kGateTypeInteger32 ? INT32_MIN : 0;
  const long long maximum = gateType == kGateTypeInteger32 ? INT32_MAX : UINT32_MAX;
  if (!ReadWholeNumber(text, number) || number < minimum || number > maximum) {
    reason = "'" + text + "' is no " + GateTypeName(gateType) + " value (" + std::to_string(minimum) +
             " to " + std::to_string(maximum) + ")";
    return false;
  }
  // -1 given as i32 stores 0xFFFFFFFF.
  raw = static_cast<uint32_t>(number & 0xFFFFFFFFLL);
  return true;
}

}  // namespace

// An unknown type shows as "?" rather than failing.
const char* GateTypeName(int32_t gateType) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == gateType) return entry.name;
  }
  return "?";
}

bool GateTypeFromText(const std::string& text, int32_t& gateType) {
  // Names match case-insensitively, so "FLOAT" works; the number form is read from the untouched
  // text and must be below kGateTypeCount.
  const std::string lower = [&] {
    std::string copy = text;
    for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return copy;
  }();
  for (const TypeName& entry : kTypeNames) {
    if (lower == entry.name) {
      gateType = entry.type;
      return true;
    }
  }
  long number = 0;
  if (ReadLong(text, number) && number >= 0 && number < kGateTypeCount) {
    gateType = static_cast<int32_t>(number);
    return true;
  }
  return false;
}

// Only a type name after the last colon splits the text: "0170011:float" gives "0170011" and
// float. A suffix that reads as a number, as in "$NUMCOMMS:01", or an unknown name leaves the text
// whole with the fallback type.
void SplitTypedGate(const std::string& text, int32_t fallback, std::string& address, int32_t& gateType) {
  address = text;
  gateType = fallback;
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return;
  const std::string suffix = text.substr(colon + 1);
  long ignored = 0;
  int32_t named = 0;
  if (ReadLong(suffix, ignored) || !GateTypeFromText(suffix, named)) return;
  address = text.substr(0, colon);
  gateType = named;
}

int32_t DefaultGateType(const std::string& address, char base) {
  std::string text = address;
  // When the address contains kScrutSuffix, that many characters are cut from its end, and the
  // rest is judged like any other address.
  if (auto scrut = text.find(kScrutSuffix); scrut != std::string::npos && text.size() >= std::strlen(kScrutSuffix)) {
    text.resize(text.size() - std::strlen(kScrutSuffix));
  }
  // Only diagnostic gates whose type is not u32 need a lookup, because u32 is what every other
  // diagnostic key gets.
  if (!text.empty() && text[0] == '$') {
    // The parser wants a key in capitals; a host types what it names.
    const std::string upper = UpperCase(text);
    for (const DiagnosticGate& gate : kDiagnosticGates) {
      if (gate.gateType != kGateTypeUnsigned32 && upper.find(gate.key) != std::string::npos) return gate.gateType;
    }
    return kGateTypeUnsigned32;
  }
  // A switch gate is exactly two PLC digits followed by kSwitchGateSuffix, matched in any case.
  if (text.size() == kPlcDigits + std::strlen(kSwitchGateSuffix) &&
      UpperCase(text.substr(kPlcDigits)) == kSwitchGateSuffix) {
    return kGateTypeDigital;
  }
  // Too short to hold a memory-type character.
  if (text.size() <= kMemoryCharPosition) return kGateTypeUnsigned16;
  const size_t fullLength = base == 'L' ? kLongGasLength : kShortGasLength;
  // With base 'D', "01400011" is 8 long and ends in a bit character, so memory '4' gives digital,
  // while "0140001" gives u16.
  const bool bitGiven = text.size() == fullLength && text[fullLength - 1] != ' ';
  // Memory character '0' or '1' gives digital, '5' or '7' float, and '6' or '8' u32, so "0170011"
  // is float whatever its length.
  switch (text[kMemoryCharPosition]) {
    case '0':
    case '1': return kGateTypeDigital;
    case '5':
    case '7': return kGateTypeFloat;
    case '6':
    case '8': return kGateTypeUnsigned32;
    default: return bitGiven ? kGateTypeDigital : kGateTypeUnsigned16;
  }
}

// The diagnostic range [kDiagnosticMarker, kSwitchGateMarker) counts only for a diagnostic memory
// type. The _SCRUT test comes before the switch test, so a number at or above kScrutGateMarker is
// _SCRUT even when it also exceeds the switch marker; a number equal to kSwitchGateMarker stays
// ordinary.
GateKind KindOf(int32_t plcNumber, int32_t memoryType) {
  if (FindDiagnosticGate(memoryType) != nullptr && plcNumber >= kDiagnosticMarker && plcNumber < kSwitchGateMarker) {
    return GateKind::kDiagnostic;
  }
  if (plcNumber >= kScrutGateMarker) return GateKind::kScrut;
  if (plcNumber > kSwitchGateMarker) return GateKind::kSwitch;
  return GateKind::kOrdinary;
}

const char* KindName(GateKind kind) {
  switch (kind) {
    case GateKind::kSwitch: return "switch";
    case GateKind::kScrut: return "_SCRUT";
    case GateKind::kDiagnostic: return "diagnostic";
    case GateKind::kOrdinary: break;
  }
  return "gate";
}

// Subtracts the marker whose range KindOf matched, so both must keep the same ranges.
int32_t ReducedNumber(int32_t plcNumber, int32_t memoryType) {
  switch (KindOf(plcNumber, memoryType)) {
    case GateKind::kSwitch: return plcNumber - kSwitchGateMarker;
    case GateKind::kScrut: return plcNumber - kScrutGateMarker;
    case GateKind::kDiagnostic: return plcNumber - kDiagnosticMarker;
    case GateKind::kOrdinary: break;
  }
  return plcNumber;
}

std::string MemoryTypeName(int32_t memoryType) {
  // Diagnostic memory types are named first, by key: "flag" when the gate has a flag, otherwise
  // "counter".
  if (const DiagnosticGate* gate = FindDiagnosticGate(memoryType)) {
    return std::string(gate->key) + (gate->flag != nullptr ? " flag" : " counter");
  }
  switch (memoryType) {
    case kMemCoil: return "coil";
    case kMemInput: return "discrete input";
    case kMemInputRegister: return "input register";
    case kMemHoldingRegister: return "holding register";
    case kMemInputFloat: return "input float";
    case kMemInputLong: return "input 32-bit integer";
    case kMemHoldingFloat: return "holding float";
    case kMemHoldingLong: return "holding 32-bit integer";
    case kMemLowByte: return "holding low byte";
    case kMemHighByte: return "holding high byte";
    default: break;
  }
  return "?";
}

int32_t WireStartAddress(const GateAddress& parsed, bool longAddressing) {
  // The parsers mark a 32-bit item on an odd register only with parity
  // checking off, so an address that carries the mark was parsed with it off.
  constexpr int32_t kParityCheckingOff = 0;
  return StartAddress(parsed.registerAddress, parsed.bitWidth, longAddressing ? kOptionLongAddr : 0,
                      kParityCheckingOff);
}

// Switch gates, diagnostic gates and non-PLC memory types yield no request. A count of 0 or less
// reads one element, and ReadQuantity decides the unit of the quantity from the memory type.
bool ReadRequestOf(const GateAddress& parsed, int32_t count, bool longAddressing, ReadRequest& request) {
  const GateKind kind = KindOf(parsed.plcNumber, parsed.memoryType);
  if (kind == GateKind::kSwitch || kind == GateKind::kDiagnostic) return false;
  if (!IsPlcMemoryType(parsed.memoryType)) return false;
  const int32_t elements = count > 0 ? count : 1;
  request.functionCode = ReadFunctionCode(parsed.memoryType);
  request.start = WireStartAddress(parsed, longAddressing);
  request.quantity = ReadQuantity(parsed.memoryType, elements);
  return true;
}

// A count of 0 or less means a single gate with its 4-byte slot; a block packs bits eight to a
// byte (10 bits take 2 bytes), 32-bit elements in 4 bytes and others in 2.
size_t ValueBufferSize(int32_t bitWidth, int32_t count) {
  constexpr size_t kSlotSize = 4;
  if (count <= 0) return kSlotSize;
  const size_t elements = static_cast<size_t>(count);
  if (bitWidth == 1) return (elements + kBitsPerByte - 1) / kBitsPerByte;
  if (bitWidth == 32) return elements * 4;
  return elements * 2;
}

std::string FormatSingleValue(int32_t gateType, const uint8_t* slot) {
  if (Is32BitType(gateType)) return Format32(gateType, Load32(slot));
  // A 16-bit value sits in the upper half of the slot, bytes 2 and 3.
  return Format16(gateType, Load16(slot + 2));
}

std::vector<std::string> FormatBlockValues(int32_t gateType, int32_t bitWidth, int32_t count,
                                           const uint8_t* buffer) {
  std::vector<std::string> values;
  for (int32_t k = 0; k < count; ++k) {
    if (bitWidth == 1) {
      // Bit k is bit k % 8 of byte k / 8, low bit first, so element 9 is bit 1 of byte 1.
      values.push_back(((buffer[k / kBitsPerByte] >> (k % kBitsPerByte)) & 1) != 0 ? "1" : "0");
    } else if (bitWidth == 32) {
      // A 32-bit element of a gate whose type is not 32-bit is shown as u32.
      const int32_t shown = Is32BitType(gateType) ? gateType : kGateTypeUnsigned32;
      values.push_back(Format32(shown, Load32(buffer + 4 * k)));
    } else {
      // 32-bit and digital types on 16-bit elements show as u16, so only u16, i16 or w16
      // formatting reaches them.
      const int32_t shown = Is32BitType(gateType) || gateType == kGateTypeDigital ? kGateTypeUnsigned16 : gateType;
      values.push_back(Format16(shown, Load16(buffer + 2 * k)));
    }
  }
  return values;
}

std::string ElementAddress(const std::string& gate, char base, const GateAddress& parsed, bool longAddressing,
                           int32_t k) {
  constexpr int32_t kWideBits = 32;
  // The address digits follow the memory character: 4 of them for 'D' and 'H', 5 for 'L', and
  // hexadecimal only for 'H'.
  const size_t width = base == 'L' ? 5 : 4;
  const int radix = base == 'H' ? 16 : 10;
  // Returns empty when the gate text is too short or its digits do not fit the base's radix.
  if (gate.size() < kMemoryCharPosition + 1 + width) return {};
  const std::string digits = gate.substr(kMemoryCharPosition + 1, width);
  if (digits.find_first_not_of(radix == 16 ? "0123456789ABCDEFabcdef" : "0123456789") != std::string::npos) return {};
  // Without long addressing a 32-bit element takes two registers, so element k lies 2*k further
  // on: "0170011" element 1 is "0170013".
  const long step = parsed.bitWidth == kWideBits && !longAddressing ? 2 : 1;
  const long address = std::strtol(digits.c_str(), nullptr, radix) + step * k;
  char text[16];
  // %0*ld pads to the field width, so "0140001" element 2 gives "0003" and rebuilds as "0140003".
  std::snprintf(text, sizeof text, radix == 16 ? "%0*lX" : "%0*ld", static_cast<int>(width), address);
  // A result wider than the field, such as 9999 stepped to 10000, cannot be written and yields
  // empty.
  if (std::strlen(text) != width) return {};
  return gate.substr(0, kMemoryCharPosition + 1) + text + gate.substr(kMemoryCharPosition + 1 + width);
}

std::string HexValue(int32_t gateType, int32_t bitWidth, const std::string& value) {
  long long number = 0;
  // Float, digital and bit values, and text that is not a whole number, come back unchanged.
  if (gateType == kGateTypeFloat || gateType == kGateTypeDigital || bitWidth == 1 || !ReadWholeNumber(value, number)) return value;
  char text[24];
  // The number is masked to the width, so -2000 at 32 bits shows as 0xFFFFF830 and 255 at 16 bits
  // as 0x00FF.
  if (bitWidth == 32) {
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(number) & 0xFFFFFFFFULL);
  } else {
    std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(number) & 0xFFFFULL);
  }
  return text;
}

bool IsNumericText(const std::string& text) {
  // JSON's own form: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; no "+5",
  // "010", ".5" or "5.", which a reader of JSON refuses.
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  size_t end = DigitsEnd(text, at);
  // At least one integer digit is needed, and a leading 0 must stand alone: "0" and "-0.5" pass,
  // while "010" and "-" fail.
  if (end == at || (text[at] == '0' && end > at + 1)) return false;
  at = end;
  // A point needs a digit after it, so "5." fails.
  if (at < text.size() && text[at] == '.') {
    end = DigitsEnd(text, at + 1);
    if (end == at + 1) return false;
    at = end;
  }
  // The exponent check must succeed, and nothing may follow it.
  return SkipExponent(text, at) && at == text.size();
}

std::string FloatText(float value) {
  // The shortest text that reads back as the same float: "%.7g" would show
  // 1234567.5 as 1234568 and 16777216 as 1.677722e+07.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The same shortest round-trip form as FloatText, for doubles.
std::string DoubleText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A byte gate with a bit number addresses one bit, so it is not taken as a whole byte.
bool IsByteGate(const GateAddress& parsed) {
  return (parsed.memoryType == kMemLowByte || parsed.memoryType == kMemHighByte) && parsed.bitNumber == kNoBit;
}

// Uses the layout FormatSingleValue reads: 32-bit types fill bytes 0 to 3, the others bytes 2 and
// 3. On failure the slot is not written and reason says why.
bool EncodeSingleValue(int32_t gateType, bool byteGate, const std::string& text, uint8_t* slot, std::string& reason) {
  if (Is32BitType(gateType)) {
    uint32_t raw = 0;
    if (!Encode32(gateType, text, raw, reason)) return false;
    Store32(slot, raw);
    return true;
  }
  uint16_t raw = 0;
  if (!Encode16(gateType, byteGate, text, raw, reason)) return false;
  Store16(slot + 2, raw);
  return true;
}

// Writes one element per text, so the buffer must hold texts.size() elements; on failure, the
// elements before the rejected text are already written.
bool EncodeBlockValues(int32_t gateType, int32_t bitWidth, const std::vector<std::string>& texts,
                       uint8_t* buffer, std::string& reason) {
  for (size_t k = 0; k < texts.size(); ++k) {
    if (bitWidth == 1) {
      uint16_t bit = 0;
      if (!ReadDigital(texts[k], bit) || bit > 1) {
        reason = "'" + texts[k] + "' is no bit value (0 or 1)";
        return false;
      }
      // Bits are only set, never cleared, so the buffer must start zeroed for 0 values to read
      // back as 0.
      if (bit != 0) buffer[k / kBitsPerByte] = static_cast<uint8_t>(buffer[k / kBitsPerByte] | (1u << (k % kBitsPerByte)));
    } else if (bitWidth == 32) {
      uint32_t raw = 0;
      // The element width decides the encoding: a 32-bit element of a gate whose type is not
      // 32-bit is taken as u32, as FormatBlockValues shows it.
      if (!Encode32(Is32BitType(gateType) ? gateType : kGateTypeUnsigned32, texts[k], raw, reason)) return false;
      Store32(buffer + 4 * k, raw);
    } else {
      uint16_t raw = 0;
      // Block elements are always checked as full 16-bit values; byte limits never apply here.
      const int32_t used = Is32BitType(gateType) || gateType == kGateTypeDigital ? kGateTypeUnsigned16 : gateType;
      if (!Encode16(used, false, texts[k], raw, reason)) return false;
      Store16(buffer + 2 * k, raw);
    }
  }
  return true;
}

// A count of 0 or less is stored as one element.
GateIo MakeGateIo(const GateAddress& parsed, const char* address, int32_t gateId, int32_t count, void* value) {
  GateIo io{};
  io.address = address;
  io.plcNumber = parsed.plcNumber;
  io.memoryType = parsed.memoryType;
  io.registerAddress = parsed.registerAddress;
  io.bitNumber = parsed.bitNumber;
  io.bitWidth = parsed.bitWidth;
  io.elementCount = count > 0 ? count : 1;
  io.gateId = gateId;
  io.value = value;
  return io;
}

}  // namespace toldex::cli
