/*
 * Takes a snapshot of the platform layer's counts of running threads, open sockets and open
 * events, so that two snapshots can be compared.
 */
#include "support/open_counts.h"

#include "platform/event.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace toldex::testing {

OpenCounts OpenCounts::Now() {
  return OpenCounts{platform::ThreadRunningCount(), platform::SocketOpenCount(), platform::EventOpenCount()};
}

}  // namespace toldex::testing
