// A communication failure said in words, from the Windows Sockets numbers in
// the driver's lines: "connection refused by 127.0.0.5:1502", "no answer
// within 1000 ms", with the number beside it for the log. A send on a station
// that has no socket fails with 10038 whatever kept it from connecting, so the
// connect's own error is remembered from the start and the warm starts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host_log.h"

namespace toldex::cli {

class FailureCauses {
 public:
  // The lines of a ColdStart, or of a WarmStart that reconnected `station`
  // (-1: take the station from the lines, as a ColdStart names each).
  void NoteConnects(const std::vector<LogEntry>& lines, int station);

  // The cause of a failed exchange with the station at `address`, in words,
  // or empty when the lines carry no socket error.
  std::string Cause(const std::vector<LogEntry>& lines, int station, const std::string& address, int timeoutMs) const;

  // Why the station's last connect failed, in words; empty when it did not.
  std::string ConnectCause(int station, const std::string& address, int timeoutMs) const;

 private:
  std::map<int, int> connectErrors_;  // station: the error of its last failed connect
};

// The exception code of a Modbus exception reply, from the driver's line
// that names it ("... Errcode 02h - Illegal Data Address"); -1 when none.
int ExceptionCodeIn(const std::vector<LogEntry>& lines);

// "exception 02h Illegal Data Address", by the Modbus names of the codes.
std::string ExceptionName(int code);

// What an exception reply means for the one commissioning: for 0Ah and 0Bh,
// that a gateway could not reach the unit behind it.
std::string ExceptionCause(int code, int unit);

// "connection refused by ADDRESS (Windows Sockets error 10061)" and the like.
std::string SocketErrorInWords(int error, const std::string& address, int timeoutMs);

}  // namespace toldex::cli
