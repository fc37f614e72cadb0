// The Modbus TCP exchange.
//
// One pass of a station runs under the station's lock, so two host threads on
// one station never interleave their requests and replies, while different
// stations run in parallel. Before each send, bytes that already wait on the
// socket (a reply that came after its time-out, surplus bytes of a long reply)
// are dropped: they can only belong to an earlier request. The drop is bounded
// (a few maximal frames): a peer that streams bytes without end would
// otherwise hold the station's lock and the host's thread for ever; more than
// that fails the attempt.
//
// Each attempt has one deadline, the time-out counted from its send: every
// send and receive of the attempt waits only for what remains of it. A socket
// time-out applies to each call on its own, so a peer that trickles its reply
// a byte at a time just inside it would hold an attempt for as many time-outs
// as the reply has bytes.
#include "transport/exchange.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "records/log.h"
#include "records/shared_field.h"
#include "platform/lock.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace toldex {
namespace {

// Byte positions of a read request's quantity.
constexpr int kQuantityHigh = 10;
constexpr int kQuantityLow = 11;

constexpr int kFirstRetry = 1;
constexpr int kBlocksizeMask = 0xFFFF;  // log lines show the low 16 bits of a block size
// The late replies of a whole pass, with room to spare; more stale bytes than
// this before one send is a flood, not a late reply.
constexpr int kMaxStaleBytes = kAttemptsPerPass * kMaxFrameSize;

// Shared by every instance and thread of the process; wraps from 255 to 0.
constinit std::atomic<uint8_t> g_nextTransactionId{0};

// Used instead of a wait in milliseconds: the call may wait as long as the
// socket's own time-out lets it.
constexpr int32_t kSocketsOwnWait = -1;

// How long the next call of the attempt may wait: while the whole time-out
// still lies ahead (the usual first send and first receive), the socket's own
// time-out is the deadline and the call needs no wait of its own, which keeps
// the usual exchange at one system call per send and receive; later, what
// remains (0 once the deadline has passed: what is already there is still
// taken).
int32_t AllowedWait(const AttemptLimit& limit) {
  if (limit.deadline == kNoDeadline) return kSocketsOwnWait;
  const uint64_t now = platform::MonotonicMilliseconds();
  if (now >= limit.deadline) return 0;
  const uint64_t remaining = limit.deadline - now;
  if (remaining >= static_cast<uint64_t>(limit.timeoutMs)) return kSocketsOwnWait;
  return static_cast<int32_t>(remaining);
}

int SendWithin(platform::SocketHandle socket, const uint8_t* bytes, int length,
               const AttemptLimit& limit) {
  const int32_t wait = AllowedWait(limit);
  if (wait == kSocketsOwnWait) return platform::SocketSend(socket, bytes, length);
  return platform::SocketSendWithin(socket, bytes, length, wait);
}

int ReceiveWithin(platform::SocketHandle socket, uint8_t* buffer, int capacity,
                  const AttemptLimit& limit) {
  const int32_t wait = AllowedWait(limit);
  if (wait == kSocketsOwnWait) return platform::SocketReceive(socket, buffer, capacity);
  return platform::SocketReceiveWithin(socket, buffer, capacity, wait);
}

bool IsResetError(int socketError) {
  return socketError == platform::kSockErrConnectionAborted ||
         socketError == platform::kSockErrConnectionReset;
}

// The log lines of one pass; the two flavours word them differently.
void LogRetry(Flavour flavour, const char* tagText, int blocksize, int attempt) {
  if (flavour == Flavour::kRead) {
    LOG(kLogDetail, "TOLDEX: DoBlockRead() reading tag '%s' Blocksize %d retry %d", tagText,
        blocksize, attempt);
  } else {
    LOG(kLogDetail, "TOLDEX: DoWrite() writing tag '%s' Blocksize %d retry %d", tagText, blocksize,
        attempt);
  }
}

void LogReceiveFailed(Flavour flavour) {
  if (flavour == Flavour::kRead) {
    LOG(kLogDetail, "TOLDEX: DoBlockRead() failed on RecvStr() Socket Error");
  } else {
    LOG(kLogDetail, "TOLDEX: DoBlockWrite() failed on RecvStr() Socket Error");
  }
}

void LogTransactionMismatch(Flavour flavour, int queryId, int replyId) {
  if (flavour == Flavour::kRead) {
    LOG(kLogDetail,
        "TOLDEX: VpiTcpSendRcv() answer is not related to the query : Query iId= %d, reponse = %d",
        queryId, replyId);
  } else {
    LOG(kLogDetail,
        "TOLDEX: DoWrite() anwser is not related to the query. iId query = %d, iId response = %d",
        queryId, replyId);
  }
}

void LogEchoMismatch(Flavour flavour) {
  if (flavour == Flavour::kRead) {
    LOG(kLogDetail, "TOLDEX: DoBlockRead() Request /Reply mismatch");
  } else {
    LOG(kLogDetail, "TOLDEX: DoWrite() Request /Reply mismatch");
  }
}

void LogResetOnSend(Flavour flavour, const StationRecord& station, int socketError,
                    const char* tagText, int blocksize) {
  if (flavour == Flavour::kRead) {
    LOG(kLogEvent,
        "TOLDEX: DoBlockRead() Connection reset on send() IP: '%s' Sock errcode: %d Tag '%s' "
        "Blocksize %d",
        station.ip, socketError, tagText, blocksize);
  } else {
    LOG(kLogEvent, "TOLDEX: DoBlockWrite() Connection has been reset, tag concerned '%s' Blocksize %d",
        tagText, blocksize);
  }
}

void LogResetOnReceive(Flavour flavour, const StationRecord& station, int socketError,
                       const char* tagText, int blocksize) {
  if (flavour == Flavour::kRead) {
    LOG(kLogEvent,
        "TOLDEX: DoBlockRead() Connection reset on recv(). IP: '%s' Sock errcode: %d Tag '%s' "
        "Blocksize %d",
        station.ip, socketError, tagText, blocksize);
  } else {
    LOG(kLogEvent, "TOLDEX: DoBlockWrite() Connection has been reset, tag concerned '%s' Blocksize %d",
        tagText, blocksize);
  }
}

}  // namespace

int BuildTcpFrame(const uint8_t* request, int* length, uint8_t* frame) {
  const int n = *length;
  if (n < 0 || n > kMaxRequestSize) return 1;
  frame[kTransactionIdHigh] = 0;
  frame[kTransactionIdLow] = g_nextTransactionId.fetch_add(1, std::memory_order_relaxed);
  frame[kProtocolIdHigh] = 0;
  frame[kProtocolIdLow] = 0;
  frame[kLengthHigh] = 0;
  frame[kLengthLow] = static_cast<uint8_t>(n);
  std::memcpy(frame + kUnitIdAt, request, static_cast<size_t>(n));
  *length = n + kMbapBeforeUnitSize;
  return 0;
}

AttemptLimit StartAttempt(int32_t socketTimeoutMs) {
  if (socketTimeoutMs <= 0) return AttemptLimit{socketTimeoutMs, kNoDeadline};
  return AttemptLimit{socketTimeoutMs,
                      platform::MonotonicMilliseconds() + static_cast<uint64_t>(socketTimeoutMs)};
}

int SendStr(platform::SocketHandle socket, int length, const uint8_t* bytes,
            const AttemptLimit& limit, int* socketError) {
  // One byte beyond the bound tells a flood from a pass's worth of late replies.
  const int stale = platform::SocketDiscardPending(socket, kMaxStaleBytes + 1);
  if (stale > kMaxStaleBytes) {
    LOG(kLogDetail, "TOLDEX: SendStr() discarded %d stale bytes and more keep coming, nothing sent",
        stale);
    *socketError = 0;
    return -1;
  }
  if (stale > 0) LOG(kLogDetail, "TOLDEX: SendStr() discarded %d stale bytes", stale);

  platform::SocketClearLastError();
  int sent = 0;
  while (sent < length) {
    const int count = SendWithin(socket, bytes + sent, length - sent, limit);
    if (count < 0) {
      sent = -1;
      break;
    }
    sent += count;
  }
  *socketError = 0;
  if (sent < 0) {
    *socketError = platform::SocketLastError();
    LOG(kLogDetail, "TOLDEX: SendStr() failed. Sock errorcode = %d", *socketError);
  }
  return sent;
}

int RecvStr(platform::SocketHandle socket, int expectedLength, int capacity, uint8_t* buffer,
            const AttemptLimit& limit, int* socketError) {
  platform::SocketClearLastError();
  // The first receive's size bounds every later one, so the buffer is never
  // written beyond it.
  const int wanted = (expectedLength != 0 && expectedLength < capacity) ? expectedLength : capacity;
  int total = 0;
  for (;;) {
    const int count = ReceiveWithin(socket, buffer + total, wanted - total, limit);
    if (count <= 0) {  // an error, or 0: the peer closed the connection
      total = -1;
      break;
    }
    total += count;
    if (expectedLength == 0 || total >= wanted) break;
    if (total == kExceptionReplySize && (buffer[kFunctionCodeAt] & kExceptionBit) != 0) break;
  }
  *socketError = 0;
  if (total < 0) {
    *socketError = platform::SocketLastError();
    LOG(kLogDetail, "TOLDEX: RecvStr() failed. Sock errorcode = %d", *socketError);
  }
  return total;
}

int ReadReplyDataBytes(uint8_t functionCode, int64_t quantity) {
  const int64_t bytes = (functionCode == kFcReadCoils || functionCode == kFcReadDiscreteInputs)
                            ? BytesOfBits(quantity)
                            : kBytesPerRegister * quantity;
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes);
}

int ExpectedReplyLength(const uint8_t* frame, Flavour flavour) {
  if (flavour == Flavour::kWrite) return kWriteReplySize;
  const int quantity = (frame[kQuantityHigh] << kBitsPerByte) | frame[kQuantityLow];
  return kExceptionReplySize + ReadReplyDataBytes(frame[kFunctionCodeAt], quantity);
}

// The words the driver's log lines have always had, shorter than the
// protocol's names (kModbusExceptions): people and scripts that read the log
// know these.
const char* ExceptionText(uint8_t code, char (&scratch)[8]) {
  switch (code) {
    case kExceptionIllegalFunction: return "Illegal Function Code";
    case kExceptionIllegalDataAddress: return "Illegal Data Address";
    case kExceptionIllegalDataValue: return "Illegal Data Value";
    case kExceptionServerDeviceFailure: return "Server Failure";
    case kExceptionAcknowledge: return "Acknowledge";
    case kExceptionServerDeviceBusy: return "Server Busy";
    case kExceptionGatewayPathUnavailable:
    case kExceptionGatewayTargetFailed: return "Gateway Problem";
    default:
      std::snprintf(scratch, sizeof scratch, "%02Xh", code);
      return scratch;
  }
}

void VpiTcpSendRcv(const ExchangeCall& call, const uint8_t* frame, int frameLength,
                   ExchangeResult& result) {
  InstanceRecord& instance = call.instance;
  const Flavour flavour = call.flavour;
  const char* tagText = call.tagText;
  StationRecord& record = instance.stations[call.station];
  const int blocksize = call.blockSize & kBlocksizeMask;
  const bool checkTransaction = LoadShared(instance.receivedFramesChecking) == 1;

  result.status = kStatusCommFailure;
  result.aborted = false;
  result.receivedLength = 0;

  platform::LockGuard guard(instance.stationLocks[call.station]);
  for (int attempt = 0; attempt < kAttemptsPerPass; ++attempt) {
    if (attempt >= kFirstRetry) {
      LogRetry(flavour, tagText, blocksize, attempt);
      // A write counts every retry as one more failure.
      if (flavour == Flavour::kWrite) CountUp(record.numFails);
    }
    CountUp(record.numComms);

    const AttemptLimit limit = StartAttempt(LoadShared(record.socketTimeoutMs));
    int socketError = 0;
    if (SendStr(LoadShared(record.socket), frameLength, frame, limit, &socketError) < 0) {
      result.status = kStatusCommFailure;
      // A send refused for a flood of stale bytes has no socket error and no line.
      if (socketError != 0) NoteSocketError(record.happened, SocketStep::kSend, socketError);
      if (flavour == Flavour::kRead) {
        LOG(kLogDetail, "TOLDEX: DoBlockRead() failed on SendStr() Socket Error");
      }
      if (IsResetError(socketError)) {
        LogResetOnSend(flavour, record, socketError, tagText, blocksize);
      }
      CountUp(record.numFails);
      continue;
    }

    std::memset(result.reply, 0, sizeof result.reply);
    result.receivedLength = 0;
    const int expected = ExpectedReplyLength(frame, flavour);
    if (flavour == Flavour::kRead && LoadShared(record.socket) == platform::kNoSocket) {
      LOG(kLogEvent, "TOLDEX : DoBlockRead() Invalid Socket ");
      result.status = kStatusCommFailure;
      result.aborted = true;
      return;
    }

    const int received = RecvStr(LoadShared(record.socket), expected, kReplyCapacity, result.reply,
                                 limit, &socketError);
    if (received < 0) {
      result.status = kStatusCommFailure;
      NoteSocketError(record.happened, SocketStep::kReceive, socketError);
      LogReceiveFailed(flavour);
      if (IsResetError(socketError)) {
        LogResetOnReceive(flavour, record, socketError, tagText, blocksize);
      }
      CountUp(record.numFails);
      continue;
    }
    result.receivedLength = received;

    if (checkTransaction && result.reply[kTransactionIdLow] != frame[kTransactionIdLow]) {
      LogTransactionMismatch(flavour, frame[kTransactionIdLow], result.reply[kTransactionIdLow]);
      result.status = kStatusCommFailure;
      CountUp(record.numFails);
      continue;
    }
    if (received == kExceptionReplySize) {
      result.status = kStatusRequestFailed;
      if (flavour == Flavour::kRead) LOG(kLogDetail, "TOLDEX: DoBlockRead() error response");
      return;
    }
    if (result.reply[kUnitIdAt] == frame[kUnitIdAt] &&
        result.reply[kFunctionCodeAt] == frame[kFunctionCodeAt]) {
      result.status = kStatusOk;
      return;
    }
    LogEchoMismatch(flavour);
    result.status = kStatusRequestFailed;
    CountUp(record.numFails);
  }
}

void FinishExchange(const ExchangeCall& call, const ExchangeResult& result) {
  StationRecord& record = call.instance.stations[call.station];
  const Flavour flavour = call.flavour;
  const char* tagText = call.tagText;
  const int32_t status = result.status;
  const uint8_t* lastReply = result.reply;
  const int blocksize = call.blockSize & kBlocksizeMask;
  if (status == kStatusCommFailure) {
    if (flavour == Flavour::kRead) {
      LOG(kLogDetail, "TOLDEX: DoBlockRead() reading tag '%s' Blocksize %d failed rc = %d", tagText,
          blocksize, status);
    } else {
      LOG(kLogDetail, "TOLDEX: DoWrite() Comms fail writing to tag '%s'", tagText);
    }
    CountUp(record.commFails);
  } else if (status == kStatusRequestFailed) {
    CountUp(record.errors);
    if ((lastReply[kFunctionCodeAt] & kExceptionBit) != 0) {
      const uint8_t code = lastReply[kExceptionCodeAt];
      NoteExceptionReply(record.happened, code);
      char scratch[8];
      const char* text = ExceptionText(code, scratch);
      if (flavour == Flavour::kRead) {
        LOG(kLogDetail, "TOLDEX: DoBlockRead() failed. Tag '%s' Blocksize %d Errcode %02Xh - %s",
            tagText, blocksize, code, text);
      } else {
        LOG(kLogDetail,
            "TOLDEX: DoWrite() writing tag '%s' Blocksize %d failed. Errorcode: %02Xh - %s",
            tagText, blocksize, code, text);
      }
    }
  } else {
    CountUp(record.numSuccess);
  }
  if (status == kStatusCommFailure && LoadShared(record.online) == 1) {
    StoreShared(record.online, 0);
  }
}

}  // namespace toldex
