// The peer of the fuzz targets that exchange frames: a thread on the other end
// of a socket pair, started once and kept for every run (libFuzzer calls a
// target many thousand times; a thread a run would cost more than the run).
// Serve hands it one connection and the script to play on it; Wait returns
// once the script has let go of the connection.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "records/modbus_codes.h"

namespace toldex::fuzz {

// One whole request frame (the header, then what its length field says), or
// an empty one when the client closed its side.
inline std::vector<uint8_t> ReadRequest(int socket) {
  std::vector<uint8_t> frame(kMbapBeforeUnitSize);
  size_t have = 0;
  while (have < frame.size()) {
    const ssize_t count = recv(socket, frame.data() + have, frame.size() - have, 0);
    if (count <= 0) return {};
    have += static_cast<size_t>(count);
    if (have == static_cast<size_t>(kMbapBeforeUnitSize)) frame.resize(kMbapBeforeUnitSize + frame[kLengthLow]);
  }
  return frame;
}

// `Script` has a Play(int socket) that answers on the connection until the
// client closes it.
template <typename Script>
class SocketPairPeer {
 public:
  SocketPairPeer() : thread_([this] { Run(); }) { thread_.detach(); }

  void Serve(int socket, const Script& script) {
    std::unique_lock<std::mutex> lock(mutex_);
    socket_ = socket;
    script_ = script;
    done_ = false;
    wake_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return done_; });
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return socket_ >= 0; });
      script_.Play(socket_);
      socket_ = -1;
      done_ = true;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  int socket_ = -1;
  Script script_{};
  bool done_ = true;
  std::thread thread_;  // last: it starts once the rest is set up
};

}  // namespace toldex::fuzz
