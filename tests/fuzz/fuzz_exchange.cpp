// Fuzzes the exchange against a scripted peer, over one connection kept for
// several calls: the first bytes choose a read request (memory type, width,
// bit, count, options) and how many calls run, each a read or a write; the
// rest is the peer's script, one reply per request it receives (every attempt
// of a pass is a request), each sent in one or more pieces. A reply may be
// shorter than expected (the attempt runs into its time-out), longer (the
// surplus is stale when the next call sends) or empty (silence). Once the
// script is used up the peer closes its sending side. The peer is a thread on
// the other end of a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "access/read_path.h"
#include "access/write_path.h"
#include "platform/socket.h"
#include "records/instance.h"
#include "socket_pair_peer.h"
#include "transport/exchange.h"

namespace {

constexpr int kStation = 1;
// Short, so that a silent or short reply costs little; every wait of an
// attempt is bounded by it.
constexpr int32_t kTimeoutMs = 5;
constexpr int kMaxCalls = 3;

toldex::InstanceRecord& Instance() {
  static std::unique_ptr<toldex::InstanceRecord> instance = [] {
    auto record = std::make_unique<toldex::InstanceRecord>();
    std::memset(record.get(), 0, sizeof *record);
    toldex::InitRuntimeState(*record);
    std::strcpy(record->stations[kStation].ip, "127.0.0.1");
    record->stations[kStation].force_address = -1;
    return record;
  }();
  return *instance;
}

// The peer's script, one reply per request it receives. Once the script is
// used up it closes its sending side, and reads on until the client closes.
struct Replies {
  const uint8_t* script = nullptr;
  size_t size = 0;

  void Play(int socket) const {
    size_t at = 0;
    // Each reply: two bytes of length (up to 299) and piece count, then its bytes.
    while (at + 2 <= size && !toldex::fuzz::ReadRequest(socket).empty()) {
      const size_t length = ((script[at] | (script[at + 1] & 1) << 8)) % 300;
      const size_t pieces = 1 + ((script[at + 1] >> 1) & 3);
      at += 2;
      const size_t end = at + length < size ? at + length : size;
      const size_t step = (end - at) / pieces + 1;
      while (at < end) {
        const size_t piece = end - at < step ? end - at : step;
        send(socket, script + at, piece, MSG_NOSIGNAL);
        at += piece;
        std::this_thread::yield();
      }
    }
    shutdown(socket, SHUT_WR);
    while (!toldex::fuzz::ReadRequest(socket).empty()) {
    }
  }
};

void RunCall(toldex::InstanceRecord& instance, const toldex::GateIo& io, bool write, int mode,
             uint16_t value) {
  uint8_t request[16];
  int length;
  if (write) {
    toldex::SingleWriteValue written{value, value, value};
    length = toldex::BuildSingleWriteRequest(io, written, instance, kStation, request);
  } else {
    length = toldex::BuildReadRequest(io, request, instance, kStation);
  }
  uint8_t frame[toldex::kMaxFrameSize];
  if (toldex::BuildTcpFrame(request, &length, frame) != 0) return;
  const toldex::Flavour flavour = write ? toldex::Flavour::kWrite : toldex::Flavour::kRead;
  toldex::ExchangeResult result{};
  const toldex::ExchangeCall call{instance, kStation, flavour, "fuzz", io.elementCount};
  toldex::VpiTcpSendRcv(call, frame, length, result);
  if (result.aborted) return;
  if (!write && result.status == 0 &&
      toldex::DecodeReadReply(io, result.reply + toldex::kMbapBeforeUnitSize, instance.options, mode) != 0) {
    result.status = 1;
  }
  toldex::FinishExchange(call, result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  static const int32_t kMemoryTypes[] = {0, 1, 3, 4, 5, 6, 7, 8, 260, 516};
  toldex::InstanceRecord& instance = Instance();
  instance.options = static_cast<uint16_t>(data[0] & 0x0E);
  instance.receivedFramesChecking = data[0] & 1;
  instance.parityAddrChecking = (data[0] >> 4) & 1;

  toldex::GateIo io{};
  io.address = "fuzz";
  io.plcNumber = kStation;
  io.memoryType = kMemoryTypes[data[1] % 10];
  io.bitWidth = (io.memoryType >= 5 && io.memoryType <= 8) ? 32 : (io.memoryType <= 1 ? 1 : 16);
  io.bitNumber = (data[2] & 0x80) ? (data[2] & 15) : -1;
  io.registerAddress = data[3];
  const int maxElements = io.bitWidth == 1 ? 2000 : (io.bitWidth == 16 ? 125 : 62);
  io.elementCount = 1 + (data[4] | (data[5] << 8)) % maxElements;
  uint8_t value[256] = {};
  io.value = value;
  const int mode = (data[2] & 0x40) ? 2 : 1;
  const int calls = 1 + (data[6] & 3) % kMaxCalls;

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  toldex::platform::SocketSetSendTimeout(pair[0], kTimeoutMs);
  toldex::platform::SocketSetReceiveTimeout(pair[0], kTimeoutMs);
  // Never destroyed: its thread waits on it until the process ends.
  static auto& peer = *new toldex::fuzz::SocketPairPeer<Replies>;
  peer.Serve(pair[1], Replies{data + 7, size - 7});
  instance.stations[kStation].socketTimeoutMs = kTimeoutMs;
  instance.stations[kStation].socket = pair[0];

  for (int call = 0; call < calls; ++call) {
    const bool write = (data[6] >> (2 + call)) & 1;
    // A single write writes one element.
    toldex::GateIo gate = io;
    if (write) gate.elementCount = 1;
    RunCall(instance, gate, write, mode, static_cast<uint16_t>(data[4] << 8 | data[5]));
  }
  shutdown(pair[0], SHUT_WR);  // a peer still waiting for a request gives up
  peer.Wait();
  instance.stations[kStation].socket = -1;
  close(pair[0]);
  close(pair[1]);
  return 0;
}
