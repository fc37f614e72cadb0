// Threads, sleep, clock and error numbers on Windows.
#include "platform/thread.h"

#include <windows.h>
#include <process.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/fault_seam.h"

namespace toldex::platform {
namespace {

std::atomic<int> g_runningThreads{0};

struct Start {
  ThreadBody body;
  void* argument;
  HMODULE module;  // the reference the thread holds on the module of its code
};

// The module this code is part of (the driver's DLL, or a program that links
// the code itself), with one more reference on it; null when none was taken.
// A host may unload the DLL while a thread of it still runs (a connect, the
// notification thread): Windows unmaps the code at the last FreeLibrary, and
// the thread would go on in unmapped memory. Each thread therefore keeps the
// module loaded until it has ended. The reference is taken here, by the
// starting thread, while the caller's own use keeps the module loaded, so
// there is no moment at which the new thread runs without one.
HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&ReferenceOwnModule), &module)) {
    return nullptr;
  }
  return module;
}

// _beginthreadex rather than CreateThread: the thread uses the C run-time.
// The thread ends through FreeLibraryAndExitThread, which releases the
// module's reference and ends the thread without returning into the module,
// so the last reference may go with it. Wine is kinder than Windows here: a
// DLL freed under a running thread of it is gone from the module list, yet
// the thread has been seen to go on and end without a fault; the contract
// followed is Windows' own, which unmaps the code at the last FreeLibrary.
unsigned __stdcall Trampoline(void* raw) {
  const Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  start.body(start.argument);
  g_runningThreads.fetch_sub(1, std::memory_order_acq_rel);
  if (start.module != nullptr) FreeLibraryAndExitThread(start.module, 0);
  return 0;
}

HANDLE Launch(ThreadBody body, void* argument) {
  if (const int refused = FacilityFault(Facility::kThreadStart)) {
    errno = refused;
    return nullptr;
  }
  auto* start = new (std::nothrow) Start{body, argument, ReferenceOwnModule()};
  if (start == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  g_runningThreads.fetch_add(1, std::memory_order_acq_rel);
  const uintptr_t thread = _beginthreadex(nullptr, 0, Trampoline, start, 0, nullptr);
  if (thread == 0) {
    const int error = errno;
    g_runningThreads.fetch_sub(1, std::memory_order_acq_rel);
    if (start->module != nullptr) FreeLibrary(start->module);
    delete start;
    errno = error;
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(thread);
}

}  // namespace

ThreadHandle ThreadStart(ThreadBody body, void* argument) {
  HANDLE thread = Launch(body, argument);
  return thread != nullptr ? thread : kNoThread;
}

int ThreadStartDetached(ThreadBody body, void* argument) {
  HANDLE thread = Launch(body, argument);
  if (thread == nullptr) return -1;
  // The thread runs on; only our handle to it goes.
  CloseHandle(thread);
  return 0;
}

void ThreadJoin(ThreadHandle thread) {
  if (thread == kNoThread) return;
  WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
  CloseHandle(static_cast<HANDLE>(thread));
}

int ThreadRunningCount() { return g_runningThreads.load(std::memory_order_acquire); }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

uint32_t LastSystemError() { return GetLastError(); }

int RuntimeErrorNumber() { return errno; }

}  // namespace toldex::platform
