// What the driver and the test peers hold open in the process: threads
// started through the platform layer and still running, sockets, events.
#pragma once

namespace toldex::testing {

struct OpenCounts {
  int threads;
  int sockets;
  int events;
  static OpenCounts Now();
};

}  // namespace toldex::testing
