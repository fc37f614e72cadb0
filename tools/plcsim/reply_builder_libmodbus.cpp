// The replies of libmodbus's server: modbus_reply writes into one end of a
// local socket pair, and the reply is read back from the other end.
#include <modbus.h>

#include "plcsim/chaos.h"
#include "plcsim/reply_builder.h"

namespace plcsim {
namespace {

namespace platform = toldex::platform;

// libmodbus needs a context to build replies; the address is never used.
constexpr const char* kUnusedAddress = "127.0.0.1";
constexpr int kUnusedPort = 502;
// libmodbus sleeps for the response time-out before some exception replies;
// the shortest time-out it accepts keeps that sleep out of the way.
constexpr uint32_t kShortestTimeoutMicroseconds = 1;

// libmodbus's view of the station's tables.
modbus_mapping_t MappingOf(RegisterMap& map) {
  modbus_mapping_t mapping{};
  mapping.nb_bits = static_cast<int>(map.coils.size());
  mapping.nb_input_bits = static_cast<int>(map.discreteInputs.size());
  mapping.nb_registers = static_cast<int>(map.holdingRegisters.size());
  mapping.nb_input_registers = static_cast<int>(map.inputRegisters.size());
  mapping.tab_bits = map.coils.data();
  mapping.tab_input_bits = map.discreteInputs.data();
  mapping.tab_registers = map.holdingRegisters.data();
  mapping.tab_input_registers = map.inputRegisters.data();
  return mapping;
}

}  // namespace

ReplyBuilder::ReplyBuilder() {
  if (!platform::ServerPair(pair_)) {
    pair_[0] = pair_[1] = platform::kNoServerSocket;
    return;
  }
  context_ = modbus_new_tcp(kUnusedAddress, kUnusedPort);
  if (context_ == nullptr) return;
  modbus_set_response_timeout(context_, 0, kShortestTimeoutMicroseconds);
  modbus_set_socket(context_, static_cast<int>(pair_[0]));
  ready_ = true;
}

ReplyBuilder::~ReplyBuilder() {
  if (context_ != nullptr) modbus_free(context_);  // leaves the socket to us
  for (platform::ServerSocket socket : pair_) {
    if (socket != platform::kNoServerSocket) platform::ServerClose(socket);
  }
}

int ReplyBuilder::Build(const uint8_t* request, int length, RegisterMap& map, std::mutex& mapMutex,
                        uint8_t* reply) {
  if (!ready_) return 0;
  int rc;
  {
    std::lock_guard<std::mutex> guard(mapMutex);
    modbus_mapping_t mapping = MappingOf(map);
    rc = modbus_reply(context_, request, length, &mapping);
  }
  if (rc <= 0) return 0;
  // The whole reply went into the pair in one send before modbus_reply returned.
  int total = 0;
  while (total < toldex::kMaxTcpFrameSize) {
    const int got = platform::ServerReceiveNow(pair_[1], reply + total, toldex::kMaxTcpFrameSize - total);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

}  // namespace plcsim
