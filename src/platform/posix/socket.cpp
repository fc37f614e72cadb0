// Sockets on POSIX, speaking Windows Sockets error numbers.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/fault_seam.h"

namespace toldex::platform {
namespace {

thread_local int t_lastError = 0;
std::atomic<int> g_openSockets{0};

// The one place where errno becomes a Windows Sockets number.
int WinsockErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return kSockErrInterrupted;
    case EACCES: return kSockErrAccess;
    case EPERM: return kSockErrAccess;
    case EINVAL: return kSockErrInvalid;
    case EMFILE: return kSockErrTooManyOpen;
    case ENFILE: return kSockErrTooManyOpen;
    // A blocking call that runs into its SO_SNDTIMEO/SO_RCVTIMEO fails with
    // EAGAIN, and a blocking connect with EINPROGRESS: both are time-outs.
    case EAGAIN: return kSockErrTimedOut;
    case EINPROGRESS: return kSockErrTimedOut;
    case ETIMEDOUT: return kSockErrTimedOut;
    case EALREADY: return kSockErrInProgress;
    case EBADF: return kSockErrNotSocket;
    case ENOTSOCK: return kSockErrNotSocket;
    case EADDRINUSE: return kSockErrAddressInUse;
    case EADDRNOTAVAIL: return kSockErrAddressNotAvailable;
    case ENETDOWN: return kSockErrNetworkDown;
    case ENETUNREACH: return kSockErrNetworkUnreachable;
    case ECONNABORTED: return kSockErrConnectionAborted;
    case ECONNRESET: return kSockErrConnectionReset;
    case EPIPE: return kSockErrConnectionReset;
    case ENOBUFS: return kSockErrNoBuffers;
    case ENOMEM: return kSockErrNoBuffers;
    case EISCONN: return kSockErrIsConnected;
    case ENOTCONN: return kSockErrNotConnected;
    case ESHUTDOWN: return kSockErrShutdown;
    case ECONNREFUSED: return kSockErrConnectionRefused;
    case EHOSTUNREACH: return kSockErrHostUnreachable;
    case EHOSTDOWN: return kSockErrHostUnreachable;
    default: return kSockErrInvalid;
  }
}

int Fail() {
  t_lastError = WinsockErrorFromErrno(errno);
  return -1;
}

int SetTimeout(SocketHandle socket, int option, int32_t milliseconds) {
  timeval value{};
  if (milliseconds > 0) {
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  }
  if (setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) != 0) return Fail();
  return 0;
}

SocketHandle Opened(int fd) {
  if (fd < 0) {
    Fail();
    return kNoSocket;
  }
  g_openSockets.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

}  // namespace

// Nothing to start or stop on POSIX, but a test may make either fail.
int SocketStartup() { return FacilityFault(Facility::kSocketStartup); }

int SocketCleanup() { return FacilityFault(Facility::kSocketCleanup); }

SocketHandle SocketCreateTcp() {
  if (const int refused = FacilityFault(Facility::kSocketCreate)) {
    t_lastError = refused;
    return kNoSocket;
  }
  return Opened(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

int SocketSetSendTimeout(SocketHandle socket, int32_t milliseconds) {
  return SetTimeout(socket, SO_SNDTIMEO, milliseconds);
}

int SocketSetReceiveTimeout(SocketHandle socket, int32_t milliseconds) {
  return SetTimeout(socket, SO_RCVTIMEO, milliseconds);
}

int SocketConnect(SocketHandle socket, const SocketAddressV4& peer) {
  sockaddr_in address{};
  std::memcpy(&address, &peer, sizeof address);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail();
  }
  // Requests are small and a reply is awaited after each: never hold one back.
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return 0;
}

int SocketSend(SocketHandle socket, const void* bytes, int length) {
  const ssize_t sent = ::send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent < 0) return Fail();
  return static_cast<int>(sent);
}

int SocketReceive(SocketHandle socket, void* buffer, int capacity) {
  const ssize_t received = ::recv(socket, buffer, static_cast<size_t>(capacity), 0);
  if (received < 0) return Fail();
  return static_cast<int>(received);
}

namespace {

// Waits until the socket is ready for `events` or `milliseconds` have passed:
// true when ready (an error or a hang-up counts: the call that follows
// reports it), false on the time-out with 10060 set.
bool AwaitReady(SocketHandle socket, short events, int32_t milliseconds) {
  pollfd watched{};
  watched.fd = socket;
  watched.events = events;
  for (;;) {
    const int ready = ::poll(&watched, 1, milliseconds < 0 ? -1 : milliseconds);
    if (ready > 0) return true;
    if (ready == 0) {
      t_lastError = kSockErrTimedOut;
      return false;
    }
    // A signal cuts the wait short; waiting the whole time again only
    // lengthens it by what had passed, which the caller's deadline bounds.
    if (errno != EINTR) {
      Fail();
      return false;
    }
  }
}

}  // namespace

// The send is tried at once and waits only when the socket's buffer is full,
// so a send that fits costs one call.
int SocketSendWithin(SocketHandle socket, const void* bytes, int length, int32_t milliseconds) {
  for (;;) {
    const ssize_t sent =
        ::send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail();
    if (errno != EINTR && !AwaitReady(socket, POLLOUT, milliseconds)) return -1;
  }
}

int SocketReceiveWithin(SocketHandle socket, void* buffer, int capacity, int32_t milliseconds) {
  for (;;) {
    if (!AwaitReady(socket, POLLIN, milliseconds)) return -1;
    const ssize_t received = ::recv(socket, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
    if (received >= 0) return static_cast<int>(received);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail();
  }
}

int SocketDiscardPending(SocketHandle socket, int limit) {
  unsigned char scratch[512];
  int discarded = 0;
  while (discarded < limit) {
    const int room = limit - discarded;
    const size_t wanted = room < static_cast<int>(sizeof scratch) ? static_cast<size_t>(room) : sizeof scratch;
    const ssize_t received = ::recv(socket, scratch, wanted, MSG_DONTWAIT);
    if (received > 0) {
      discarded += static_cast<int>(received);
      continue;
    }
    if (received == 0) return discarded;  // the peer closed; the exchange will see it
    if (errno == EAGAIN || errno == EWOULDBLOCK) return discarded;
    if (errno == EINTR) continue;
    Fail();
    return discarded > 0 ? discarded : -1;
  }
  return discarded;
}

int SocketShutdown(SocketHandle socket) {
  if (::shutdown(socket, SHUT_RDWR) != 0) return Fail();
  return 0;
}

int SocketClose(SocketHandle socket) {
  if (::close(socket) != 0) return Fail();
  g_openSockets.fetch_sub(1, std::memory_order_relaxed);
  return 0;
}

SocketAddressV4 MakeSocketAddress(const char* ipText, uint16_t port) {
  SocketAddressV4 address{};
  address.family = AF_INET;
  address.portNetworkOrder = htons(port);
  address.addressNetworkOrder = inet_addr(ipText);
  return address;
}

void SocketClearLastError() { t_lastError = 0; }

int SocketLastError() { return t_lastError; }

namespace {

// A failed bind or listen: the socket goes, the error of the failure stays.
SocketHandle CloseFailed(SocketHandle socket) {
  Fail();
  const int saved = t_lastError;
  SocketClose(socket);
  t_lastError = saved;
  return kNoSocket;
}

}  // namespace

SocketHandle SocketListen(const SocketAddressV4& address, int backlog) {
  const SocketHandle listener = SocketCreateTcp();
  if (listener == kNoSocket) return kNoSocket;
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  std::memcpy(&local, &address, sizeof local);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener, backlog) != 0) {
    return CloseFailed(listener);
  }
  return listener;
}

SocketHandle SocketBind(const SocketAddressV4& address) {
  const SocketHandle socket = SocketCreateTcp();
  if (socket == kNoSocket) return kNoSocket;
  sockaddr_in local{};
  std::memcpy(&local, &address, sizeof local);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return CloseFailed(socket);
  }
  return socket;
}

SocketHandle SocketAccept(SocketHandle listener) {
  const SocketHandle accepted = Opened(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (accepted != kNoSocket) {
    int on = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return accepted;
}

uint16_t SocketLocalPort(SocketHandle socket) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int SocketCloseWithReset(SocketHandle socket) {
  linger value{};
  value.l_onoff = 1;
  value.l_linger = 0;
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value);
  return SocketClose(socket);
}

int SocketOpenCount() { return g_openSockets.load(std::memory_order_relaxed); }

}  // namespace toldex::platform
