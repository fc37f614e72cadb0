#include "driver/started_instances.h"

#include <atomic>
#include <cstdint>

#include "records/shared_field.h"
#include "platform/lock.h"
#include "platform/thread.h"

namespace toldex {
namespace {

// One place of the table. `open` and `users` meet as a pair: an operation
// counts itself in, then looks at `open`; a closer clears `open`, then waits
// for the count. Both sides use sequentially consistent operations, so at
// least one of them sees the other.
struct Slot {
  std::atomic<const InstanceRecord*> instance{nullptr};
  std::atomic<int32_t> open{0};
  std::atomic<int32_t> users{0};
};

constexpr uint32_t kDrainPollMs = 1;

// Zero storage is an unlocked lock.
platform::Lock g_tableLock;      // claims and releases of places
platform::Lock g_lifecycleLock;  // ColdStart and EndVpi, one at a time
Slot g_slots[kMaxRunningInstances];

// The place holding the instance, or -1. Called under the table lock.
int SlotOf(const InstanceRecord* instance) {
  for (int i = 0; i < kMaxRunningInstances; ++i) {
    if (g_slots[i].instance.load(std::memory_order_relaxed) == instance) return i;
  }
  return -1;
}

int LockedSlotOf(const InstanceRecord& instance) {
  platform::LockGuard guard(g_tableLock);
  return SlotOf(&instance);
}

}  // namespace

LifecycleGuard::LifecycleGuard() { platform::LockAcquire(g_lifecycleLock); }
LifecycleGuard::~LifecycleGuard() { platform::LockRelease(g_lifecycleLock); }

bool ClaimStartedInstance(InstanceRecord& instance) {
  platform::LockGuard guard(g_tableLock);
  int slot = SlotOf(&instance);
  if (slot < 0) {
    slot = SlotOf(nullptr);
    if (slot < 0) return false;
    g_slots[slot].open.store(0);
    g_slots[slot].instance.store(&instance);
  }
  // The block's own note of its place only speeds the look-up of InstanceUse,
  // which checks it against the table.
  StoreShared(instance.runningSlot, int32_t{slot});
  return true;
}

void OpenStartedInstance(InstanceRecord& instance) {
  const int slot = LockedSlotOf(instance);
  if (slot >= 0) g_slots[slot].open.store(1);
}

bool RememberStartedInstance(InstanceRecord& instance) {
  if (!ClaimStartedInstance(instance)) return false;
  OpenStartedInstance(instance);
  return true;
}

bool CloseStartedInstance(InstanceRecord& instance) {
  const int slot = LockedSlotOf(instance);
  if (slot < 0) return false;
  Slot& place = g_slots[slot];
  const bool wasOpen = place.open.exchange(0) != 0;
  while (place.users.load() != 0) platform::SleepMilliseconds(kDrainPollMs);
  return wasOpen;
}

bool ForgetStartedInstance(const InstanceRecord* instance) {
  platform::LockGuard guard(g_tableLock);
  const int slot = SlotOf(instance);
  if (slot < 0) return false;
  g_slots[slot].open.store(0);
  g_slots[slot].instance.store(nullptr);
  return true;
}

bool IsStartedInstance(const InstanceRecord* instance) {
  const int slot = LockedSlotOf(*instance);
  return slot >= 0 && g_slots[slot].open.load() != 0;
}

InstanceUse::InstanceUse(InstanceRecord& instance) : users_(nullptr) {
  // Whatever the block holds, only a place in the table that names this very
  // block lets the operation in.
  const uint32_t slot = static_cast<uint32_t>(LoadShared(instance.runningSlot));
  if (slot >= static_cast<uint32_t>(kMaxRunningInstances)) return;
  Slot& place = g_slots[slot];
  place.users.fetch_add(1);
  if (place.open.load() != 0 && place.instance.load() == &instance) {
    users_ = &place.users;
    return;
  }
  place.users.fetch_sub(1);
}

InstanceUse::~InstanceUse() {
  if (users_ != nullptr) users_->fetch_sub(1);
}

}  // namespace toldex
