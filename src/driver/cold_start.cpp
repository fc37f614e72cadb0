// ColdStart: configure the instance from the initialisation file and connect
// every configured station.
#include "driver/cold_start.h"

#include <cstdint>

#include "config/init_file.h"
#include "records/address_settings.h"
#include "records/instance.h"
#include "driver/lifecycle.h"
#include "driver/started_instances.h"
#include "driver/station_connects.h"
#include "records/log.h"
#include "records/operations.h"
#include "records/shared_field.h"
#include "platform/event.h"
#include "platform/lock.h"
#include "platform/socket.h"
#include "transport/connection.h"

namespace toldex {
namespace {

constexpr int32_t kMinimumTimeoutCs = 100;
constexpr int64_t kMillisecondsPerCentisecond = 10;
constexpr uint32_t kDriverNumberMask = 0xFFFF;

}  // namespace

int32_t TimeoutMsFromCentiseconds(int32_t timeoutCs) {
  const int64_t centiseconds = timeoutCs < kMinimumTimeoutCs ? kMinimumTimeoutCs : timeoutCs;
  const int64_t milliseconds = centiseconds * kMillisecondsPerCentisecond;
  // A time-out beyond what the field holds is as good as none.
  return milliseconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(milliseconds);
}

int32_t InitConnections(DriverRequest* request) {
  InstanceRecord& instance = InstanceOf(request);
  const int startupError = platform::SocketStartup();
  if (startupError != 0) {
    LOG(kLogEvent, "InitConnections WSAStartup failed last_err=%d", startupError);
    return kStatusCommFailure;
  }
  // The socket library counts its start-ups: EndVpi shuts down only the one
  // this start made, never a reference the host or another instance holds.
  instance.socketLibraryStarted = 1;
  LOG(kLogEvent, "TOLDEX: Initializing connections to all stations...");
  // The stations connect side by side; their lines and results come here in
  // station order, as from connects made in turn.
  StationConnects connects(instance);
  for (int s = 0; s < kStationCount; ++s) {
    StationRecord& station = instance.stations[s];
    if (!IsConfigured(station)) continue;
    {
      platform::LockGuard guard(instance.stationLocks[s]);
      StoreShared(station.socket, platform::kNoSocket);
    }
    LOG(kLogEvent, "TOLDEX: ColdStart() connecting station %d", s);
    const int rc = connects.Connect(s);
    if (rc != 0) {
      LOG(kLogEvent, "TOLDEX: Connect Station failed, station: %d  IP: %s, rc = %d", s, station.ip,
          rc);
    } else {
      LOG(kLogEvent, "TOLDEX: ConnectStation pass, station: %d  IP: %s, socket = %d", s,
          station.ip, LoadShared(station.socket));
    }
    station.hConnectSem = platform::EventCreate();
    if (station.hConnectSem == platform::kNoEvent) {
      LOG(kLogEvent, "TOLDEX%02d: InitConections() Failed to create hConnectSem for station %d",
          static_cast<int>(instance.driverNumber), s);
    }
    StoreShared(station.connectInProgress, 0);
  }
  ColdStartParams& params = ParamsOf<ColdStartParams>(request);
  params.statusWord1 = 0;
  params.statusWord2 = 0;
  return kStatusOk;
}

int32_t ColdStart(DriverRequest* request) {
  InstanceRecord& instance = InstanceOf(request);
  const ColdStartParams& params = ParamsOf<ColdStartParams>(request);
  LOG(kLogEvent, "TOLDEX> version compiled on %s at time %s", __DATE__, __TIME__);

  // Starts and ends of this instance wait for this one; those of other
  // instances go on while it connects its stations.
  LifecycleTurn turn(instance, LifecycleTurn::Purpose::kStart);
  // An instance still running from an earlier start is closed first, before
  // its run-time state is made anew.
  const bool begun = BeginColdStart(request, turn);
  InitRuntimeState(instance);
  StoreShared(instance.started, params.startMode);
  instance.driverNumber = static_cast<uint16_t>(request->driverNumber & kDriverNumberMask);
  if (params.startMode == 0) {
    LOG(kLogEvent, "TOLDEX: Installing Driver...");
    return kStatusOk;
  }

  instance.base = 'D';
  instance.protocol = 'M';
  StoreShared(instance.timeoutMs, TimeoutMsFromCentiseconds(params.timeoutCs));
  if (!begun) {
    // Refused: the block is left as an ended instance without stations, so
    // that every later call on it answers as after EndVpi and never meets
    // the host's garbage.
    ResetInstance(instance);
    PublishAddressSettings(instance);
    return kStatusRequestFailed;
  }
  InitFileReader(request);
  for (StationRecord& station : instance.stations) StoreShared(station.online, 1);
  const int32_t rc = InitConnections(request);

  StartCommunicationThread(request);
  turn.Open();
  LOG(kLogDetail, "TOLDEX: ColdStart() ended rc = %d", rc);
  return rc;
}

}  // namespace toldex
