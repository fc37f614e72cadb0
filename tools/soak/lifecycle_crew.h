// The lifecycle crew: a second instance of the driver, with a master/backup
// pair of simulated stations of its own, worked beside the main run. Its
// threads read and write gates of the pair while the master now stops
// answering, now goes away and comes back (so they fail over together),
// warm start the pair's stations, and one of them ends and starts the
// instance again, both ways (EndVpi then ColdStart, and a ColdStart of the
// running instance). It checks that every call returns a known status, and
// that every address parsed meanwhile comes out as the instance's file says
// (a start must never let a parser see its defaults); otherwise what it is
// for is that nothing breaks (a sanitizer build reports what does) and that
// nothing is left behind once it has stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_driver.h"
#include "plcsim/simulator.h"
#include "tally.h"

namespace soak {

class LifecycleCrew {
 public:
  LifecycleCrew(const HostDriver& loaded, Tally& tally, uint64_t seed, int timeoutMs);
  ~LifecycleCrew();
  LifecycleCrew(const LifecycleCrew&) = delete;
  LifecycleCrew& operator=(const LifecycleCrew&) = delete;

  // Starts the pair's stations, writes the instance's file into `folder`,
  // starts the instance and the crew's threads.
  bool Start(const std::filesystem::path& folder, std::string& reason);
  // Stops the threads, ends the instance and stops the stations.
  void Stop();

 private:
  void Work(int thread);
  void Parse();
  void Restart();
  void TroubleTheMaster();
  void Count(OpKind kind, int32_t status);
  void Sleep(uint32_t milliseconds) const;

  const HostDriver& loaded_;
  Tally& tally_;
  uint64_t seed_;
  int timeoutMs_;
  HostDriver driver_;
  plcsim::Simulator stations_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace soak
