// The Modbus protocol's own numbers: the function codes, the exception
// reply's mark and its codes with their names, a coil's on value, the MBAP
// header's lengths and the frame and data limits. The driver, toldex, the
// simulator and the tests' peers all write and read the same bytes, so they
// take these from here rather than each keeping a copy that could drift.
#pragma once

#include <cstdint>

namespace toldex {

// The MBAP header is transaction id, protocol id, length, then the unit id.
// The length field counts from the unit id on, so the 6 bytes before the unit
// id are the ones it leaves out: a frame is that many bytes plus its length.
constexpr int kMbapBeforeUnitSize = 6;
// The same header with the unit id: the function code is the byte after it.
constexpr int kMbapWithUnitSize = 7;
// Where the header's fields stand in a frame, request or reply, and the
// bytes that follow it: two-byte fields are high byte first.
constexpr int kTransactionIdHigh = 0;
constexpr int kTransactionIdLow = 1;
constexpr int kProtocolIdHigh = 2;
constexpr int kProtocolIdLow = 3;
constexpr int kLengthHigh = 4;
constexpr int kLengthLow = 5;
constexpr int kUnitIdAt = kMbapBeforeUnitSize;
constexpr int kFunctionCodeAt = kMbapWithUnitSize;
constexpr int kExceptionCodeAt = kFunctionCodeAt + 1;  // in an exception reply
// An exception reply is the header, the function code and the exception code.
constexpr int kExceptionReplySize = kExceptionCodeAt + 1;
// The largest Modbus TCP frame: the 7 header bytes and a PDU of 253.
constexpr int kMaxTcpFrameSize = 260;
// The most data one read's reply can carry (125 registers, 2000 bits): no
// block may ask for more.
constexpr int kMaxReadDataBytes = 250;

constexpr uint8_t kFcReadCoils = 0x01;
constexpr uint8_t kFcReadDiscreteInputs = 0x02;
constexpr uint8_t kFcReadHoldingRegisters = 0x03;
constexpr uint8_t kFcReadInputRegisters = 0x04;
constexpr uint8_t kFcWriteSingleCoil = 0x05;
constexpr uint8_t kFcWriteSingleRegister = 0x06;
constexpr uint8_t kFcReadExceptionStatus = 0x07;
constexpr uint8_t kFcWriteMultipleCoils = 0x0F;
constexpr uint8_t kFcWriteMultipleRegisters = 0x10;
constexpr uint8_t kFcMaskWriteRegister = 0x16;
constexpr uint8_t kFcReadWriteMultipleRegisters = 0x17;

// A reply's function code with this bit set is an exception reply: one byte,
// the exception code, follows.
constexpr uint8_t kExceptionBit = 0x80;

// The value word of a single coil write: these two and no other.
constexpr uint16_t kCoilOn = 0xFF00;
constexpr uint16_t kCoilOff = 0x0000;

constexpr uint8_t kExceptionIllegalFunction = 0x01;
constexpr uint8_t kExceptionIllegalDataAddress = 0x02;
constexpr uint8_t kExceptionIllegalDataValue = 0x03;
constexpr uint8_t kExceptionServerDeviceFailure = 0x04;
constexpr uint8_t kExceptionAcknowledge = 0x05;
constexpr uint8_t kExceptionServerDeviceBusy = 0x06;
constexpr uint8_t kExceptionMemoryParityError = 0x08;
// A gateway's two: it could not route the request, or the unit behind it did
// not answer.
constexpr uint8_t kExceptionGatewayPathUnavailable = 0x0A;
constexpr uint8_t kExceptionGatewayTargetFailed = 0x0B;

struct ModbusException {
  uint8_t code;
  const char* name;  // as the protocol names it
};

inline constexpr ModbusException kModbusExceptions[] = {
    {kExceptionIllegalFunction, "Illegal Function"},
    {kExceptionIllegalDataAddress, "Illegal Data Address"},
    {kExceptionIllegalDataValue, "Illegal Data Value"},
    {kExceptionServerDeviceFailure, "Server Device Failure"},
    {kExceptionAcknowledge, "Acknowledge"},
    {kExceptionServerDeviceBusy, "Server Device Busy"},
    {kExceptionMemoryParityError, "Memory Parity Error"},
    {kExceptionGatewayPathUnavailable, "Gateway Path Unavailable"},
    {kExceptionGatewayTargetFailed, "Gateway Target Device Failed to Respond"},
};

// The protocol's name of an exception code; null for a code it gives none.
constexpr const char* ModbusExceptionName(int code) {
  for (const ModbusException& exception : kModbusExceptions) {
    if (exception.code == code) return exception.name;
  }
  return nullptr;
}

}  // namespace toldex
