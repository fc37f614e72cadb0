#include "records/instance.h"

#include "records/registration_queue.h"

namespace toldex {

void InitRuntimeState(InstanceRecord& instance) {
  instance.switchPending = 0;
  platform::LockInit(instance.switchLock);
  platform::LockInit(instance.readModifyWriteLock);
  for (platform::Lock& lock : instance.stationLocks) platform::LockInit(lock);
  instance.socketLibraryStarted = 0;
  instance.notification = NotificationState{};
  // Under the hand-over lock: parsers may be queueing at this moment.
  ClearRegistrations(instance);
  for (WarmStartShadow& shadow : instance.warmStartShadows) {
    shadow = WarmStartShadow{};
    shadow.socket = platform::kNoSocket;
  }
}

}  // namespace toldex
