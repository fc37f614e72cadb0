/*
 * Builds instance records as a ColdStart without a file leaves them, connects single stations to
 * loopback peers, readies warm-start shadows, and tears everything down again. A test calls
 * PrepareInstance first, then ConnectStation or PrepareWarmStartShadow per station, and
 * CloseInstance last.
 */
#include "support/station_setup.h"

#include <cstdio>

#include "config/init_file.h"
#include "driver/started_instances.h"
#include "records/address_settings.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "redundancy/notification.h"
#include "support/scripted_peer.h"
#include "transport/connection.h"

namespace toldex::testing {

void PrepareInstance(InstanceRecord& instance, int32_t timeoutMs) {
  EnsureSocketLibrary();
  InitRuntimeState(instance);
  // Runs as a started instance does: it takes the host's reads and writes.
  RememberStartedInstance(instance);
  // Set before ResetInstance and PublishAddressSettings, which then work on this time-out,
  // protocol and driver number.
  instance.timeoutMs = timeoutMs;
  instance.started = 1;
  instance.protocol = 'M';
  instance.driverNumber = 1;
  ResetInstance(instance);  // base 'D', no options, both checks, empty tables
  PublishAddressSettings(instance);
  // Every station starts online, as a cold start leaves it.
  for (StationRecord& station : instance.stations) station.online = 1;
}

int ConnectStation(InstanceRecord& instance, int s, const std::string& ip, uint16_t port) {
  StationRecord& station = instance.stations[s];
  // snprintf cuts an address too long for the field and always ends it with a terminator.
  std::snprintf(station.ip, sizeof station.ip, "%s", ip.c_str());
  station.port = port;
  station.force_address = -1;
  // The event is created only once, so connecting the same station again reuses it.
  if (station.hConnectSem == platform::kNoEvent) station.hConnectSem = platform::EventCreate();
  return VpiTcpSocketManagement(instance, s);
}

void PrepareWarmStartShadow(InstanceRecord& instance, int s, int32_t plcNumber) {
  WarmStartShadow& shadow = instance.warmStartShadows[s];
  // Starts from a default shadow; kNoSocket means no socket is held yet.
  shadow = WarmStartShadow{};
  shadow.plcNumber = plcNumber;
  shadow.connectStation = static_cast<uint16_t>(s);
  shadow.socket = platform::kNoSocket;
}

void CloseInstance(InstanceRecord& instance) {
  // A ColdStart through VpiMain also started the notification thread.
  ForgetStartedInstance(&instance);
  StopNotificationThread(instance);
  // The threads are stopped before the station sockets and events are closed.
  StopBackgroundConnects(instance);
  for (StationRecord& station : instance.stations) {
    if (station.socket != platform::kNoSocket) CloseSocketEx(&station.socket);
    if (station.hConnectSem != platform::kNoEvent) {
      platform::EventClose(station.hConnectSem);
      // Cleared to kNoEvent, so a later ConnectStation creates a new event.
      station.hConnectSem = platform::kNoEvent;
    }
  }
}

}  // namespace toldex::testing
