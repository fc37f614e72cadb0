/*
 * Decodes a Modbus TCP frame into one line of text. FrameLength tells from the header's length
 * field how many bytes the whole frame has. It returns 0 while too few bytes are present to know,
 * and -1 when the length is impossible. DescribeFrame prints the transaction id, unit and function
 * code, then the function's fields from Fields. Fields checks the byte counts for each function
 * and direction, and a mismatch is shown as "malformed". HexBytes shows raw bytes.
 */
#include "frame_text.h"

#include <cstdio>

#include "failure_cause.h"
#include "records/modbus_codes.h"

namespace toldex::cli {
namespace {

// The first byte after the function code.
constexpr std::size_t kPduData = kMbapWithUnitSize + 1;

// An empty name marks a function this decoder does not spell out.
const char* FunctionName(uint8_t function) {
  switch (function) {
    case kFcReadCoils: return "read coils";
    case kFcReadDiscreteInputs: return "read discrete inputs";
    case kFcReadHoldingRegisters: return "read holding registers";
    case kFcReadInputRegisters: return "read input registers";
    case kFcWriteSingleCoil: return "write single coil";
    case kFcWriteSingleRegister: return "write single register";
    case kFcWriteMultipleCoils: return "write multiple coils";
    case kFcWriteMultipleRegisters: return "write multiple registers";
    default: return "";
  }
}

// Big-endian, as Modbus sends words: 0x01 0x2C gives 300.
uint16_t Word(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

std::string Bits(const uint8_t* bytes, std::size_t byteCount, std::size_t bitCount) {
  std::string text;
  for (std::size_t bit = 0; bit < bitCount && bit / 8 < byteCount; ++bit) {
    // Lowest bit of each byte first: byte 0x05 over 8 bits reads "10100000". The loop also stops
    // at the end of the given bytes.
    text += (bytes[bit / 8] >> (bit % 8)) & 1 ? '1' : '0';
  }
  return text;
}

std::string Words(const uint8_t* bytes, std::size_t byteCount) {
  std::string text;
  // An odd trailing byte is not shown.
  for (std::size_t k = 0; k + 1 < byteCount; k += 2) {
    char word[8];
    std::snprintf(word, sizeof word, "%s%u", k == 0 ? "" : " ", Word(bytes + k));
    text += word;
  }
  return text;
}

// The fields after the function code; empty when the length does not fit.
std::string Fields(uint8_t function, const uint8_t* data, std::size_t size, bool request) {
  const std::string address = size >= 2 ? "address " + std::to_string(Word(data)) : "";
  switch (function) {
    case kFcReadCoils:
    case kFcReadDiscreteInputs:
    case kFcReadHoldingRegisters:
    case kFcReadInputRegisters:
      // A read request is exactly 4 bytes: start address, then count.
      if (request) return size == 4 ? address + ", count " + std::to_string(Word(data + 2)) : "";
      // A read reply is a byte count followed by exactly that many bytes.
      if (size < 1 || size != 1u + data[0]) return "";
      // A reply says how many bytes, not how many bits were asked: all are shown.
      if (function <= kFcReadDiscreteInputs) return "bits " + Bits(data + 1, data[0], 8u * data[0]);
      return "values " + Words(data + 1, data[0]);
    case kFcWriteSingleCoil:
      if (size != 4) return "";
      // Any value other than the two coil constants is shown as "invalid", with its raw bytes
      // either way.
      return address + ", value " + (Word(data + 2) == kCoilOn ? "ON" : Word(data + 2) == kCoilOff ? "OFF" : "invalid") + " (" +
             HexBytes(data + 2, 2) + ")";
    case kFcWriteSingleRegister:
      return size == 4 ? address + ", value " + std::to_string(Word(data + 2)) : "";
    case kFcWriteMultipleCoils:
    case kFcWriteMultipleRegisters: {
      if (size < 4) return "";
      const std::string count = address + ", count " + std::to_string(Word(data + 2));
      // A write-multiple reply echoes only the address and count: exactly 4 bytes.
      if (!request) return size == 4 ? count : "";
      // A request holds address, count, a byte count at data[4], then exactly that many bytes.
      if (size < 5 || size != 5u + data[4]) return "";
      // The bits shown are the requested count, limited by the bytes actually present.
      if (function == kFcWriteMultipleCoils) return count + ", bits " + Bits(data + 5, data[4], Word(data + 2));
      return count + ", values " + Words(data + 5, data[4]);
    }
    default:
      return "";
  }
}

}  // namespace

long FrameLength(const uint8_t* bytes, std::size_t size) {
  if (size < static_cast<std::size_t>(kMbapWithUnitSize)) return 0;
  // The length field counts the bytes after it, from the unit id on; adding the header bytes
  // before the unit id gives the whole frame.
  const long length = kMbapBeforeUnitSize + Word(bytes + kLengthHigh);
  // A frame must hold at least the function code and no more than the Modbus TCP maximum; anything
  // else gives -1.
  if (length < kMbapWithUnitSize + 1 || length > kMaxTcpFrameSize) return -1;
  return length;
}

std::string HexBytes(const uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t k = 0; k < size; ++k) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02X", k == 0 ? "" : " ", bytes[k]);
    text += pair;
  }
  return text;
}

std::string DescribeFrame(const uint8_t* frame, std::size_t size, bool request) {
  // Without a function code there is nothing to decode.
  if (size < kPduData) return "not a whole frame";
  const uint8_t function = frame[kMbapWithUnitSize];
  char head[64];
  std::snprintf(head, sizeof head, "tid %u, unit %u, fc %02X", Word(frame), frame[kUnitIdAt], function);
  std::string text = head;
  // Modbus TCP uses protocol id 0, so only another value is shown.
  if (Word(frame + kProtocolIdHigh) != 0) text += ", protocol " + std::to_string(Word(frame + kProtocolIdHigh));
  const uint8_t* data = frame + kPduData;
  const std::size_t dataSize = size - kPduData;
  // The exception bit is only read in replies, whose exception payload is one code byte.
  if (!request && (function & kExceptionBit) != 0) {
    if (dataSize != 1) return text + " exception, malformed";
    return text + " " + ExceptionName(data[0]);
  }
  const char* name = FunctionName(function);
  if (*name == '\0') return text + ", unknown function";
  const std::string fields = Fields(function, data, dataSize, request);
  // Fields returns text only when the sizes fit, so an empty result means the frame is malformed.
  return text + " " + name + (fields.empty() ? ", malformed" : ", " + fields);
}

}  // namespace toldex::cli
