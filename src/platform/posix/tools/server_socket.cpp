// The tools' server sockets on POSIX: the BSD calls, close-on-exec sockets,
// sends with MSG_NOSIGNAL, and the errno text kept per thread.
#include "platform/server_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace toldex::platform {
namespace {

// A copy of errno per thread, taken at the failure, so a later call such as close cannot overwrite
// what ServerErrorText shows.
thread_local int t_lastErrno = 0;

void NoteError() { t_lastErrno = errno; }

sockaddr_in SocketAddress(const IpEndpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  address.sin_addr.s_addr = htonl(endpoint.address);
  return address;
}

IpEndpoint Endpoint(const sockaddr_in& address) {
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// The ServerSocket value is the descriptor itself.
int Fd(ServerSocket socket) { return static_cast<int>(socket); }

}  // namespace

bool ParseIpAddress(const std::string& text, uint32_t& address) {
  in_addr parsed{};
  // inet_pton returns 1 only for a well-formed dotted quad; the result arrives in network order
  // and is turned back to host order.
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address = ntohl(parsed.s_addr);
  return true;
}

ServerSocket ServerListen(const IpEndpoint& endpoint, int backlog, const char** step) {
  // Close-on-exec keeps started programs from inheriting the listener; non-blocking makes accept
  // return at once when nobody waits.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    NoteError();
    *step = "socket";
    return kNoServerSocket;
  }
  const int one = 1;
  // Lets the port be bound again while an earlier connection on it is still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = SocketAddress(endpoint);
  // A failing listen is also reported as "bind"; errno is saved before close can change it.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
    NoteError();
    *step = "bind";
    ::close(fd);
    return kNoServerSocket;
  }
  return fd;
}

// Linux takes the new backlog from a second listen.
bool ServerSetBacklog(ServerSocket listener, int backlog) { return ::listen(Fd(listener), backlog) == 0; }

ServerSocket ServerAccept(ServerSocket listener, IpEndpoint& peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Without SOCK_NONBLOCK the accepted socket is blocking, even though the listener is not.
  const int fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    NoteError();
    return kNoServerSocket;
  }
  peer = Endpoint(address);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

ServerSocket ServerConnectWithin(const IpEndpoint& endpoint, int milliseconds, bool& connected) {
  connected = false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    NoteError();
    return kNoServerSocket;
  }
  const sockaddr_in address = SocketAddress(endpoint);
  // A non-blocking connect may finish at once, on loopback for instance; otherwise EINPROGRESS
  // means it is still under way.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected = true;
    return fd;
  }
  if (errno != EINPROGRESS) {
    NoteError();
    ::close(fd);
    return kNoServerSocket;
  }
  pollfd probe{fd, POLLOUT, 0};
  // The socket stays non-blocking, and it is returned whether or not the wait completed; the
  // caller closes it.
  connected = ::poll(&probe, 1, milliseconds) > 0;
  return fd;
}

IpEndpoint ServerLocalEndpoint(ServerSocket socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // A failure yields the zero endpoint and leaves the saved error unchanged.
  if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return Endpoint(address);
}

int ServerReceive(ServerSocket socket, void* buffer, int capacity) {
  for (;;) {
    // A read cut short by a signal is retried; 0 means the peer closed.
    const ssize_t got = ::recv(Fd(socket), buffer, static_cast<size_t>(capacity), 0);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    NoteError();
    return -1;
  }
}

int ServerReceiveNow(ServerSocket socket, void* buffer, int capacity) {
  for (;;) {
    const ssize_t got = ::recv(Fd(socket), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    // Nothing waiting also returns 0, the same value as a closed peer.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    NoteError();
    return -1;
  }
}

bool ServerSendAll(ServerSocket socket, const void* bytes, int length) {
  const auto* next = static_cast<const uint8_t*>(bytes);
  int total = 0;
  while (total < length) {
    // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE; a send of 0 bytes
    // counts as a failure, which ends the loop.
    const ssize_t sent = ::send(Fd(socket), next + total, static_cast<size_t>(length - total), MSG_NOSIGNAL);
    if (sent > 0) {
      total += static_cast<int>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      NoteError();
      return false;
    }
  }
  return true;
}

int ServerSendNow(ServerSocket socket, const void* bytes, int length) {
  // A full send buffer fails with EAGAIN and so returns -1.
  const ssize_t sent = ::send(Fd(socket), bytes, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    NoteError();
    return -1;
  }
  return static_cast<int>(sent);
}

int ServerWaitReadable(const ServerSocket* sockets, int count, int milliseconds, bool* ready) {
  std::vector<pollfd> watched(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) watched[i] = {Fd(sockets[i]), POLLIN, 0};
  const int result = ::poll(watched.data(), static_cast<nfds_t>(count), milliseconds);
  if (result < 0) NoteError();
  // On a time-out or an error every flag is false; revents also reports POLLERR and POLLHUP, which
  // the caller sees as ready.
  for (int i = 0; i < count; ++i) ready[i] = result > 0 && watched[i].revents != 0;
  return result;
}

bool ServerPair(ServerSocket pair[2]) {
  int fds[2];
  // A local stream pair with both ends non-blocking and close-on-exec.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    NoteError();
    return false;
  }
  pair[0] = fds[0];
  pair[1] = fds[1];
  return true;
}

// A receive blocked in another thread returns 0 afterwards.
void ServerShutdown(ServerSocket socket) { ::shutdown(Fd(socket), SHUT_RDWR); }

void ServerClose(ServerSocket socket, bool reset) {
  if (reset) {
    // Linger on with 0 seconds makes close drop unsent data and send a reset.
    const linger abort{1, 0};
    setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(Fd(socket));
}

// Reads only this thread's saved errno, so failures in other threads never show here.
std::string ServerErrorText() { return std::strerror(t_lastErrno); }

}  // namespace toldex::platform
