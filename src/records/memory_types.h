// What a memory type says about its elements: how wide they are, how many
// registers each takes, which bit numbers it has, and the sizes the
// protocol's arithmetic counts in. The address parser, the read and write
// paths and the exchange all read these rules; none keeps its own.
#pragma once

#include <cstdint>

#include "records/gate_codes.h"

namespace toldex {

constexpr int kBitsPerByte = 8;
constexpr int kBytesPerRegister = 2;
constexpr int kBytesPerLong = 4;
constexpr int kRegistersPerLong = 2;
constexpr int32_t kHighestByteBit = 7;
constexpr int32_t kHighestRegisterBit = 15;

// Coils and inputs: each element is a bit already.
constexpr bool IsBitMemoryType(int32_t memoryType) {
  return memoryType == kMemCoil || memoryType == kMemInput;
}

// The low (260) or high (516) byte of a holding register.
constexpr bool IsByteMemoryType(int32_t memoryType) {
  return memoryType == kMemLowByte || memoryType == kMemHighByte;
}

// Floats and 32-bit integers, input or holding (5 to 8): two registers an element.
constexpr bool IsTwoRegisterMemoryType(int32_t memoryType) {
  return memoryType >= kMemInputFloat && memoryType <= kMemHoldingLong;
}

// The highest bit number an address of the memory type can name: a bit of
// the byte for 260 and 516, of the register otherwise.
constexpr int32_t HighestBitOf(int32_t memoryType) {
  return IsByteMemoryType(memoryType) ? kHighestByteBit : kHighestRegisterBit;
}

// The element width (bitWidth) of an address of the memory type, with or
// without a bit number: a 32-bit type stays 32 bits wide whatever follows.
constexpr int32_t ElementWidth(int32_t memoryType, int32_t bitNumber) {
  if (IsTwoRegisterMemoryType(memoryType)) return kWidthLong;
  if (IsBitMemoryType(memoryType) || bitNumber != kNoBit) return kWidthBit;
  return kWidthWord;
}

// Bytes that `count` packed bits take.
constexpr int64_t BytesOfBits(int64_t count) { return (count + kBitsPerByte - 1) / kBitsPerByte; }

// Whether `count` elements of `bitWidth` bits take more than `limit` bytes,
// counted exactly (a block of 2001 bits is over 250 bytes, one of 2000 is not).
constexpr bool ElementBytesExceed(int32_t bitWidth, int64_t count, int64_t limit) {
  return count * bitWidth > limit * kBitsPerByte;
}

}  // namespace toldex
