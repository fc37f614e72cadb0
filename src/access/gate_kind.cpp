/*
 * Checks the host's numbers for the read and write paths before anything is indexed or sent: which
 * memory types belong to a PLC or are inputs, whether a bit number fits its memory type, whether a
 * read or a block write stays within one Modbus message, and which read function code a memory
 * type uses. Each function is stateless and builds on size helpers from the included headers.
 */
#include "access/gate_kind.h"

#include "access/modbus_request.h"
#include "addressing/gate_address.h"
#include "records/instance.h"
#include "records/memory_types.h"
#include "records/modbus_codes.h"
#include "transport/exchange.h"

namespace toldex {
namespace {

constexpr int kLowByteMask = 0xFF;
constexpr uint8_t kNoFunctionCode = 0xFF;

// Read function codes by the low eight bits of the memory type, codes 0 to 8.
constexpr uint8_t kReadFunctionCodes[] = {
    kFcReadCoils,            kFcReadDiscreteInputs,    kNoFunctionCode,
    kFcReadInputRegisters,   kFcReadHoldingRegisters,  kFcReadInputRegisters,
    kFcReadInputRegisters,   kFcReadHoldingRegisters,  kFcReadHoldingRegisters};

}  // namespace

bool IsPlcMemoryType(int32_t memoryType) {
  switch (memoryType) {
    case kMemCoil:
    case kMemInput:
    case kMemInputRegister:
    case kMemHoldingRegister:
    case kMemInputFloat:
    case kMemInputLong:
    case kMemHoldingFloat:
    case kMemHoldingLong:
    case kMemLowByte:
    case kMemHighByte:
      return true;
    default:
      return false;
  }
}

bool IsInputMemoryType(int32_t memoryType) {
  return memoryType == kMemInput || memoryType == kMemInputRegister ||
         memoryType == kMemInputFloat || memoryType == kMemInputLong;
}

bool IsBitNumberValid(int32_t memoryType, int32_t bitNumber) {
  // kNoBit is accepted before the range check, so a gate without a bit never reaches HighestBitOf.
  if (bitNumber == kNoBit) return true;
  return bitNumber >= 0 && bitNumber <= HighestBitOf(memoryType);
}

bool ReadSizeAllowed(int32_t memoryType, int32_t bitWidth, int32_t elementCount) {
  // Both limits must hold. The 32-bit memory types take two registers per element, so the reply is
  // sized from twice the element count.
  if (elementCount < 1 || ElementBytesExceed(bitWidth, elementCount, kMaxReadDataBytes)) return false;
  const int64_t quantity =
      IsTwoRegisterMemoryType(memoryType) ? int64_t{kRegistersPerLong} * elementCount : elementCount;
  return ReadReplyDataBytes(ReadFunctionCode(memoryType), quantity) <= kMaxReadDataBytes;
}

bool BlockWriteTooLong(int32_t bitWidth, int32_t elementCount) {
  return ElementBytesExceed(bitWidth, elementCount, kMaxWriteDataBytes);
}

uint8_t ReadFunctionCode(int32_t memoryType) {
  // Only the low eight bits pick the entry, so 260 and 516 both use index 4. Index 2, and any
  // index past 8, gives kNoFunctionCode (0xFF).
  const int index = memoryType & kLowByteMask;
  if (index >= static_cast<int>(sizeof kReadFunctionCodes)) return kNoFunctionCode;
  return kReadFunctionCodes[index];
}

}  // namespace toldex
