// The replies of the simulator's own server rules, where libmodbus is not at
// hand.
#include "plcsim/modbus_reply.h"
#include "plcsim/reply_builder.h"

namespace plcsim {

ReplyBuilder::ReplyBuilder() { ready_ = true; }

ReplyBuilder::~ReplyBuilder() = default;

int ReplyBuilder::Build(const uint8_t* request, int length, RegisterMap& map, std::mutex& mapMutex,
                        uint8_t* reply) {
  std::lock_guard<std::mutex> guard(mapMutex);
  return BuildModbusReply(request, length, map, reply);
}

}  // namespace plcsim
