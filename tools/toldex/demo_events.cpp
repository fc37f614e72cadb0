/*
 * Turns two snapshots of the demo's state into lines of text describing what changed between them.
 * For each station present in both snapshots, StationEvents compares the counters of its station
 * record and its online flag; afterwards PLC 1's switch value is compared for a change between
 * master and backup. Within one station the events come as reset, offline, connect result, online
 * again, and the switch event follows all station events.
 */
#include "demo_events.h"

#include "failure_cause.h"
#include "platform/socket.h"

namespace toldex::cli {
namespace {

// PLC 1's switch values; the unread value -1 matches neither, so an unread snapshot on either side
// yields no switch event.
constexpr int kMasterInUse = 0;
constexpr int kBackupInUse = 1;

// Both a reset and an abort of the connection count as the station having stopped.
bool IsReset(int error) {
  return error == platform::kSockErrConnectionReset || error == platform::kSockErrConnectionAborted;
}

// kNone, or a step value outside the enum, adds no words.
const char* StepWords(int32_t step) {
  switch (static_cast<SocketStep>(step)) {
    case SocketStep::kConnect: return " at connect";
    case SocketStep::kSend: return " at send";
    case SocketStep::kReceive: return " at receive";
    case SocketStep::kNone: break;
  }
  return "";
}

void StationEvents(const DemoStationState& before, const DemoStationState& after, int timeoutMs,
                   std::vector<std::string>& events) {
  const std::string station = "station " + std::to_string(after.number);
  const StationHappenings& was = before.happened;
  const StationHappenings& is = after.happened;
  // A reset is the first sign of a station that stopped; other socket errors
  // (a send without a connection) follow it on every read and are no news.
  if (is.socketErrors != was.socketErrors && IsReset(is.lastSocketError)) {
    events.push_back(station + ": " + SocketErrorInWords(is.lastSocketError, after.endpoint, timeoutMs) +
                     StepWords(is.lastSocketStep));
  }
  // Only a change from 1 to 0; the unread value -1 on either side gives no event.
  if (before.online == 1 && after.online == 0) events.push_back(station + " is offline");
  // A changed connect counter means a connect ended; connectError 0 is a success, anything else is
  // explained by ConnectCause.
  if (is.connects != was.connects) {
    events.push_back(is.connectError == 0 ? station + " connected again"
                                          : station + " did not connect: " +
                                                ConnectCause(is, after.endpoint, timeoutMs));
  }
  if (before.online == 0 && after.online == 1) events.push_back(station + " is online again");
}

}  // namespace

std::vector<std::string> DemoEvents(const DemoState& before, const DemoState& after, int timeoutMs) {
  std::vector<std::string> events;
  // Stations are matched by position, and only as far as the shorter list reaches.
  for (size_t i = 0; i < after.stations.size() && i < before.stations.size(); ++i) {
    StationEvents(before.stations[i], after.stations[i], timeoutMs, events);
  }
  if (before.switchValue == kMasterInUse && after.switchValue == kBackupInUse) {
    events.push_back("PLC 1 switched from its master to its backup");
  } else if (before.switchValue == kBackupInUse && after.switchValue == kMasterInUse) {
    events.push_back("PLC 1 switched from its backup back to its master");
  }
  return events;
}

}  // namespace toldex::cli
