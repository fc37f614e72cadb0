// A console program that runs until it is asked to stop: SIGINT or SIGTERM on
// POSIX; Ctrl-C or Ctrl-Break on Windows.
//
// HoldStopRequests must come before the program starts other threads: on
// POSIX the signals are blocked in the calling thread and so in every thread
// started after it, and only WaitForStopRequest takes them. Hold and Release
// pair up; between them a request neither ends the program nor is lost.
#pragma once

#include <cstdint>

namespace toldex::platform {

void HoldStopRequests();
// Waits for a request, at most `milliseconds` (negative: no limit): true when
// one came.
bool WaitForStopRequest(int64_t milliseconds);
// Back to the program's earlier handling of the signals or console events.
void ReleaseStopRequests();

}  // namespace toldex::platform
