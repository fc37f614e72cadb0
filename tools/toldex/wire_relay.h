// --trace: a relay on loopback between the driver and each station. The
// driver is pointed at the relay's port instead of the station's; every byte
// is passed on unchanged both ways, and each frame is printed as it passes,
// so what is shown is what the driver library really sent and received.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/lock.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace toldex::cli {

class WireRelay {
 public:
  // Lines go to `out`, with times in milliseconds from now; a station is
  // connected to within connectTimeoutMs.
  WireRelay(std::FILE* out, int32_t connectTimeoutMs);
  ~WireRelay();
  WireRelay(const WireRelay&) = delete;
  WireRelay& operator=(const WireRelay&) = delete;

  // A listener on 127.0.0.1 that passes each connection on to ip:port;
  // its port, 0 when none could be opened.
  uint16_t Add(int station, const std::string& ip, uint16_t port);

  struct Listener;
  struct Link;

  // One line "trace    12.345 ms  station N TEXT", whole, under the lock.
  void Print(int station, const std::string& text);
  int32_t connectTimeoutMs() const { return connectTimeoutMs_; }
  bool stopping() const { return stopping_; }
  void Started(platform::ThreadHandle thread);
  void Track(std::shared_ptr<Link> link);

 private:
  std::FILE* out_;
  int32_t connectTimeoutMs_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<bool> stopping_{false};
  platform::Lock lock_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<platform::ThreadHandle> threads_;
};

// The initialisation file's text with its station lines replaced by lines
// that send station n to 127.0.0.1:ports[n] (ports[n] 0: the station is left
// out) with the unit id units[n].
std::string RelayedInitFile(const std::string& text, const std::vector<uint16_t>& ports, const std::vector<int>& units);

}  // namespace toldex::cli
