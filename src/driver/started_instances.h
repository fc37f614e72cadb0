// The instances this driver has started and not yet ended, process-wide, and
// the order of the operations on each of them.
//
// A ColdStart uses the table to tell a block it left running (which it must
// close first) from fresh host memory; EndVpi to tell a running instance from
// one already ended. Every operation that uses an instance's stations (reads,
// writes, warm starts) enters the instance first and leaves it when done; an
// EndVpi or a restarting ColdStart closes the instance to new entries and
// waits until the operations inside have left, before it closes sockets,
// joins threads or makes locks anew.
//
// The starts and ends of one instance run one at a time. Those of different
// instances run side by side: the process-wide lock covers the table alone,
// held for a look-up or a change of a place and never while a start connects
// its stations or an end waits for its threads, so that one instance's
// unreachable stations never hold another instance's start or end.
//
// Entering costs two atomic operations on a counter of the instance's slot;
// it takes no lock. It never trusts the block: a block that was never started
// (or whose start was refused) holds host memory, and only the table says
// whether the block is running.
#pragma once

#include <atomic>
#include <cstdint>

#include "records/instance.h"

namespace toldex {

// Room for this many running instances in one process.
constexpr int kMaxRunningInstances = 64;

// A ColdStart or an EndVpi at work on one instance, for the scope of the
// object. It waits while another start or end works on the same instance;
// then, when the instance runs, it closes it to new operations and waits until
// those inside have left (it keeps its place).
class LifecycleTurn {
 public:
  enum class Purpose {
    kStart,  // takes a place for an instance that has none (closed until Open)
    kEnd,    // an instance without a place has nothing to end
  };
  LifecycleTurn(InstanceRecord& instance, Purpose purpose);
  ~LifecycleTurn();
  LifecycleTurn(const LifecycleTurn&) = delete;
  LifecycleTurn& operator=(const LifecycleTurn&) = delete;

  // The instance has a place: it had one, or a start took one. false for a
  // start when the table is full.
  bool placed() const { return slot_ >= 0; }
  // The instance was running when the turn began.
  bool wasRunning() const { return wasRunning_; }
  // The start is done: the instance takes operations from now on.
  void Open();
  // The instance gives its place up (it ended, or it was only installed).
  void Forget();

 private:
  int slot_;  // -1: no place
  bool wasRunning_;
};

// Takes a place for the instance and opens it to operations, outside any
// start (for tests that set an instance up by hand). false when the table is
// full.
bool RememberStartedInstance(InstanceRecord& instance);
// Gives the instance's place up. true when it had one.
bool ForgetStartedInstance(const InstanceRecord* instance);
// The instance has a place and takes operations.
bool IsStartedInstance(const InstanceRecord* instance);

// An operation inside a running instance, for the scope of the object.
class InstanceUse {
 public:
  explicit InstanceUse(InstanceRecord& instance);
  ~InstanceUse();
  InstanceUse(const InstanceUse&) = delete;
  InstanceUse& operator=(const InstanceUse&) = delete;
  // false: the instance does not run; the operation must not touch it.
  bool entered() const { return users_ != nullptr; }

 private:
  std::atomic<int32_t>* users_;  // the counter entered, or null
};

}  // namespace toldex
