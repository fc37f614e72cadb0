#include "records/registration_queue.h"

#include <cstdio>
#include <cstring>

#include "records/log.h"

namespace toldex {
namespace {

// Every instance's hand-over queue. The parsers run on the host's threads
// without entering the instance (they must answer during a restart, too), so
// the lock that guards a queue cannot live in the block: a ColdStart makes
// the block's locks anew. This one is static storage, made once at load (all
// zero bytes is an unlocked lock) and never made again.
platform::Lock g_handOverLock;

// A block that never started holds the host's bytes; a count read from it
// must not send a write outside the queue.
bool CountFits(int32_t count, int capacity) { return count >= 0 && count <= capacity; }

bool Queue(int32_t& count, Registration* entries, int capacity, const char* kind, const char* text,
           int32_t number) {
  platform::LockGuard guard(g_handOverLock);
  if (!CountFits(count, capacity)) count = 0;
  for (int i = 0; i < count; ++i) {
    if (std::strncmp(entries[i].text, text, kAddressTextSize - 1) == 0) return true;
  }
  if (count >= capacity) {
    LOG(kLogEvent, "TOLDEX: %s gate %s not registered: %d gates already wait", kind, text, capacity);
    return false;
  }
  Registration& entry = entries[count];
  std::snprintf(entry.text, sizeof entry.text, "%s", text);
  entry.number = number;
  ++count;
  return true;
}

int Take(int32_t& count, const Registration* entries, int capacity, Registration* out) {
  platform::LockGuard guard(g_handOverLock);
  const int taken = CountFits(count, capacity) ? count : 0;
  std::memcpy(out, entries, sizeof(Registration) * static_cast<size_t>(taken));
  count = 0;
  return taken;
}

}  // namespace

bool QueueSwitchRegistration(InstanceRecord& instance, const char* text, int32_t plc) {
  RegistrationQueue& queue = instance.registrations;
  return Queue(queue.switchCount, queue.switchGates, kSwitchRegistrationCapacity,
               "Switch", text, plc);
}

bool QueueScrutRegistration(InstanceRecord& instance, const char* text, int32_t station) {
  RegistrationQueue& queue = instance.registrations;
  return Queue(queue.scrutCount, queue.scrutGates, kScrutRegistrationCapacity,
               "_SCRUT", text, station);
}

int TakeSwitchRegistrations(InstanceRecord& instance, Registration* out) {
  RegistrationQueue& queue = instance.registrations;
  return Take(queue.switchCount, queue.switchGates, kSwitchRegistrationCapacity, out);
}

int TakeScrutRegistrations(InstanceRecord& instance, Registration* out) {
  RegistrationQueue& queue = instance.registrations;
  return Take(queue.scrutCount, queue.scrutGates, kScrutRegistrationCapacity, out);
}

void ClearRegistrations(InstanceRecord& instance) {
  RegistrationQueue& queue = instance.registrations;
  platform::LockGuard guard(g_handOverLock);
  queue.switchCount = 0;
  queue.scrutCount = 0;
}

}  // namespace toldex
