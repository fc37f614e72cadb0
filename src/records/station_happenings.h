// What last went wrong on a station, kept in its station record beside the
// log lines that tell it to people: the last socket error and the step it
// happened in, the error of the last connect, the code of the last exception
// reply. A program that explains a failure (toldex) reads these instead of
// the lines, so a change of a line's wording changes nothing it says.
//
// They are written where the lines are written, by whichever thread writes
// the line; a reader may be on another thread. Each count moves after the
// fields it announces, so a reader that sees the count change (compared with
// a copy taken before a call) sees the fields of that event or a later one.
#pragma once

#include <atomic>
#include <cstdint>

#include "records/shared_field.h"

namespace toldex {

// Where a socket error happened.
enum class SocketStep : int32_t { kNone = 0, kConnect = 1, kSend = 2, kReceive = 3 };

struct StationHappenings {
  uint32_t socketErrors;    // socket errors so far, of connects, sends and receives
  int32_t lastSocketError;  // Windows Sockets number of the last; 0: the peer closed the connection
  int32_t lastSocketStep;   // a SocketStep: where the last one happened
  uint32_t connects;        // connects ended so far, whether they succeeded or not
  int32_t connectError;     // the error of the last connect; 0 once one succeeded
  uint32_t exceptionReplies;   // exception replies so far
  int32_t lastExceptionCode;   // the code of the last one
};

inline void NoteSocketError(StationHappenings& happened, SocketStep step, int error) {
  StoreShared(happened.lastSocketError, static_cast<int32_t>(error));
  StoreShared(happened.lastSocketStep, static_cast<int32_t>(step));
  std::atomic_ref<uint32_t>(happened.socketErrors).fetch_add(1, std::memory_order_release);
}

// A connect that failed is a socket error as well; one that succeeded clears
// the station's connect error.
inline void NoteConnect(StationHappenings& happened, int error) {
  StoreShared(happened.connectError, static_cast<int32_t>(error));
  if (error != 0) NoteSocketError(happened, SocketStep::kConnect, error);
  std::atomic_ref<uint32_t>(happened.connects).fetch_add(1, std::memory_order_release);
}

inline void NoteExceptionReply(StationHappenings& happened, int code) {
  StoreShared(happened.lastExceptionCode, static_cast<int32_t>(code));
  std::atomic_ref<uint32_t>(happened.exceptionReplies).fetch_add(1, std::memory_order_release);
}

// A copy for a reader on another thread.
inline StationHappenings LoadHappenings(const StationHappenings& happened) {
  StationHappenings copy{};
  copy.socketErrors = LoadShared(happened.socketErrors);
  copy.lastSocketError = LoadShared(happened.lastSocketError);
  copy.lastSocketStep = LoadShared(happened.lastSocketStep);
  copy.connects = LoadShared(happened.connects);
  copy.connectError = LoadShared(happened.connectError);
  copy.exceptionReplies = LoadShared(happened.exceptionReplies);
  copy.lastExceptionCode = LoadShared(happened.lastExceptionCode);
  return copy;
}

}  // namespace toldex
