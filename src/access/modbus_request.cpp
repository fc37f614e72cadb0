/*
 * Builds Modbus read and write requests in the caller's buffer and returns the byte count.
 * PutHeader writes the unit identifier, the function code and a big-endian start address. Each
 * builder then adds the quantity, value or data that its request needs. Host values arrive
 * little-endian and leave as big-endian registers, and 32-bit values go through Value32ToRegisters
 * in the station's word order. StartAddress and ReadQuantity work in 64 bits and keep only the low
 * 16 bits at the end.
 */
#include "access/modbus_request.h"

#include "access/gate_kind.h"
#include "access/value_codec.h"
#include "addressing/gate_address.h"

namespace toldex {
namespace {

// High byte first, as Modbus sends registers.
void PutWord(uint16_t value, uint8_t* at) {
  at[0] = static_cast<uint8_t>(value >> kBitsPerByte);
  at[1] = static_cast<uint8_t>(value);
}

// Host words are little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t HostWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << kBitsPerByte)); }

// Reads four little-endian bytes, last byte first, so the bytes 01 02 03 04 give 0x04030201.
uint32_t HostLong(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = kBytesPerLong - 1; i >= 0; --i) value = (value << kBitsPerByte) | at[i];
  return value;
}

// Always four bytes long, so callers continue from offset 4.
int PutHeader(uint8_t unit, uint8_t functionCode, uint16_t start, uint8_t* request) {
  request[0] = unit;
  request[1] = functionCode;
  PutWord(start, request + 2);
  return 4;
}

}  // namespace

uint16_t StartAddress(int32_t registerAddress, int32_t bitWidth, uint16_t options,
                      int32_t parityAddrChecking) {
  const int64_t address = registerAddress;
  int64_t start;
  // Take parity checking off and the header's marker of 100000: then 100003 gives 2 × 100003 −
  // 199999 = 7. A 32-bit item at 5 without LONGADDR starts at register 10.
  if (parityAddrChecking == 0 && address >= kOddItemMarker) {
    start = 2 * address - (2 * kOddItemMarker - 1);
  } else if (bitWidth == kWidthLong && (options & kOptionLongAddr) == 0) {
    start = 2 * address;
  } else {
    start = address;
  }
  // The arithmetic runs in 64 bits so that doubling cannot overflow, and the cast keeps the low 16
  // bits.
  return static_cast<uint16_t>(start);
}

uint16_t ReadQuantity(int32_t memoryType, int32_t elementCount) {
  const int64_t count = elementCount;
  return static_cast<uint16_t>(IsTwoRegisterMemoryType(memoryType) ? kRegistersPerLong * count : count);
}

uint8_t UnitIdentifier(const StationRecord& station, int stationNumber) {
  // A force_address of -1 means none is set.
  return static_cast<uint8_t>(station.force_address != -1 ? station.force_address : stationNumber);
}

int PutReadRequest(uint8_t unit, uint8_t functionCode, uint16_t start, uint16_t quantity,
                   uint8_t* request) {
  PutHeader(unit, functionCode, start, request);
  PutWord(quantity, request + 4);
  return kReadRequestSize;
}

int PutWriteSingleCoil(uint8_t unit, uint16_t start, bool on, uint8_t* request) {
  PutHeader(unit, kFcWriteSingleCoil, start, request);
  PutWord(on ? kCoilOn : kCoilOff, request + 4);
  return kWriteSingleRequestSize;
}

int PutWriteSingleRegister(uint8_t unit, uint16_t start, uint16_t value, uint8_t* request) {
  PutHeader(unit, kFcWriteSingleRegister, start, request);
  PutWord(value, request + 4);
  return kWriteSingleRequestSize;
}

int PutWriteLong(uint8_t unit, uint16_t start, uint32_t value, bool wordSwapped, uint8_t* request) {
  PutHeader(unit, kFcWriteMultipleRegisters, start, request);
  PutWord(kRegistersPerLong, request + 4);
  request[6] = kBytesPerLong;
  Value32ToRegisters(value, wordSwapped, request + 7);
  return kWriteLongRequestSize;
}

int64_t BlockWriteDataBytes(int32_t bitWidth, int64_t elementCount) {
  if (elementCount < 1) return -1;
  switch (bitWidth) {
    case kWidthBit:
      return BytesOfBits(elementCount);
    case kWidthWord:
      return kBytesPerRegister * elementCount;
    case kWidthLong:
      return kBytesPerLong * elementCount;
    default:
      return -1;
  }
}

int PutBlockWrite(uint8_t unit, uint16_t start, int32_t bitWidth, int32_t elementCount,
                  const uint8_t* hostValues, bool wordSwapped, uint8_t* request) {
  // The caller's checks keep dataBytes within kMaxWriteDataBytes, so it fits the one-byte count in
  // request[6].
  const int dataBytes = static_cast<int>(BlockWriteDataBytes(bitWidth, elementCount));
  const bool coils = bitWidth == kWidthBit;
  PutHeader(unit, coils ? kFcWriteMultipleCoils : kFcWriteMultipleRegisters, start, request);
  // Counts bits for coils and registers otherwise, two per 32-bit element.
  const int64_t quantity = bitWidth == kWidthLong ? int64_t{kRegistersPerLong} * elementCount : elementCount;
  PutWord(static_cast<uint16_t>(quantity), request + 4);
  request[6] = static_cast<uint8_t>(dataBytes);
  uint8_t* data = request + kBlockWriteHeaderSize;
  // Coil bytes are copied already packed. Words are swapped from host order to wire order one by
  // one, so 10 words give 20 data bytes and a request of 27 bytes.
  if (coils) {
    for (int i = 0; i < dataBytes; ++i) data[i] = hostValues[i];
  } else if (bitWidth == kWidthWord) {
    for (int k = 0; k < elementCount; ++k) {
      PutWord(HostWord(hostValues + kBytesPerRegister * k), data + kBytesPerRegister * k);
    }
  } else {
    for (int k = 0; k < elementCount; ++k) {
      Value32ToRegisters(HostLong(hostValues + kBytesPerLong * k), wordSwapped, data + kBytesPerLong * k);
    }
  }
  return kBlockWriteHeaderSize + dataBytes;
}

}  // namespace toldex
