// The cold connects of a start, run side by side on a few threads of the
// driver and reported on the host's thread in station order, so that the host
// and the log see exactly what a start that connects the stations in turn
// gives them; only the time differs (and the socket numbers, which differ
// between runs anyway).
#pragma once

#include <atomic>

#include "platform/event.h"
#include "platform/thread.h"
#include "records/instance.h"
#include "transport/connection.h"

namespace toldex {

// At most this many cold connects of one start wait at once.
constexpr int kMaxConnectsInFlight = 64;

// How many cold connects a start runs at once, from 1 to kMaxConnectsInFlight
// (other values are brought into that range). 1 connects the stations in turn
// on the host's thread, as the tests and the bench compare against.
void SetConnectsInFlight(int count);
int ConnectsInFlight();

// The connects of one start, for the scope of the object. Its constructor
// starts the waiting part of every configured station's cold connect;
// Connect(s), called for each configured station in increasing order, then
// gives what VpiTcpSocketManagement(instance, s) gives, with the same lines.
// The destructor joins the threads. Everything lives in the object (on the
// host's stack): the start allocates nothing beyond its threads.
class StationConnects {
 public:
  explicit StationConnects(InstanceRecord& instance);
  ~StationConnects();
  StationConnects(const StationConnects&) = delete;
  StationConnects& operator=(const StationConnects&) = delete;

  int Connect(int station);

 private:
  static void Worker(void* self);
  void AwaitAttempt(int station);

  InstanceRecord& instance_;
  int32_t timeoutMs_;
  int queued_[kStationCount];  // the configured stations, in increasing order
  int queuedCount_ = 0;
  std::atomic<int> nextQueued_{0};
  ColdConnectAttempt attempts_[kStationCount];  // by station number
  std::atomic<int> attemptDone_[kStationCount];
  platform::EventHandle progress_ = platform::kNoEvent;  // set after each attempt
  platform::ThreadHandle workers_[kMaxConnectsInFlight];
  int workerCount_ = 0;  // 0: the stations are connected in turn by Connect
};

}  // namespace toldex
