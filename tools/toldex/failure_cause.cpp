/*
 * Puts a communication failure into words from the driver's station record, taken before and after
 * a call. A rise in socketErrors means a socket error happened during the call, and a rise in
 * exceptionReplies means an exception reply came. Socket error numbers are mapped to a phrase
 * naming the address, and the time-out for a timed-out call. Every phrase ends with the raw
 * number.
 */
#include "failure_cause.h"

#include <cstdio>

#include "platform/socket.h"
#include "records/modbus_codes.h"

namespace toldex::cli {
namespace {

constexpr int kNoException = -1;

}  // namespace

std::string ExceptionName(int code) {
  char text[80];
  const char* name = ModbusExceptionName(code);
  // An unknown code is still printed with its number.
  if (name == nullptr) name = "(no standard meaning)";
  // Two upper-case hex digits: code 10 prints as "exception 0Ah ...".
  std::snprintf(text, sizeof text, "exception %02Xh %s", static_cast<unsigned>(code), name);
  return text;
}

std::string ExceptionCause(int code, int unit) {
  std::string cause = "the PLC answered with " + ExceptionName(code);
  // Only the two gateway codes get the hint. A negative unit means unknown, and the unit id is
  // then left out of it.
  if (code == kExceptionGatewayPathUnavailable || code == kExceptionGatewayTargetFailed) {
    cause += ": a gateway could not reach the unit behind it (check the unit id";
    if (unit >= 0) cause += ", " + std::to_string(unit) + " was sent";
    cause += ")";
  }
  return cause;
}

std::string SocketErrorInWords(int error, const std::string& address, int timeoutMs) {
  std::string words;
  switch (error) {
    case platform::kSockErrConnectionRefused: words = "connection refused by " + address; break;
    case platform::kSockErrTimedOut:
      // The time-out figures only in this phrase; the other errors ignore it.
      words = "no answer from " + address + " within " + std::to_string(timeoutMs) + " ms";
      break;
    case platform::kSockErrConnectionReset:
    case platform::kSockErrConnectionAborted: words = address + " closed the connection"; break;
    case platform::kSockErrHostUnreachable:
    case platform::kSockErrNetworkUnreachable: words = address + " cannot be reached"; break;
    case platform::kSockErrNotSocket: words = "no connection to " + address; break;
    default: words = "socket error talking to " + address; break;
  }
  // The raw number is appended in every case, the default one included, so an unmapped error still
  // shows its number.
  return words + " (Windows Sockets error " + std::to_string(error) + ")";
}

std::string ConnectCause(const StationHappenings& happened, const std::string& address, int timeoutMs) {
  // A connectError of 0 means the last connect did not fail: empty.
  if (happened.connectError == 0) return {};
  return SocketErrorInWords(happened.connectError, address, timeoutMs) + " at connect";
}

std::string ExchangeCause(const StationHappenings& before, const StationHappenings& after, const std::string& address,
                          int timeoutMs) {
  // No socket error during the call, or a peer that closed the connection
  // (no error number): nothing more to say than the failure itself.
  if (after.socketErrors == before.socketErrors || after.lastSocketError == 0) return {};
  // The error arose while connecting within this call, so its phrase is marked "at connect".
  if (after.lastSocketStep == static_cast<int32_t>(SocketStep::kConnect)) {
    return SocketErrorInWords(after.lastSocketError, address, timeoutMs) + " at connect";
  }
  // A not-a-socket error after a failed connect only follows from that connect. The connect error
  // is named first, e.g. "connection refused by ADDRESS (Windows Sockets error 10061) at connect;
  // without a connection every send fails with 10038".
  if (after.lastSocketError == platform::kSockErrNotSocket && after.connectError != 0) {
    return SocketErrorInWords(after.connectError, address, timeoutMs) +
           " at connect; without a connection every send fails with " + std::to_string(platform::kSockErrNotSocket);
  }
  return SocketErrorInWords(after.lastSocketError, address, timeoutMs);
}

int ExceptionCodeBetween(const StationHappenings& before, const StationHappenings& after) {
  // Equal counts give -1. After several replies in one call, only the last code is reported.
  return after.exceptionReplies == before.exceptionReplies ? kNoException : after.lastExceptionCode;
}

}  // namespace toldex::cli
