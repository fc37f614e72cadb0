// SIGINT and SIGTERM blocked in the holding thread (and so in the threads it
// starts later), and taken only by sigwait or sigtimedwait: no handler ever
// runs, so no blocking call of another thread is cut short by one.
#include "platform/stop_request.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace toldex::platform {
namespace {

constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr long kNanosecondsPerMillisecond = 1000000L;

sigset_t g_stopSignals;
sigset_t g_previousMask;

}  // namespace

void HoldStopRequests() {
  sigemptyset(&g_stopSignals);
  sigaddset(&g_stopSignals, SIGINT);
  sigaddset(&g_stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &g_stopSignals, &g_previousMask);
}

bool WaitForStopRequest(int64_t milliseconds) {
  if (milliseconds < 0) {
    int received;
    while (sigwait(&g_stopSignals, &received) != 0) {
    }
    return true;
  }
  timespec wait{static_cast<time_t>(milliseconds / kMillisecondsPerSecond),
                static_cast<long>(milliseconds % kMillisecondsPerSecond) * kNanosecondsPerMillisecond};
  for (;;) {
    if (sigtimedwait(&g_stopSignals, nullptr, &wait) >= 0) return true;
    // An interruption by another signal waits the whole time again; the
    // caller's deadline bounds it.
    if (errno != EINTR) return false;
  }
}

void ReleaseStopRequests() { pthread_sigmask(SIG_SETMASK, &g_previousMask, nullptr); }

}  // namespace toldex::platform
