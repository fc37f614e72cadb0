// toldex scan: which unit ids answer at a station (a gateway with serial
// devices behind it). Each unit id is asked for one holding register with a
// short time-out over one connection of its own; a reply that comes later is
// told apart by its transaction id and dropped.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common_options.h"
#include "exit_codes.h"
#include "failure_cause.h"
#include "platform/socket.h"
#include "records/modbus_codes.h"
#include "report.h"
#include "station_text.h"

namespace toldex::cli {
namespace {

// Each unit id is waited for 100 ms unless --timeout says otherwise.
constexpr int32_t kDefaultScanTimeoutMs = 100;
// A Modbus TCP read request of 12 bytes: a 7-byte header (transaction 2, protocol 2, length 2,
// unit 1), then the function code, the register (2 bytes) and the quantity (2 bytes).
constexpr int kReadRequestSize = 12;
// Unit id 255 is the top of --units, and it is also added to the default range 0 to 247.
constexpr int kLastUnit = 255;
// A holding register's address is 16 bits, so --register runs from 0 to 65535.
constexpr long kLastRegister = 65535;

const std::vector<OptionSpec> kOptions = {
    {"units", 'u', "A-B", "the unit ids to ask (default: 0-247 and 255)"},
    {"register", 'r', "N", "the holding register asked for, from 0 (default 0)"},
    {"timeout", 't', "TIME", "how long each unit id is waited for: 50ms, 1s ... (default 100ms)"},
    kHelpOption,
};

const char kDescription[] =
    "Asks each unit id at IP[:PORT] (port 502 by default) for one holding register (function 3)\n"
    "and shows those that answered: with the register's value, or with the exception they\n"
    "answered (a gateway answers 0Ah or 0Bh for a unit it cannot reach). Unit ids that do not\n"
    "answer within the time-out are not listed, only counted. Exit status 0 when some unit id\n"
    "answered, 2 when none did or the station could not be reached.\n"
    "\nExamples:\n"
    "  toldex scan 127.0.0.21:15021 --units 1-5\n"
    "  toldex scan --timeout 300ms 192.0.2.10";

// One unit id that answered, with the text shown for it: a register value or an exception name.
struct Answer {
  int unit;
  std::string text;
};

// Reads whole frames until one carries the transaction id, or the time is up.
// Returns the frame's length (0: none in time, -1: the connection ended).
int ReceiveReply(platform::SocketHandle socket, uint16_t transaction, uint8_t* frame, int32_t timeoutMs) {
  // The deadline is fixed once. Each receive gets only the time left, so late frames for earlier
  // unit ids never stretch the wait past the time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int have = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    platform::SocketSetReceiveTimeout(socket, static_cast<int32_t>(left.count()));
    const int received = platform::SocketReceive(socket, frame + have, kMaxTcpFrameSize - have);
    // A receive of 0 bytes means the station closed the connection.
    if (received == 0) return -1;
    // A failed receive with error code 0 counts as a closed connection (-1). Any other error
    // counts as time up (0).
    if (received < 0) return platform::SocketLastError() == 0 ? -1 : 0;
    have += received;
    while (have >= kMbapWithUnitSize) {
      // The length field counts the bytes after it. A reply to a one-register read has a length of
      // 5 (unit, function, byte count, two data bytes), so with the 6 bytes before the unit the
      // frame is 11 bytes long.
      const int length = kMbapBeforeUnitSize + ((frame[kLengthHigh] << 8) | frame[kLengthLow]);
      // A length that cannot be a Modbus TCP frame ends the scan as a broken connection rather
      // than skipping bytes.
      if (length > kMaxTcpFrameSize || length < kMbapWithUnitSize + 1) return -1;  // no Modbus TCP frame
      // The frame is not complete yet, so the loop waits for more bytes.
      if (have < length) break;
      if (((frame[kTransactionIdHigh] << 8) | frame[kTransactionIdLow]) == transaction) return length;
      // A late reply to an earlier unit id: dropped.
      std::memmove(frame, frame + length, static_cast<size_t>(have - length));
      have -= length;
    }
  }
}

}  // namespace

int RunScan(const Words& words) {
  const std::optional<Arguments> read =
      ReadCommandArguments(words, "scan [OPTIONS] IP[:PORT]", kDescription, kOptions);
  if (!read) return kExitOk;
  const Arguments& arguments = *read;
  // Exactly one station is scanned per run.
  if (arguments.Positionals().size() != 1) throw UsageError("name one station, IP[:PORT]");
  const GivenStation station = ReadGivenStation(arguments.Positionals()[0]);
  // A station number or unit id in the argument is refused, because every unit id in the range is
  // asked in turn.
  if (station.number >= 0 || station.unit >= 0) throw UsageError("scan takes IP[:PORT]: the unit ids are what it asks");
  const int32_t timeoutMs = arguments.Has("timeout") ? ReadTimeout(arguments.Get("timeout")) : kDefaultScanTimeoutMs;
  const long reg = arguments.GetInteger("register", 0, 0, kLastRegister);
  std::vector<int> units;
  if (arguments.Has("units")) {
    const std::string text = arguments.Get("units");
    const auto dash = text.find('-');
    long first = 0;
    long last = 0;
    // --units must be "A-B" within 0 to 255 with A not above B. For example, "1-5" asks unit ids 1
    // to 5, and "5-3" is refused.
    if (dash == std::string::npos || !ReadLong(text.substr(0, dash), first) || !ReadLong(text.substr(dash + 1), last) ||
        first < 0 || last > kLastUnit || first > last) {
      throw UsageError("--units takes A-B with 0 <= A <= B <= 255, not '" + text + "'");
    }
    for (long unit = first; unit <= last; ++unit) units.push_back(static_cast<int>(unit));
  } else {
    // By default, 249 unit ids are asked: 0 to 247, and 255.
    for (int unit = 0; unit <= 247; ++unit) units.push_back(unit);
    units.push_back(kLastUnit);
  }
  const uint16_t port = static_cast<uint16_t>(station.port >= 0 ? station.port : kModbusPort);
  const std::string address = station.ip + ":" + std::to_string(port);

  platform::SocketStartup();
  platform::SocketHandle socket = platform::SocketCreateTcp();
  // The send time-out is at least 1 s, however short the receive time-out is, so a short --timeout
  // does not make a request fail to send.
  platform::SocketSetSendTimeout(socket, timeoutMs > 1000 ? timeoutMs : 1000);
  // The handle is checked after the send time-out is set. A failed create, or a failed connect,
  // gives the communication-failure status with no unit id asked.
  if (socket == platform::kNoSocket ||
      platform::SocketConnect(socket, platform::MakeSocketAddress(station.ip.c_str(), port)) != 0) {
    PrintError("cannot connect: " + SocketErrorInWords(platform::SocketLastError(), address, timeoutMs));
    if (socket != platform::kNoSocket) platform::SocketClose(socket);
    return kExitCommFailure;
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<Answer> answers;
  int silent = 0;
  // Transaction ids run 1, 2, 3 ... with one per unit id. That is at most 256, so the id never
  // wraps, and a late reply is never taken for the current one.
  uint16_t transaction = 0;
  for (int unit : units) {
    ++transaction;
    // The header's length of 6 covers the unit, the function and the four bytes after it. The
    // final two bytes ask for a quantity of 1.
    const uint8_t request[kReadRequestSize] = {
        static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0, 0, 0, 6,
        static_cast<uint8_t>(unit), kFcReadHoldingRegisters, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0, 1};
    if (platform::SocketSend(socket, request, kReadRequestSize) != kReadRequestSize) {
      PrintError(address + " closed the connection at unit id " + std::to_string(unit));
      break;
    }
    uint8_t frame[kMaxTcpFrameSize];
    const int length = ReceiveReply(socket, transaction, frame, timeoutMs);
    // Once the connection ends, the remaining unit ids are neither asked nor counted as silent.
    if (length < 0) {
      PrintError(address + " closed the connection at unit id " + std::to_string(unit));
      break;
    }
    if (length == 0) {
      ++silent;
      continue;
    }
    // A set high bit in the function code marks an exception reply. Its code is read only when the
    // frame is long enough to hold it.
    if ((frame[kFunctionCodeAt] & kExceptionBit) != 0 && length > kExceptionCodeAt) {
      answers.push_back({unit, ExceptionName(frame[kExceptionCodeAt])});
    } else if (length >= kMbapWithUnitSize + 4) {
      answers.push_back({unit, "ok, register " + std::to_string(reg) + " holds " +
                                   std::to_string((frame[kMbapWithUnitSize + 2] << 8) | frame[kMbapWithUnitSize + 3])});
    } else {
      answers.push_back({unit, "a reply too short to read"});
    }
  }
  platform::SocketClose(socket);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  Table table({"UNIT", "ANSWER"});
  for (const Answer& answer : answers) table.AddRow({std::to_string(answer.unit), answer.text});
  // Without answers, only a sentence is printed in place of the table. The summary line follows in
  // both cases.
  std::printf("%s", answers.empty() ? "No unit id answered.\n" : table.Render().c_str());
  std::printf("%zu unit ids asked at %s in %.1f s: %zu answered, %d did not within %d ms.\n", units.size(),
              address.c_str(), seconds, answers.size(), silent, timeoutMs);
  // Exceptions count as answers, so a gateway that refuses every unit id still gives status 0.
  return answers.empty() ? kExitCommFailure : kExitOk;
}

}  // namespace toldex::cli
