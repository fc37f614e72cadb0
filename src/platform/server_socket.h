// TCP sockets for the servers of the tools (the PLC simulator): listeners on
// loopback addresses, accepted connections, a connect that may hang, and a
// local pair of connected sockets that wakes a waiting thread.
//
// Kept apart from the driver's socket layer (socket.h): the driver's tests
// count the sockets that layer opens and make its calls fail on cue, and a
// simulator in the same test program must do neither.
//
// Contract, the same on every operating system:
// - sockets are blocking unless said otherwise; a send to a closed peer fails
//   and never raises a signal;
// - ServerShutdown from another thread makes a receive blocked on the socket
//   return at once;
// - a failed call leaves the system's text for the failure, read with
//   ServerErrorText in the same thread;
// - addresses and ports are in host byte order.
#pragma once

#include <cstdint>
#include <string>

namespace toldex::platform {

using ServerSocket = intptr_t;
constexpr ServerSocket kNoServerSocket = -1;

struct IpEndpoint {
  uint32_t address = 0;
  uint16_t port = 0;
};

// Dotted-quad text ("127.0.0.1") to an address; false when it is none.
bool ParseIpAddress(const std::string& text, uint32_t& address);

// A non-blocking listener bound to the endpoint (port 0 picks a free one)
// whose address may be bound again at once after it closes; kNoServerSocket
// when the socket cannot be made or bound or cannot listen. `step` names the
// call that failed: "socket" or "bind".
ServerSocket ServerListen(const IpEndpoint& endpoint, int backlog, const char** step);
// Sets the listener's accept queue to `backlog`. False where the system keeps
// the backlog of the first listen.
bool ServerSetBacklog(ServerSocket listener, int backlog);
// A waiting connection, blocking, with Nagle's delay off; kNoServerSocket
// when none waits. `peer` gets the client's endpoint.
ServerSocket ServerAccept(ServerSocket listener, IpEndpoint& peer);
// A new socket connecting to the endpoint, waited for at most `milliseconds`:
// `connected` says whether the connect completed; a connect still under way
// goes on until the socket is closed. kNoServerSocket when the socket cannot
// be made or the connect failed at once.
ServerSocket ServerConnectWithin(const IpEndpoint& endpoint, int milliseconds, bool& connected);
IpEndpoint ServerLocalEndpoint(ServerSocket socket);

// Blocking receive of what comes, at most `capacity` bytes: the count, 0 when
// the peer closed, -1 on an error.
int ServerReceive(ServerSocket socket, void* buffer, int capacity);
// What waits on the socket, at most `capacity` bytes, without blocking: the
// count, 0 when nothing waits or the peer closed, -1 on an error.
int ServerReceiveNow(ServerSocket socket, void* buffer, int capacity);
// Sends all `length` bytes (blocking); false on an error.
bool ServerSendAll(ServerSocket socket, const void* bytes, int length);
// Sends at most `length` bytes without blocking: the count, -1 when none fit
// or on an error.
int ServerSendNow(ServerSocket socket, const void* bytes, int length);

// Waits until one of the sockets has bytes to read (a listener: a connection
// to accept), an error or a hang-up, at most `milliseconds`: how many are
// ready (each flagged in `ready`), 0 when the time ran out, -1 on an error.
int ServerWaitReadable(const ServerSocket* sockets, int count, int milliseconds, bool* ready);

// Two connected, non-blocking sockets of this process.
bool ServerPair(ServerSocket pair[2]);

// Shuts both directions down: a receive blocked on the socket in another
// thread returns at once.
void ServerShutdown(ServerSocket socket);
// Closes; with `reset`, by a reset (linger 0) instead of an orderly close.
void ServerClose(ServerSocket socket, bool reset = false);

// The system's text for the last failure of a call above in this thread.
std::string ServerErrorText();

}  // namespace toldex::platform
