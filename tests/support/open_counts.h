// What the driver and the test peers hold open in the process: threads,
// sockets and events, as the platform layer counts them.
#pragma once

#include "platform/event.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace toldex::testing {

struct OpenCounts {
  int threads;
  int sockets;
  int events;
  static OpenCounts Now() {
    return OpenCounts{platform::ThreadRunningCount(), platform::SocketOpenCount(),
                      platform::EventOpenCount()};
  }
  bool operator==(const OpenCounts&) const = default;
};

}  // namespace toldex::testing
