/*
 * Converts between big-endian register bytes on the wire and host values, and reads and writes the
 * little-endian value slot of a single gate. The word order of 32-bit values follows the instance
 * options through IsWordSwapped. The bit and byte helpers keep the rest of the register as it was.
 */
#include "access/value_codec.h"

#include <cmath>

#include "addressing/gate_address.h"
#include "records/instance.h"

namespace toldex {
namespace {

constexpr uint16_t kByteMask = 0x00FF;
constexpr uint16_t kHighByteMask = 0xFF00;
constexpr int kSlot16Offset = 2;

uint8_t ByteOf(uint32_t value, int index) { return static_cast<uint8_t>(value >> (kBitsPerByte * index)); }

}  // namespace

bool IsWordSwapped(int32_t memoryType, uint16_t options) {
  if (memoryType == kMemInputLong || memoryType == kMemHoldingLong) return (options & kOptionSwap) != 0;
  if (memoryType == kMemInputFloat || memoryType == kMemHoldingFloat) {
    return (options & kOptionFloatSwap) != 0;
  }
  return false;
}

uint16_t RegisterAt(const uint8_t* wire) {
  return static_cast<uint16_t>((wire[0] << kBitsPerByte) | wire[1]);
}

uint32_t RegistersToValue32(const uint8_t* wire, bool wordSwapped) {
  const uint32_t first = RegisterAt(wire);
  const uint32_t second = RegisterAt(wire + 2);
  // Example: wire bytes 12 34 56 78 give 0x12345678, or 0x56781234 when swapped.
  return wordSwapped ? (second << 16) | first : (first << 16) | second;
}

void Value32ToRegisters(uint32_t value, bool wordSwapped, uint8_t* wire) {
  // Indexes are byte positions in the value, 3 the most significant: 0x12345678 goes out as 12 34
  // 56 78, or swapped as 56 78 12 34.
  const int order[4] = {3, 2, 1, 0};          // high word first
  const int swappedOrder[4] = {1, 0, 3, 2};   // low word first
  const int* bytes = wordSwapped ? swappedOrder : order;
  for (int i = 0; i < 4; ++i) wire[i] = ByteOf(value, bytes[i]);
}

uint16_t InsertBit(uint16_t reg, int bit, uint16_t value) {
  const uint32_t cleared = reg & ~(1u << bit);
  return static_cast<uint16_t>(cleared | (static_cast<uint32_t>(value) << bit));
}

uint16_t InsertLowByte(uint16_t reg, uint16_t value) {
  return static_cast<uint16_t>((reg & kHighByteMask) | (value & kByteMask));
}

uint16_t InsertHighByte(uint16_t reg, uint16_t value) {
  return static_cast<uint16_t>(((value & kByteMask) << kBitsPerByte) | (reg & kByteMask));
}

uint16_t ExtractBit(uint16_t reg, int bit) { return static_cast<uint16_t>((reg >> bit) & 1u); }

void StoreSlot16(void* slot, uint16_t value) {
  auto* bytes = static_cast<uint8_t*>(slot);
  // Example: 0x1234 puts 34 in byte 2 and 12 in byte 3.
  bytes[kSlot16Offset] = ByteOf(value, 0);
  bytes[kSlot16Offset + 1] = ByteOf(value, 1);
}

void StoreSlot32(void* slot, uint32_t value) {
  auto* bytes = static_cast<uint8_t*>(slot);
  for (int i = 0; i < 4; ++i) bytes[i] = ByteOf(value, i);
}

uint16_t LoadSlot16(const void* slot) {
  const auto* bytes = static_cast<const uint8_t*>(slot);
  return static_cast<uint16_t>(bytes[kSlot16Offset] | (bytes[kSlot16Offset + 1] << kBitsPerByte));
}

uint32_t LoadSlot32(const void* slot) {
  const auto* bytes = static_cast<const uint8_t*>(slot);
  uint32_t value = 0;
  // Walks from byte 3 down so the most significant byte is shifted furthest, the inverse of
  // StoreSlot32.
  for (int i = 3; i >= 0; --i) value = (value << kBitsPerByte) | bytes[i];
  return value;
}

uint16_t SwitchValueAsGate(double switchValue) {
  constexpr double kInt32Limit = 2147483648.0;
  const double truncated = std::trunc(switchValue);
  // Bounds are tested after truncation, so 2147483647.9 passes as 2147483647. The negated test
  // also sends NaN to 0. Example: -70000.5 becomes -70000, which shows as 61072.
  if (!(truncated > -kInt32Limit - 1.0 && truncated < kInt32Limit)) return 0;
  return static_cast<uint16_t>(static_cast<int32_t>(truncated));
}

}  // namespace toldex
