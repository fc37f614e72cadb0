// The Modbus TCP exchange: framing, sending, receiving, validating, retrying,
// and the stations' counters.
#pragma once

#include <cstdint>

#include "records/instance.h"
#include "records/memory_types.h"
#include "records/modbus_codes.h"

namespace toldex {

constexpr int kMaxRequestSize = 255;   // unit id and PDU
constexpr int kMaxFrameSize = 261;
constexpr int kReplyCapacity = 261;
constexpr int kWriteReplySize = 12;
constexpr int kAttemptsPerPass = 4;

enum class Flavour { kRead, kWrite };

struct ExchangeResult {
  int32_t status;      // 0, 1 or 2
  bool aborted;        // read flavour: the station's socket vanished during the pass
  int receivedLength;
  uint8_t reply[kReplyCapacity];
};

// Frames `*length` request bytes (unit id, function code, data) with the next
// transaction identifier. 0, or 1 (nothing written) for 256 bytes or more.
int BuildTcpFrame(const uint8_t* request, int* length, uint8_t* frame);
// The time limit of one attempt: the socket's time-out, counted from the
// attempt's send. `deadline` is on the monotonic clock; kNoDeadline when the
// time-out is none (0 or negative, as on a socket).
constexpr uint64_t kNoDeadline = UINT64_MAX;
struct AttemptLimit {
  int32_t timeoutMs;
  uint64_t deadline;
};
AttemptLimit StartAttempt(int32_t socketTimeoutMs);
// Every send and receive of these waits only for what remains of the limit;
// one that reaches it fails with 10060.
int SendStr(platform::SocketHandle socket, int length, const uint8_t* bytes,
            const AttemptLimit& limit, int* socketError);
int RecvStr(platform::SocketHandle socket, int expectedLength, int capacity, uint8_t* buffer,
            const AttemptLimit& limit, int* socketError);
// Data bytes of the reply to a read of `quantity` with that function code:
// packed bits for coils and inputs, two bytes a register otherwise; saturates
// at INT32_MAX.
int ReadReplyDataBytes(uint8_t functionCode, int64_t quantity);
// The length of the whole reply (header, unit id, function code, byte count
// and data) that a framed request asks for.
int ExpectedReplyLength(const uint8_t* frame, Flavour flavour);
// The text of a Modbus exception code; `scratch` holds "%02Xh" for codes without one.
const char* ExceptionText(uint8_t code, char (&scratch)[8]);
// An operation's exchange with one station: where it goes, which flavour of
// log lines it writes, and the tag and block size those lines name. A read
// that moves to the other station of a pair changes `station` between passes.
struct ExchangeCall {
  InstanceRecord& instance;
  int station;
  Flavour flavour;
  const char* tagText;
  int blockSize;
};

// One pass of up to four attempts on the station, under the station's lock.
void VpiTcpSendRcv(const ExchangeCall& call, const uint8_t* frame, int frameLength,
                   ExchangeResult& result);
// The closing bookkeeping of an operation on the station: its counters, the
// log line of a failure or an exception reply (`result.reply`), and online
// cleared after a communication failure.
void FinishExchange(const ExchangeCall& call, const ExchangeResult& result);

}  // namespace toldex
