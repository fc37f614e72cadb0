/*
 * Simulates the four 65536-entry memories of a Modbus TCP device for tests. Answer decodes a
 * request frame, reads or writes holding registers, input registers, coils or discrete inputs, and
 * builds the reply frame. The accessors let a test set or check values directly. One mutex guards
 * all four tables, so the peer thread answering requests and the test thread never interleave.
 * AsResponder plugs Answer into a ScriptedPeer.
 */
#include "support/register_bank.h"

#include "records/modbus_codes.h"

namespace toldex::testing {
namespace {

// One entry per 16-bit address, so any uint16_t index from a request or an accessor stays inside
// each table.
constexpr size_t kMemorySize = 65536;
// Byte offsets in a request frame: the unit id follows transaction id, protocol and length, then
// comes the function code, then the PDU data whose first two words are the start address and a
// quantity or value.
constexpr size_t kUnit = 6;
constexpr size_t kFunction = 7;
constexpr size_t kPduData = 8;

uint16_t WordAt(const Bytes& bytes, size_t at) {
  return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void AppendWord(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value));
}

// Transaction id, protocol 0, length, unit and function of the request, then the PDU data.
Bytes Frame(const Bytes& request, uint8_t function, const Bytes& data) {
  // The transaction id is echoed and the protocol id is zero; the length word counts unit and
  // function plus the data, so a reply with 3 data bytes gets length 5.
  Bytes reply{request[0], request[1], 0, 0};
  AppendWord(reply, static_cast<uint16_t>(2 + data.size()));
  reply.push_back(request[kUnit]);
  reply.push_back(function);
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

Bytes Exception(const Bytes& request, uint8_t code) {
  // The request's function code with the exception bit set, and one data byte holding the code;
  // the frame's length word is 3.
  return Frame(request, static_cast<uint8_t>(request[kFunction] | kExceptionBit), Bytes{code});
}

// Rejects an empty range and one that runs past the end: start 65530 with quantity 6 ends at 65536
// and fits, quantity 7 does not. The sum is taken in 32 bits, so it cannot wrap.
bool Fits(uint32_t start, uint32_t quantity) { return quantity >= 1 && start + quantity <= kMemorySize; }

}  // namespace

RegisterBank::RegisterBank()
    : holding_(kMemorySize, 0), input_(kMemorySize, 0), coils_(kMemorySize, 0), discrete_(kMemorySize, 0) {}

Responder RegisterBank::AsResponder() {
  // The lambda keeps a pointer to this bank, so the bank must outlive whatever holds the
  // responder.
  return [this](const Bytes& request) { return PeerAction::Reply(Answer(request)); };
}

Bytes RegisterBank::Answer(const Bytes& request) {
  // Twelve bytes are the least that hold a function code, a start and a second word; anything
  // shorter is answered with no bytes at all.
  if (request.size() < kPduData + 4) return {};
  std::lock_guard<std::mutex> guard(mutex_);
  const uint8_t function = request[kFunction];
  const uint16_t start = WordAt(request, kPduData);
  const uint16_t second = WordAt(request, kPduData + 2);  // quantity or value
  Bytes data;
  switch (function) {
    case kFcReadCoils:
    case kFcReadDiscreteInputs: {
      if (!Fits(start, second)) return Exception(request, kExceptionIllegalDataAddress);
      const std::vector<uint8_t>& bits = function == kFcReadCoils ? coils_ : discrete_;
      // Byte count first, then the bits packed low bit first: quantity 10 gives byte count 2, and
      // coil start+9 lands in bit 1 of the second byte.
      data.push_back(static_cast<uint8_t>((second + 7) / 8));
      data.resize(1 + (second + 7) / 8, 0);
      for (uint32_t i = 0; i < second; ++i) {
        if (bits[start + i]) data[1 + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
      }
      return Frame(request, function, data);
    }
    case kFcReadHoldingRegisters:
    case kFcReadInputRegisters: {
      if (!Fits(start, second)) return Exception(request, kExceptionIllegalDataAddress);
      const std::vector<uint16_t>& registers = function == kFcReadHoldingRegisters ? holding_ : input_;
      // Two bytes of count per register, then each register high byte first.
      data.push_back(static_cast<uint8_t>(2 * second));
      for (uint32_t i = 0; i < second; ++i) AppendWord(data, registers[start + i]);
      return Frame(request, function, data);
    }
    // A single write touches one address that always exists, so there is no range check; any value
    // other than kCoilOn switches the coil off.
    case kFcWriteSingleCoil:
      coils_[start] = second == kCoilOn ? 1 : 0;
      break;
    case kFcWriteSingleRegister:
      holding_[start] = second;
      break;
    case kFcWriteMultipleCoils: {
      // The coil bits follow the byte count at offset 13, so the frame needs 13 bytes plus one per
      // eight coils: 10 coils need 15 bytes.
      if (!Fits(start, second) || request.size() < kPduData + 5 + (second + 7) / 8u) {
        return Exception(request, kExceptionIllegalDataAddress);
      }
      for (uint32_t i = 0; i < second; ++i) {
        coils_[start + i] = (request[kPduData + 5 + i / 8] >> (i % 8)) & 1;
      }
      break;
    }
    case kFcWriteMultipleRegisters: {
      // The registers follow the byte count at offset 13, two bytes each: 3 registers need 19
      // bytes.
      if (!Fits(start, second) || request.size() < kPduData + 5 + 2u * second) {
        return Exception(request, kExceptionIllegalDataAddress);
      }
      for (uint32_t i = 0; i < second; ++i) holding_[start + i] = WordAt(request, kPduData + 5 + 2 * i);
      break;
    }
    default:
      return Exception(request, kExceptionIllegalFunction);
  }
  // Each of the four writes replies by echoing the start and the quantity or value it was given.
  AppendWord(data, start);
  AppendWord(data, second);
  return Frame(request, function, data);
}

// The accessors take the same mutex as Answer, so a test sees a request's writes either whole or
// not at all.
uint16_t RegisterBank::Holding(uint16_t address) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return holding_[address];
}
void RegisterBank::SetHolding(uint16_t address, uint16_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  holding_[address] = value;
}
uint16_t RegisterBank::Input(uint16_t address) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return input_[address];
}
void RegisterBank::SetInput(uint16_t address, uint16_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  input_[address] = value;
}
bool RegisterBank::Coil(uint16_t address) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return coils_[address] != 0;
}
void RegisterBank::SetCoil(uint16_t address, bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  coils_[address] = on ? 1 : 0;
}
bool RegisterBank::Discrete(uint16_t address) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return discrete_[address] != 0;
}
void RegisterBank::SetDiscrete(uint16_t address, bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  discrete_[address] = on ? 1 : 0;
}

}  // namespace toldex::testing
