// SIGINT on POSIX: blocked in the calling thread, and so in every thread
// started after it, and taken by one thread of its own with sigwait. No
// other thread ever runs a handler, so no receive or connect of the driver
// is cut short with EINTR by the first interrupt (a socket time-out makes
// receives fail that way even under SA_RESTART).
#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace toldex::platform {
namespace {

std::atomic<bool> g_interrupted{false};

void* WaitForInterrupts(void* argument) {
  const sigset_t* set = static_cast<const sigset_t*>(argument);
  for (;;) {
    int signal = 0;
    if (sigwait(set, &signal) != 0) continue;
    if (g_interrupted.exchange(true)) _exit(kInterruptedExit);
  }
  return nullptr;
}

}  // namespace

void CatchInterrupts() {
  static sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, WaitForInterrupts, &set) == 0) pthread_detach(thread);
}

bool Interrupted() { return g_interrupted.load(); }

}  // namespace toldex::platform
