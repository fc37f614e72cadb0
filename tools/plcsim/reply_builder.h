// Executes a request on a station's register map and builds its reply
// without sending it, so that chaos can damage the reply before it goes to
// the client. Where libmodbus is at hand its server builds the reply
// (reply_builder_libmodbus.cpp); elsewhere the simulator's own rules do
// (reply_builder_own.cpp, modbus_reply.h), which answer byte for byte the
// same. One builder per connection thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/server_socket.h"
#include "plcsim/register_map.h"

typedef struct _modbus modbus_t;

namespace plcsim {

class ReplyBuilder {
 public:
  ReplyBuilder();
  ~ReplyBuilder();
  ReplyBuilder(const ReplyBuilder&) = delete;
  ReplyBuilder& operator=(const ReplyBuilder&) = delete;

  bool Ready() const { return ready_; }
  // Executes the request (a whole Modbus TCP frame, in a buffer of
  // toldex::kMaxTcpFrameSize bytes) on the map under its lock and returns the
  // length of the reply written to `reply` (capacity
  // toldex::kMaxTcpFrameSize), 0 when there is none.
  int Build(const uint8_t* request, int length, RegisterMap& map, std::mutex& mapMutex, uint8_t* reply);

 private:
  bool ready_ = false;
  // libmodbus's server, where it builds the replies: it writes them into one
  // end of a local socket pair, and they are read back from the other.
  modbus_t* context_ = nullptr;
  toldex::platform::ServerSocket pair_[2] = {toldex::platform::kNoServerSocket, toldex::platform::kNoServerSocket};
};

}  // namespace plcsim
