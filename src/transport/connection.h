// The stations' TCP connections: the cold connect on the calling thread, the
// warm connect on a background thread working in the station's warm-start
// shadow, and closing.
#pragma once

#include <cstdint>

#include "records/host_records.h"
#include "records/instance.h"

namespace toldex {

// 0, or -1 when the close failed (the field keeps its value).
int CloseSocketEx(int32_t* socketField);
// 0 connected, -1 failed.
int ConnectTcpEx(platform::SocketHandle socket, const platform::SocketAddressV4& peer);
// Cold connect of station s: 0 connected, 2 failed. In turn it is
// BeginColdConnect, AttemptColdConnect and FinishColdConnect.
int VpiTcpSocketManagement(InstanceRecord& instance, int station);

// What the waiting part of a cold connect found, kept so that its lines can be
// written afterwards, on another thread, exactly as a connect in turn writes
// them.
struct ColdConnectAttempt {
  platform::SocketHandle socket;  // kNoSocket when none could be created
  int32_t timeoutMs;              // set on the socket as both time-outs
  int sendTimeoutRc;
  int receiveTimeoutRc;
  int connectRc;     // 0 connected, -1 failed
  int connectError;  // the socket error of a failed connect
};
// The cold connect's first step, on the host's thread: its "called" line, and
// the station's old socket closed. 0, or 2 when that close failed.
int BeginColdConnect(InstanceRecord& instance, int station);
// The step that waits: creates a socket, sets its time-outs and connects it to
// the station (bounded by the time-out on the socket). It logs nothing and
// writes nothing but the attempt, so that any thread may run it.
void AttemptColdConnect(const StationRecord& station, int32_t timeoutMs,
                        ColdConnectAttempt& attempt);
// The last step: the attempt's lines in their order, the failed socket closed
// or the connected one given to the station. 0 connected, 2 failed.
int FinishColdConnect(InstanceRecord& instance, int station, const ColdConnectAttempt& attempt);
// Warm connect: 0 connected (handed over to *stationSocket), 1 not connected
// within the wait, 2 the old socket could not be closed or no socket created.
int VpiTcpSocketManagementWarmStart(int32_t* stationSocket, const char* ip, uint16_t port,
                                    DriverRequest* request);
// Body of the background connect thread; the argument is the WarmStartShadow.
void ConnectTcpThread(void* shadow);
// Ends every background connect of the instance still under way (its socket
// is shut down, so the connect fails at once), joins the threads and closes
// the sockets the shadows hold. After it no connect thread runs for the instance.
void StopBackgroundConnects(InstanceRecord& instance);

}  // namespace toldex
