// Ctrl-C and Ctrl-Break on Windows: the console calls the handler on a thread
// of its own, which signals an event that the waiting thread waits for.
// Closing the console window is not taken: Windows ends the process once the
// handler of that event returns, whatever the program still had to do.
#include "platform/stop_request.h"

#include <windows.h>

namespace toldex::platform {
namespace {

HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(g_stopEvent);
  return TRUE;
}

}  // namespace

void HoldStopRequests() {
  g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A program started in a new process group has Ctrl-C ignored; take it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool WaitForStopRequest(int64_t milliseconds) {
  const DWORD limit = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
  return WaitForSingleObject(g_stopEvent, limit) == WAIT_OBJECT_0;
}

void ReleaseStopRequests() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  CloseHandle(g_stopEvent);
  g_stopEvent = nullptr;
}

}  // namespace toldex::platform
