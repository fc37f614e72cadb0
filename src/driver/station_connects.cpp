// The cold connects of a start, side by side.
//
// Each worker takes the next configured station and runs the part of its cold
// connect that waits (create, time-outs, connect: bounded by the time-out on
// the socket), writing only the station's attempt. The host's thread goes
// through the stations in increasing order: it writes each station's lines
// and gives it its socket once that station's attempt has ended, while the
// later stations are still connecting. A start then takes about the longest
// connect times the number of rounds (stations / workers), not the sum of all.
#include "driver/station_connects.h"

#include "records/shared_field.h"
#include "platform/socket.h"

namespace toldex {
namespace {

// The host's thread wakes this often while it waits for an attempt, in case an
// event could not be made or set.
constexpr uint32_t kAwaitSliceMs = 50;

std::atomic<int> g_connectsInFlight{kMaxConnectsInFlight};

int Bounded(int count) {
  if (count < 1) return 1;
  return count > kMaxConnectsInFlight ? kMaxConnectsInFlight : count;
}

}  // namespace

void SetConnectsInFlight(int count) {
  g_connectsInFlight.store(Bounded(count), std::memory_order_relaxed);
}

int ConnectsInFlight() { return g_connectsInFlight.load(std::memory_order_relaxed); }

StationConnects::StationConnects(InstanceRecord& instance)
    : instance_(instance), timeoutMs_(LoadShared(instance.timeoutMs)) {
  for (int s = 0; s < kStationCount; ++s) {
    attemptDone_[s].store(0, std::memory_order_relaxed);
    if (IsConfigured(instance.stations[s])) queued_[queuedCount_++] = s;
  }
  const int wanted = ConnectsInFlight() < queuedCount_ ? ConnectsInFlight() : queuedCount_;
  // One connect gains nothing from a thread of its own.
  if (wanted <= 1) return;
  progress_ = platform::EventCreate();
  for (int w = 0; w < wanted; ++w) {
    const platform::ThreadHandle worker = platform::ThreadStart(&StationConnects::Worker, this);
    // Fewer threads only make the start slower; none leaves it in turn.
    if (worker == platform::kNoThread) break;
    workers_[workerCount_++] = worker;
  }
}

StationConnects::~StationConnects() {
  for (int w = 0; w < workerCount_; ++w) platform::ThreadJoin(workers_[w]);
  // An attempt nobody reported (Connect was not called for its station) must
  // not keep its socket.
  for (int i = 0; i < queuedCount_ && workerCount_ > 0; ++i) {
    ColdConnectAttempt& attempt = attempts_[queued_[i]];
    if (attemptDone_[queued_[i]].load(std::memory_order_acquire) == 1 &&
        attempt.socket != platform::kNoSocket) {
      platform::SocketClose(attempt.socket);
    }
  }
  if (progress_ != platform::kNoEvent) platform::EventClose(progress_);
}

void StationConnects::Worker(void* self) {
  StationConnects& connects = *static_cast<StationConnects*>(self);
  for (;;) {
    const int next = connects.nextQueued_.fetch_add(1, std::memory_order_relaxed);
    if (next >= connects.queuedCount_) return;
    const int s = connects.queued_[next];
    AttemptColdConnect(connects.instance_.stations[s], connects.timeoutMs_, connects.attempts_[s]);
    connects.attemptDone_[s].store(1, std::memory_order_release);
    if (connects.progress_ != platform::kNoEvent) platform::EventSet(connects.progress_);
  }
}

void StationConnects::AwaitAttempt(int s) {
  while (attemptDone_[s].load(std::memory_order_acquire) == 0) {
    if (progress_ == platform::kNoEvent) {
      platform::SleepMilliseconds(1);
      continue;
    }
    // Reset before the second look: a set that comes after it wakes the wait.
    platform::EventReset(progress_);
    if (attemptDone_[s].load(std::memory_order_acquire) != 0) break;
    platform::EventWait(progress_, kAwaitSliceMs);
  }
}

int StationConnects::Connect(int s) {
  if (workerCount_ == 0) return VpiTcpSocketManagement(instance_, s);
  const int begun = BeginColdConnect(instance_, s);
  AwaitAttempt(s);
  // Reported: the destructor leaves its socket alone.
  attemptDone_[s].store(2, std::memory_order_relaxed);
  if (begun != kStatusOk) {
    // In turn, the connect would not have been made: its socket goes unseen.
    if (attempts_[s].socket != platform::kNoSocket) platform::SocketClose(attempts_[s].socket);
    return begun;
  }
  return FinishColdConnect(instance_, s, attempts_[s]);
}

}  // namespace toldex
