// A communication failure said in words, from what the driver's station
// record says happened: "connection refused by 127.0.0.5:1502", "no answer
// within 1000 ms", with the Windows Sockets number beside it for the log. A
// send on a station that has no socket fails with 10038 whatever kept it from
// connecting, so the station's own connect error is named then.
#pragma once

#include <string>

#include "records/station_happenings.h"

namespace toldex::cli {

// The cause of a failed exchange with the station at `address`, in words,
// from its record taken before and after the call; empty when no socket
// error happened during the call.
std::string ExchangeCause(const StationHappenings& before, const StationHappenings& after, const std::string& address,
                          int timeoutMs);

// Why the station's last connect failed, in words; empty when it did not.
std::string ConnectCause(const StationHappenings& happened, const std::string& address, int timeoutMs);

// The code of the exception reply the station gave during the call; -1 when
// none came.
int ExceptionCodeBetween(const StationHappenings& before, const StationHappenings& after);

// "exception 02h Illegal Data Address", by the Modbus names of the codes.
std::string ExceptionName(int code);

// What an exception reply means for the one commissioning: for 0Ah and 0Bh,
// that a gateway could not reach the unit behind it.
std::string ExceptionCause(int code, int unit);

// "connection refused by ADDRESS (Windows Sockets error 10061)" and the like.
std::string SocketErrorInWords(int error, const std::string& address, int timeoutMs);

}  // namespace toldex::cli
