// Ctrl-C and Ctrl-Break on Windows: the console runs the handler on a thread
// of its own, so the flag is an atomic and the second interrupt ends the
// process from there.
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace toldex::platform {
namespace {

std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (g_interrupted.exchange(true)) ExitProcess(kInterruptedExit);
  return TRUE;
}

}  // namespace

void CatchInterrupts() {
  // A program started in a new process group has Ctrl-C ignored; take it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() { return g_interrupted.load(); }

}  // namespace toldex::platform
