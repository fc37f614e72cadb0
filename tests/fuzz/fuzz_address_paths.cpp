// Fuzzes what the address parsers accept through the read and the write paths:
// the first bytes choose the configuration (protocol, base, options, parity),
// the parser, the gate type and block length, and how the peer answers; then
// comes the address text, up to a NUL; the rest is the value the write sends
// and, for a scripted peer, its raw replies. Every address a parser accepts
// is read and then written as the host would, with the parsed address, on a
// station whose peer is a thread on the other end of a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/started_instances.h"
#include "platform/socket.h"
#include "records/instance.h"
#include "records/operations.h"
#include "records/registration_queue.h"
#include "socket_pair_peer.h"

namespace {

// Short, so that a silent or short reply costs little.
constexpr int32_t kTimeoutMs = 5;
using toldex::kFunctionCodeAt;
using toldex::kUnitIdAt;

enum class Answer { kNormal, kNormalInPiecesWithSurplus, kException, kScripted };

toldex::InstanceRecord& Instance() {
  static std::unique_ptr<toldex::InstanceRecord> instance = [] {
    auto record = std::make_unique<toldex::InstanceRecord>();
    std::memset(record.get(), 0, sizeof *record);
    toldex::InitRuntimeState(*record);
    for (toldex::StationRecord& station : record->stations) {
      station.socket = toldex::platform::kNoSocket;
      station.force_address = -1;
    }
    record->started = 1;
    toldex::RememberStartedInstance(*record);
    return record;
  }();
  return *instance;
}

// The reply of a well-behaved PLC, its data taken from `fill`.
std::vector<uint8_t> NormalReply(const std::vector<uint8_t>& request, uint8_t fill) {
  std::vector<uint8_t> reply(request.begin(), request.begin() + kFunctionCodeAt + 1);
  const uint8_t function = request[kFunctionCodeAt];
  const int quantity = request.size() >= 12 ? (request[10] << 8 | request[11]) : 0;
  if (function >= 1 && function <= 4) {
    const int bytes = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
    reply.push_back(static_cast<uint8_t>(bytes));
    for (int i = 0; i < bytes; ++i) reply.push_back(static_cast<uint8_t>(fill + i));
  } else {
    reply.insert(reply.end(), request.begin() + kFunctionCodeAt + 1,
                 request.begin() + std::min<size_t>(request.size(), 12));
  }
  reply[toldex::kLengthLow] = static_cast<uint8_t>(reply.size() - toldex::kMbapBeforeUnitSize);
  return reply;
}

void Send(int socket, const uint8_t* bytes, size_t count) {
  send(socket, bytes, count, MSG_NOSIGNAL);
}

// How the peer answers each request: the rest of the input gives the fill
// bytes of normal replies, or the raw replies of a scripted peer.
struct Answers {
  Answer answer = Answer::kNormal;
  const uint8_t* script = nullptr;
  size_t size = 0;

  void Play(int socket) const {
    size_t at = 0;
    for (;;) {
      const std::vector<uint8_t> request = toldex::fuzz::ReadRequest(socket);
      if (request.empty()) break;
      const uint8_t fill = size > 0 ? script[at++ % size] : 0;
      std::vector<uint8_t> reply = NormalReply(request, fill);
      switch (answer) {
        case Answer::kNormal:
          Send(socket, reply.data(), reply.size());
          break;
        case Answer::kNormalInPiecesWithSurplus:
          reply.push_back(fill);  // stale for the next request
          Send(socket, reply.data(), 3);
          std::this_thread::yield();
          Send(socket, reply.data() + 3, reply.size() - 3);
          break;
        case Answer::kException: {
          const uint8_t exception[] = {request[0], request[1], 0, 0, 0, 3, request[kUnitIdAt],
                                       static_cast<uint8_t>(request[kFunctionCodeAt] | toldex::kExceptionBit), fill};
          Send(socket, exception, sizeof exception);
          break;
        }
        case Answer::kScripted: {
          const size_t length = size > 0 ? script[at % size] : 0;
          const size_t start = std::min(at + 1, size);
          const size_t end = std::min(start + length, size);
          Send(socket, script + start, end - start);
          at = end;
          break;
        }
      }
    }
  }
};

int32_t Call(toldex::InstanceRecord& instance, int32_t op, void* params) {
  toldex::DriverRequest request{};
  request.instance = &instance;
  request.op = op;
  request.driverNumber = 1;
  request.params = params;
  return toldex::Dispatch(&request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const char kBases[] = {'D', 'H', 'L'};
  toldex::InstanceRecord& instance = Instance();
  instance.protocol = (data[0] & 1) ? 'J' : 'M';
  instance.base = kBases[((data[0] >> 1) & 3) % 3];
  instance.receivedFramesChecking = (data[0] >> 3) & 1;
  instance.options = static_cast<uint16_t>(data[1] & 0x0E);
  instance.parityAddrChecking = data[1] & 1;
  const bool block = data[2] & 1;
  const Answer answer = static_cast<Answer>((data[2] >> 5) & 3);

  const uint8_t* textStart = data + 4;
  const uint8_t* textEnd = std::find(textStart, data + size, 0);
  const std::string text(textStart, textEnd);
  const uint8_t* rest = textEnd < data + size ? textEnd + 1 : textEnd;
  const size_t restSize = static_cast<size_t>(data + size - rest);

  toldex::GateAddress gate{};
  gate.address = text.c_str();
  gate.gateType = data[2] >> 1 & 7;
  gate.blockLength = static_cast<int8_t>(data[3]) * 17;
  gate.plcNumber = (data[3] & 1) ? 200000 : 0;
  const int32_t parsed = Call(instance, block ? toldex::kOpBlockAddressParser
                                              : toldex::kOpSingleAddressParser, &gate);
  toldex::ClearRegistrations(instance);
  if (parsed != 0) return 0;

  // The host keeps the parsed address and hands it back with every access.
  toldex::GateIo io{};
  io.address = text.c_str();
  io.plcNumber = gate.plcNumber;
  io.memoryType = gate.memoryType;
  io.registerAddress = gate.registerAddress;
  io.bitNumber = gate.bitNumber;
  io.bitWidth = gate.bitWidth;
  io.elementCount = block ? gate.blockLength : 1;
  // Room for the widest value of every element, as the host allocates it.
  std::vector<uint8_t> values(8 * static_cast<size_t>(std::max(io.elementCount, 1)) + 8);
  for (size_t i = 0; i < values.size() && restSize > 0; ++i) values[i] = rest[i % restSize];
  io.value = values.data();

  const bool station = io.plcNumber >= 0 && io.plcNumber < toldex::kStationCount;
  int pair[2] = {-1, -1};
  // Never destroyed: its thread waits on it until the process ends.
  static auto& peer = *new toldex::fuzz::SocketPairPeer<Answers>;
  if (station) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    toldex::platform::SocketSetSendTimeout(pair[0], kTimeoutMs);
    toldex::platform::SocketSetReceiveTimeout(pair[0], kTimeoutMs);
    peer.Serve(pair[1], Answers{answer, rest, restSize});
    toldex::StationRecord& record = instance.stations[io.plcNumber];
    std::strcpy(record.ip, "127.0.0.1");
    record.socketTimeoutMs = kTimeoutMs;
    record.socket = pair[0];
  }

  Call(instance, block ? toldex::kOpBlockRead : toldex::kOpSingleRead, &io);
  Call(instance, block ? toldex::kOpBlockWrite : toldex::kOpSingleWrite, &io);

  if (station) {
    shutdown(pair[0], SHUT_WR);  // the peer stops at the next request it waits for
    peer.Wait();
    toldex::StationRecord& record = instance.stations[io.plcNumber];
    record.socket = toldex::platform::kNoSocket;
    record.ip[0] = '\0';
    close(pair[0]);
    close(pair[1]);
  }
  toldex::ClearRegistrations(instance);
  return 0;
}
