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
  bool turnTaken = false;  // a start or an end works on the instance; under the table lock
};

constexpr uint32_t kWaitPollMs = 1;

// Zero storage is an unlocked lock. It guards the places (who holds which,
// and whose turn it is) and is held only for a look-up or a change of them.
platform::Lock g_tableLock;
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

// A free place given to the instance, closed to operations; -1 when the table
// is full. Called under the table lock.
int TakeFreeSlot(InstanceRecord& instance) {
  const int slot = SlotOf(nullptr);
  if (slot < 0) return -1;
  g_slots[slot].open.store(0);
  g_slots[slot].instance.store(&instance);
  // The block's own note of its place only speeds the look-up of InstanceUse,
  // which checks it against the table.
  StoreShared(instance.runningSlot, int32_t{slot});
  return slot;
}

void DrainUsers(Slot& place) {
  while (place.users.load() != 0) platform::SleepMilliseconds(kWaitPollMs);
}

}  // namespace

LifecycleTurn::LifecycleTurn(InstanceRecord& instance, Purpose purpose)
    : slot_(-1), wasRunning_(false) {
  for (;;) {
    {
      platform::LockGuard guard(g_tableLock);
      const int slot = SlotOf(&instance);
      if (slot < 0) {
        // No place: nothing runs, and nothing else can be working on it.
        if (purpose == Purpose::kStart) slot_ = TakeFreeSlot(instance);
        if (slot_ >= 0) g_slots[slot_].turnTaken = true;
        return;
      }
      if (!g_slots[slot].turnTaken) {
        g_slots[slot].turnTaken = true;
        slot_ = slot;
        break;
      }
    }
    // Another start or end of this instance is at work: its turn is short
    // next to what this one would do, and the host asked for them in order.
    platform::SleepMilliseconds(kWaitPollMs);
  }
  Slot& place = g_slots[slot_];
  wasRunning_ = place.open.exchange(0) != 0;
  DrainUsers(place);
}

LifecycleTurn::~LifecycleTurn() {
  if (slot_ < 0) return;
  platform::LockGuard guard(g_tableLock);
  g_slots[slot_].turnTaken = false;
}

void LifecycleTurn::Open() {
  if (slot_ >= 0) g_slots[slot_].open.store(1);
}

void LifecycleTurn::Forget() {
  if (slot_ < 0) return;
  platform::LockGuard guard(g_tableLock);
  Slot& place = g_slots[slot_];
  place.open.store(0);
  place.turnTaken = false;
  place.instance.store(nullptr);
  slot_ = -1;
}

bool RememberStartedInstance(InstanceRecord& instance) {
  platform::LockGuard guard(g_tableLock);
  int slot = SlotOf(&instance);
  if (slot < 0) slot = TakeFreeSlot(instance);
  if (slot < 0) return false;
  g_slots[slot].open.store(1);
  return true;
}

bool ForgetStartedInstance(const InstanceRecord* instance) {
  platform::LockGuard guard(g_tableLock);
  const int slot = SlotOf(instance);
  if (slot < 0) return false;
  g_slots[slot].open.store(0);
  g_slots[slot].turnTaken = false;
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
