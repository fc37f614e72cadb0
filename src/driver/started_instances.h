// The instances this driver has started and not yet ended, process-wide, and
// the order of the operations on each of them.
//
// A ColdStart uses the table to tell a block it left running (which it must
// close first) from fresh host memory; EndVpi to tell a running instance from
// one already ended. Every operation that uses an instance's stations (reads,
// writes, warm starts) enters the instance first and leaves it when done; an
// EndVpi or a restarting ColdStart closes the instance to new entries and
// waits until the operations inside have left, before it closes sockets,
// joins threads or makes locks anew. ColdStart and EndVpi themselves run one
// at a time, for all instances of the process: they are rare, and so no end
// or start ever interleaves with another.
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

// Held by ColdStart and EndVpi for their whole run.
class LifecycleGuard {
 public:
  LifecycleGuard();
  ~LifecycleGuard();
  LifecycleGuard(const LifecycleGuard&) = delete;
  LifecycleGuard& operator=(const LifecycleGuard&) = delete;
};

// Takes a place in the table for the instance (it keeps its place when it has
// one), closed to operations until OpenStartedInstance. false when the table
// is full. Called under the LifecycleGuard.
bool ClaimStartedInstance(InstanceRecord& instance);
// The instance takes operations from now on.
void OpenStartedInstance(InstanceRecord& instance);
// Takes a place and opens it: ClaimStartedInstance then OpenStartedInstance.
bool RememberStartedInstance(InstanceRecord& instance);
// Closes a running instance to new operations and waits until those inside
// have left; it keeps its place. false when the instance does not run.
bool CloseStartedInstance(InstanceRecord& instance);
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
