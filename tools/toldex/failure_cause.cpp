#include "failure_cause.h"

#include <cstdio>
#include <cstring>

namespace toldex::cli {
namespace {

constexpr int kNoSocket = 10038;          // WSAENOTSOCK
constexpr int kConnectionAborted = 10053;  // WSAECONNABORTED
constexpr int kConnectionReset = 10054;    // WSAECONNRESET
constexpr int kTimedOut = 10060;           // WSAETIMEDOUT
constexpr int kRefused = 10061;            // WSAECONNREFUSED
constexpr int kHostUnreachable = 10065;    // WSAEHOSTUNREACH
constexpr int kNetworkUnreachable = 10051; // WSAENETUNREACH

bool ConnectError(const std::string& text, int& error) {
  return std::sscanf(text.c_str(), "TOLDEX: Connect fail, error = %d", &error) == 1 ||
         std::sscanf(text.c_str(), "TOLDEX> VpiTcpSocketManagementWarmStart() error, Connect fail, error = %d", &error) == 1;
}

bool Connected(const std::string& text) { return text.find("connected successfully") != std::string::npos; }

constexpr int kGatewayPathUnavailable = 0x0A;
constexpr int kGatewayTargetFailed = 0x0B;

struct ExceptionEntry {
  int code;
  const char* name;
};
constexpr ExceptionEntry kExceptionNames[] = {
    {0x01, "Illegal Function"},        {0x02, "Illegal Data Address"},
    {0x03, "Illegal Data Value"},      {0x04, "Server Device Failure"},
    {0x05, "Acknowledge"},             {0x06, "Server Device Busy"},
    {0x08, "Memory Parity Error"},     {kGatewayPathUnavailable, "Gateway Path Unavailable"},
    {kGatewayTargetFailed, "Gateway Target Device Failed to Respond"},
};

}  // namespace

int ExceptionCodeIn(const std::vector<LogEntry>& lines) {
  // The driver names the code in hexadecimal after "Errcode " on a read and
  // "Errorcode: " on a write.
  int code = -1;
  for (const LogEntry& entry : lines) {
    for (const char* marker : {"Errcode ", "Errorcode: "}) {
      const auto at = entry.text.find(marker);
      unsigned value = 0;
      if (at != std::string::npos && std::sscanf(entry.text.c_str() + at + std::strlen(marker), "%2xh", &value) == 1) {
        code = static_cast<int>(value);
      }
    }
  }
  return code;
}

std::string ExceptionName(int code) {
  char text[80];
  const char* name = "(no standard meaning)";
  for (const ExceptionEntry& entry : kExceptionNames) {
    if (entry.code == code) name = entry.name;
  }
  std::snprintf(text, sizeof text, "exception %02Xh %s", static_cast<unsigned>(code), name);
  return text;
}

std::string ExceptionCause(int code, int unit) {
  std::string cause = "the PLC answered with " + ExceptionName(code);
  if (code == kGatewayPathUnavailable || code == kGatewayTargetFailed) {
    cause += ": a gateway could not reach the unit behind it (check the unit id";
    if (unit >= 0) cause += ", " + std::to_string(unit) + " was sent";
    cause += ")";
  }
  return cause;
}

std::string SocketErrorInWords(int error, const std::string& address, int timeoutMs) {
  std::string words;
  switch (error) {
    case kRefused: words = "connection refused by " + address; break;
    case kTimedOut: words = "no answer from " + address + " within " + std::to_string(timeoutMs) + " ms"; break;
    case kConnectionReset:
    case kConnectionAborted: words = address + " closed the connection"; break;
    case kHostUnreachable:
    case kNetworkUnreachable: words = address + " cannot be reached"; break;
    case kNoSocket: words = "no connection to " + address; break;
    default: words = "socket error talking to " + address; break;
  }
  return words + " (Windows Sockets error " + std::to_string(error) + ")";
}

void FailureCauses::NoteConnects(const std::vector<LogEntry>& lines, int station) {
  int current = station;
  for (const LogEntry& entry : lines) {
    int number = 0;
    int error = 0;
    if (station < 0 && std::sscanf(entry.text.c_str(), "TOLDEX: ColdStart() connecting station %d", &number) == 1) {
      current = number;
    } else if (current >= 0 && ConnectError(entry.text, error)) {
      connectErrors_[current] = error;
    } else if (current >= 0 && Connected(entry.text)) {
      connectErrors_.erase(current);
    }
  }
}

std::string FailureCauses::ConnectCause(int station, const std::string& address, int timeoutMs) const {
  auto found = connectErrors_.find(station);
  if (found == connectErrors_.end()) return {};
  return SocketErrorInWords(found->second, address, timeoutMs) + " at connect";
}

std::string FailureCauses::Cause(const std::vector<LogEntry>& lines, int station, const std::string& address,
                                 int timeoutMs) const {
  int last = 0;
  for (const LogEntry& entry : lines) {
    int error = 0;
    if (std::sscanf(entry.text.c_str(), "TOLDEX: SendStr() failed. Sock errorcode = %d", &error) == 1 ||
        std::sscanf(entry.text.c_str(), "TOLDEX: RecvStr() failed. Sock errorcode = %d", &error) == 1) {
      last = error;
    }
  }
  if (last == 0) return {};
  if (last == kNoSocket) {
    auto found = connectErrors_.find(station);
    if (found != connectErrors_.end()) {
      return SocketErrorInWords(found->second, address, timeoutMs) + " at connect; without a connection every send "
             "fails with 10038";
    }
  }
  return SocketErrorInWords(last, address, timeoutMs);
}

}  // namespace toldex::cli
