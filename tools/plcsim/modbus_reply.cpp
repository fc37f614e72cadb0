/*
 * Executes one Modbus TCP request on a RegisterMap and writes the reply frame. BuildModbusReply
 * calls Execute, which picks a handler by the function code byte. Most handlers check the
 * request's counts (illegal data value) before its address range (illegal data address), then
 * write the header through ReplyHeader followed by their data, and return the reply's length, or 0
 * when no reply is due. BuildModbusReply then fills the MBAP length field, which ReplyHeader
 * leaves at zero and Echo copies from the request.
 */
#include "plcsim/modbus_reply.h"

#include <cstring>

#include "plcsim/chaos.h"
#include "records/modbus_codes.h"

namespace plcsim {
namespace {

using toldex::kFunctionCodeAt;
using toldex::kLengthHigh;
using toldex::kLengthLow;
using toldex::kProtocolIdHigh;
using toldex::kProtocolIdLow;
using toldex::kTransactionIdHigh;
using toldex::kTransactionIdLow;
using toldex::kUnitIdAt;

constexpr int kData = kFunctionCodeAt + 1;  // the first byte after the function code
// Requests that are echoed whole must be exactly their own length.
constexpr int kSingleWriteLength = kData + 4;  // an address and a value
constexpr int kMaskWriteLength = kData + 6;    // an address and two masks

// Larger counts get illegal data value. The read limits keep each reply's byte count within one
// byte: 2000 bits make (2000 + 7) / 8 = 250 bytes, and 125 registers make 250 bytes. For writes,
// 1968 bits take 246 bytes and 123 registers take 246 bytes.
constexpr int kMaxReadBits = 2000;
constexpr int kMaxWriteBits = 1968;
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;
// For function 23 the write part is limited to 121 registers and the read part to 125.
constexpr int kMaxWriteReadWrites = 121;
constexpr int kMaxWriteReadReads = 125;

// Returned by Execute for a request left unanswered; BuildModbusReply passes it on without
// touching the reply.
constexpr int kNoReply = 0;

// Reads the big-endian 16-bit field at `at`: bytes 0x12 0x34 give 0x1234.
int Word(const uint8_t* request, int at) { return (request[at] << 8) | request[at + 1]; }

// Transaction id, protocol id 0, the length (filled in at the end), unit id
// and function code.
int ReplyHeader(const uint8_t* request, uint8_t function, uint8_t* reply) {
  // The transaction and unit ids are copied from the request, and the protocol id is written as 0
  // whatever the request held. The function returns kData, the offset where the handler writes its
  // data.
  reply[kTransactionIdHigh] = request[kTransactionIdHigh];
  reply[kTransactionIdLow] = request[kTransactionIdLow];
  reply[kProtocolIdHigh] = 0;
  reply[kProtocolIdLow] = 0;
  reply[kLengthHigh] = 0;
  reply[kLengthLow] = 0;
  reply[kUnitIdAt] = request[kUnitIdAt];
  reply[kFunctionCodeAt] = function;
  return kData;
}

int Exception(const uint8_t* request, uint8_t code, uint8_t* reply) {
  // The function code gets the exception bit added and is followed by one code byte, so the reply
  // ends at kData + 1.
  int length = ReplyHeader(request, static_cast<uint8_t>(request[kFunctionCodeAt] + toldex::kExceptionBit), reply);
  reply[length++] = code;
  return length;
}

// The request as it came, its length field set anew.
int Echo(const uint8_t* request, int length, uint8_t* reply) {
  std::memcpy(reply, request, static_cast<size_t>(length));
  return length;
}

// True when `count` entries from `first` lie in the table.
bool InTable(int first, int count) { return first + count <= static_cast<int>(kAddressCount); }

// Bit i of the reply goes to byte i / 8, bit i % 8. With count 10 the byte count is (10 + 7) / 8 =
// 2, and entry first + 9 sets bit 1 of the second byte. The bytes are zeroed first because only
// set bits are ORed in, which also leaves the unused high bits of the last byte at 0.
int ReadBits(const uint8_t* request, const std::vector<uint8_t>& table, uint8_t* reply) {
  const int first = Word(request, kData);
  const int count = Word(request, kData + 2);
  if (count < 1 || count > kMaxReadBits) return Exception(request, toldex::kExceptionIllegalDataValue, reply);
  if (!InTable(first, count)) return Exception(request, toldex::kExceptionIllegalDataAddress, reply);
  int length = ReplyHeader(request, request[kFunctionCodeAt], reply);
  const int byteCount = (count + 7) / 8;
  reply[length++] = static_cast<uint8_t>(byteCount);
  std::memset(reply + length, 0, static_cast<size_t>(byteCount));
  for (int i = 0; i < count; ++i) {
    if (table[static_cast<size_t>(first + i)] != 0) reply[length + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return length + byteCount;
}

// Appends each register high byte first, starting at offset `length`, and returns the new length.
int PutRegisters(const std::vector<uint16_t>& table, int first, int count, uint8_t* reply, int length) {
  for (int i = 0; i < count; ++i) {
    const uint16_t value = table[static_cast<size_t>(first + i)];
    reply[length++] = static_cast<uint8_t>(value >> 8);
    reply[length++] = static_cast<uint8_t>(value);
  }
  return length;
}

int ReadRegisters(const uint8_t* request, const std::vector<uint16_t>& table, uint8_t* reply) {
  const int first = Word(request, kData);
  const int count = Word(request, kData + 2);
  if (count < 1 || count > kMaxReadRegisters) return Exception(request, toldex::kExceptionIllegalDataValue, reply);
  if (!InTable(first, count)) return Exception(request, toldex::kExceptionIllegalDataAddress, reply);
  int length = ReplyHeader(request, request[kFunctionCodeAt], reply);
  // The byte count is two per register: count 3 gives 6, and the limit of 125 keeps it at most
  // 250.
  reply[length++] = static_cast<uint8_t>(count * 2);
  return PutRegisters(table, first, count, reply, length);
}

// A single write carries exactly an address and a value; a frame of any other length gets illegal
// data value before anything is written.
bool SingleWriteLength(int requestLength) { return requestLength == kSingleWriteLength; }

int WriteSingleCoil(const uint8_t* request, int requestLength, RegisterMap& map, uint8_t* reply) {
  if (!SingleWriteLength(requestLength)) return Exception(request, toldex::kExceptionIllegalDataValue, reply);
  const int address = Word(request, kData);
  const int value = Word(request, kData + 2);
  // Only the two coil values are accepted; any other value leaves the coil unchanged.
  if (value != toldex::kCoilOn && value != toldex::kCoilOff) {
    return Exception(request, toldex::kExceptionIllegalDataValue, reply);
  }
  map.coils[static_cast<size_t>(address)] = value == toldex::kCoilOn ? 1 : 0;
  return Echo(request, requestLength, reply);
}

int WriteSingleRegister(const uint8_t* request, int requestLength, RegisterMap& map, uint8_t* reply) {
  if (!SingleWriteLength(requestLength)) return Exception(request, toldex::kExceptionIllegalDataValue, reply);
  // Any 16-bit value is stored, with no check on the value.
  map.holdingRegisters[static_cast<size_t>(Word(request, kData))] = static_cast<uint16_t>(Word(request, kData + 2));
  return Echo(request, requestLength, reply);
}

// The reply to a multiple write: the header and the request's first address
// and count.
int WriteAnswer(const uint8_t* request, uint8_t* reply) {
  // The address and count are copied from the same offsets they hold in the request, since
  // ReplyHeader returns kData.
  int length = ReplyHeader(request, request[kFunctionCodeAt], reply);
  std::memcpy(reply + length, request + length, 4);
  return length + 4;
}

int WriteMultipleCoils(const uint8_t* request, RegisterMap& map, uint8_t* reply) {
  const int first = Word(request, kData);
  const int count = Word(request, kData + 2);
  const int byteCount = request[kData + 4];
  // The byte count may exceed what count needs but not fall short, so count 10 needs at least 2
  // bytes. Bits are taken least significant first, as ReadBits packs them.
  if (count < 1 || count > kMaxWriteBits || byteCount * 8 < count) {
    return Exception(request, toldex::kExceptionIllegalDataValue, reply);
  }
  if (!InTable(first, count)) return Exception(request, toldex::kExceptionIllegalDataAddress, reply);
  const uint8_t* bits = request + kData + 5;
  for (int i = 0; i < count; ++i) map.coils[static_cast<size_t>(first + i)] = (bits[i / 8] >> (i % 8)) & 1;
  return WriteAnswer(request, reply);
}

void StoreRegisters(const uint8_t* values, int first, int count, std::vector<uint16_t>& table) {
  for (int i = 0; i < count; ++i) table[static_cast<size_t>(first + i)] = static_cast<uint16_t>(Word(values, 2 * i));
}

int WriteMultipleRegisters(const uint8_t* request, RegisterMap& map, uint8_t* reply) {
  const int first = Word(request, kData);
  const int count = Word(request, kData + 2);
  const int byteCount = request[kData + 4];
  // The byte count must be exactly two per register, so count 123 needs 246.
  if (count < 1 || count > kMaxWriteRegisters || byteCount != count * 2) {
    return Exception(request, toldex::kExceptionIllegalDataValue, reply);
  }
  if (!InTable(first, count)) return Exception(request, toldex::kExceptionIllegalDataAddress, reply);
  StoreRegisters(request + kData + 5, first, count, map.holdingRegisters);
  return WriteAnswer(request, reply);
}

// libmodbus's server writes the register before it looks at the frame's
// length: a frame of the wrong length changes the register and still gets
// the exception.
int MaskWriteRegister(const uint8_t* request, int requestLength, RegisterMap& map, uint8_t* reply) {
  uint16_t& value = map.holdingRegisters[static_cast<size_t>(Word(request, kData))];
  const int andMask = Word(request, kData + 2);
  const int orMask = Word(request, kData + 4);
  // For example, register 0x12 with AND mask 0xF2 and OR mask 0x25 gives (0x12 & 0xF2) | (0x25 &
  // ~0xF2) = 0x12 | 0x05 = 0x17.
  value = static_cast<uint16_t>((value & andMask) | (orMask & ~andMask));
  if (requestLength != kMaskWriteLength) return Exception(request, toldex::kExceptionIllegalDataValue, reply);
  return Echo(request, requestLength, reply);
}

int WriteAndReadRegisters(const uint8_t* request, RegisterMap& map, uint8_t* reply) {
  const int readFirst = Word(request, kData);
  const int readCount = Word(request, kData + 2);
  const int writeFirst = Word(request, kData + 4);
  const int writeCount = Word(request, kData + 6);
  const int writeBytes = request[kData + 8];
  // Both ranges are checked before anything is stored, so an exception leaves the map unchanged.
  if (writeCount < 1 || writeCount > kMaxWriteReadWrites || readCount < 1 || readCount > kMaxWriteReadReads ||
      writeBytes != writeCount * 2) {
    return Exception(request, toldex::kExceptionIllegalDataValue, reply);
  }
  if (!InTable(readFirst, readCount) || !InTable(writeFirst, writeCount)) {
    return Exception(request, toldex::kExceptionIllegalDataAddress, reply);
  }
  int length = ReplyHeader(request, request[kFunctionCodeAt], reply);
  reply[length++] = static_cast<uint8_t>(readCount * 2);
  StoreRegisters(request + kData + 9, writeFirst, writeCount, map.holdingRegisters);  // writes go first
  // Reading after the store means a read range that overlaps the write range returns the newly
  // written values.
  return PutRegisters(map.holdingRegisters, readFirst, readCount, reply, length);
}

// `length` matters only to the handlers that check an exact frame length; the others go by the
// request's own counts, as modbus_reply.h describes.
int Execute(const uint8_t* request, int length, RegisterMap& map, uint8_t* reply) {
  switch (request[kFunctionCodeAt]) {
    case toldex::kFcReadCoils: return ReadBits(request, map.coils, reply);
    case toldex::kFcReadDiscreteInputs: return ReadBits(request, map.discreteInputs, reply);
    case toldex::kFcReadHoldingRegisters: return ReadRegisters(request, map.holdingRegisters, reply);
    case toldex::kFcReadInputRegisters: return ReadRegisters(request, map.inputRegisters, reply);
    case toldex::kFcWriteSingleCoil: return WriteSingleCoil(request, length, map, reply);
    case toldex::kFcWriteSingleRegister: return WriteSingleRegister(request, length, map, reply);
    case toldex::kFcWriteMultipleCoils: return WriteMultipleCoils(request, map, reply);
    case toldex::kFcWriteMultipleRegisters: return WriteMultipleRegisters(request, map, reply);
    case toldex::kFcMaskWriteRegister: return MaskWriteRegister(request, length, map, reply);
    case toldex::kFcReadWriteMultipleRegisters: return WriteAndReadRegisters(request, map, reply);
    // libmodbus's server leaves this serial-line function unanswered (no
    // exception either): the client's time-out runs out.
    case toldex::kFcReadExceptionStatus: return kNoReply;
    // Every function code not listed above gets illegal function, whatever the frame holds.
    default: return Exception(request, toldex::kExceptionIllegalFunction, reply);
  }
}

}  // namespace

int BuildModbusReply(const uint8_t* request, int length, RegisterMap& map, uint8_t* reply) {
  const int replyLength = Execute(request, length, map, reply);
  if (replyLength == kNoReply) return kNoReply;
  // The length field counts everything after the first kMbapBeforeUnitSize bytes, that is, from
  // the unit id on. It is written big-endian over what ReplyHeader or Echo left there.
  const int counted = replyLength - toldex::kMbapBeforeUnitSize;
  reply[kLengthHigh] = static_cast<uint8_t>(counted >> 8);
  reply[kLengthLow] = static_cast<uint8_t>(counted);
  return replyLength;
}

}  // namespace plcsim
