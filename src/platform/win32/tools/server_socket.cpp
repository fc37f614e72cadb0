// The tools' server sockets on Windows, written to Windows Sockets 2 as
// Microsoft documents it. Where Wine (which runs these calls on the host's
// sockets) behaves otherwise, the comment at the call says so.
#include "platform/server_socket.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

namespace toldex::platform {
namespace {

constexpr WORD kWinsockVersion = MAKEWORD(2, 2);
constexpr char kPairAddress[] = "127.0.0.1";
constexpr DWORD kErrorTextCapacity = 256;
// How long the pair's own connect may take over loopback.
constexpr int kPairConnectMs = 5000;

thread_local int t_lastError = 0;
std::once_flag g_startup;

// The tools' servers start Windows Sockets once for the process and never
// stop it: they live as long as the program.
void EnsureStarted() {
  std::call_once(g_startup, [] {
    WSADATA data;
    WSAStartup(kWinsockVersion, &data);
  });
}

void NoteError() { t_lastError = WSAGetLastError(); }

SOCKET Native(ServerSocket socket) { return static_cast<SOCKET>(socket); }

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

bool SetBlocking(SOCKET socket, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// Waits for one socket in the sets select takes; the count select returns.
int SelectOne(SOCKET socket, bool read, bool write, int milliseconds) {
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  if (read) FD_SET(socket, &readable);
  if (write) FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(0, &readable, &writable, &failed, milliseconds < 0 ? nullptr : &limit);
}

}  // namespace

bool ParseIpAddress(const std::string& text, uint32_t& address) {
  EnsureStarted();
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address = ntohl(parsed.s_addr);
  return true;
}

ServerSocket ServerListen(const IpEndpoint& endpoint, int backlog, const char** step) {
  EnsureStarted();
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    NoteError();
    *step = "socket";
    return kNoServerSocket;
  }
  // A station listens again on its port at once after a restart, while its
  // old connections may linger in TIME_WAIT. Windows binds a listener beside
  // those without help; Wine follows the host's rule, which refuses the bind
  // for a minute unless SO_REUSEADDR is set. On Windows the option also lets
  // another socket bind the same port while this one listens, which a
  // simulator on a loopback address can live with.
  const BOOL on = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  const sockaddr_in address = SocketAddress(endpoint);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, backlog) != 0 || !SetBlocking(socket, false)) {
    NoteError();
    *step = "bind";
    closesocket(socket);
    return kNoServerSocket;
  }
  return static_cast<ServerSocket>(socket);
}

// Windows documents that a listen on a socket that listens already succeeds
// without changing its backlog, and that a connect to a full accept queue is
// refused rather than left waiting. So on Windows the queue cannot be made
// short after the first listen. Wine passes the second listen to the host,
// whose kernel takes the new backlog and leaves connects to a full queue
// hanging as on Linux; that is not to be relied on here.
bool ServerSetBacklog(ServerSocket listener, int backlog) {
  ::listen(Native(listener), backlog);
  return false;
}

ServerSocket ServerAccept(ServerSocket listener, IpEndpoint& peer) {
  sockaddr_in address{};
  int length = sizeof address;
  const SOCKET socket = ::accept(Native(listener), reinterpret_cast<sockaddr*>(&address), &length);
  if (socket == INVALID_SOCKET) {
    NoteError();
    return kNoServerSocket;
  }
  peer = Endpoint(address);
  // An accepted socket has the listener's properties, its non-blocking mode
  // among them; connections are served with blocking calls.
  SetBlocking(socket, true);
  const BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<ServerSocket>(socket);
}

ServerSocket ServerConnectWithin(const IpEndpoint& endpoint, int milliseconds, bool& connected) {
  EnsureStarted();
  connected = false;
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET || !SetBlocking(socket, false)) {
    NoteError();
    if (socket != INVALID_SOCKET) closesocket(socket);
    return kNoServerSocket;
  }
  const sockaddr_in address = SocketAddress(endpoint);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected = true;
    return static_cast<ServerSocket>(socket);
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) {
    NoteError();
    closesocket(socket);
    return kNoServerSocket;
  }
  // A failed connect shows in the exception set, a completed one in the
  // write set.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  connected = select(0, nullptr, &writable, &failed, &limit) > 0 && FD_ISSET(socket, &writable);
  return static_cast<ServerSocket>(socket);
}

IpEndpoint ServerLocalEndpoint(ServerSocket socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return Endpoint(address);
}

int ServerReceive(ServerSocket socket, void* buffer, int capacity) {
  const int got = ::recv(Native(socket), static_cast<char*>(buffer), capacity, 0);
  if (got == SOCKET_ERROR) {
    NoteError();
    return -1;
  }
  return got;
}

int ServerReceiveNow(ServerSocket socket, void* buffer, int capacity) {
  // FIONREAD says what waits, so that the receive of a blocking socket never
  // blocks; a non-blocking one says WSAEWOULDBLOCK instead.
  u_long waiting = 0;
  if (ioctlsocket(Native(socket), FIONREAD, &waiting) != 0) {
    NoteError();
    return -1;
  }
  if (waiting == 0) return 0;
  const int wanted = waiting < static_cast<u_long>(capacity) ? static_cast<int>(waiting) : capacity;
  const int got = ::recv(Native(socket), static_cast<char*>(buffer), wanted, 0);
  if (got == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    NoteError();
    return -1;
  }
  return got;
}

// Windows raises no signal for a send to a closed peer.
bool ServerSendAll(ServerSocket socket, const void* bytes, int length) {
  const auto* next = static_cast<const char*>(bytes);
  int total = 0;
  while (total < length) {
    const int sent = ::send(Native(socket), next + total, length - total, 0);
    if (sent == SOCKET_ERROR || sent == 0) {
      NoteError();
      return false;
    }
    total += sent;
  }
  return true;
}

// Only for the non-blocking sockets of ServerPair.
int ServerSendNow(ServerSocket socket, const void* bytes, int length) {
  const int sent = ::send(Native(socket), static_cast<const char*>(bytes), length, 0);
  if (sent == SOCKET_ERROR) {
    NoteError();
    return -1;
  }
  return sent;
}

int ServerWaitReadable(const ServerSocket* sockets, int count, int milliseconds, bool* ready) {
  fd_set readable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&failed);
  for (int i = 0; i < count; ++i) {
    FD_SET(Native(sockets[i]), &readable);
    FD_SET(Native(sockets[i]), &failed);
  }
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  const int result = select(0, &readable, nullptr, &failed, milliseconds < 0 ? nullptr : &limit);
  if (result == SOCKET_ERROR) NoteError();
  int readyCount = 0;
  for (int i = 0; i < count; ++i) {
    ready[i] = result > 0 && (FD_ISSET(Native(sockets[i]), &readable) || FD_ISSET(Native(sockets[i]), &failed));
    if (ready[i]) ++readyCount;
  }
  return result == SOCKET_ERROR ? -1 : readyCount;
}

// Windows has no socketpair: a connection over loopback to a listener of our
// own that accepts once. Another program may connect to that listener first;
// the accepted peer's endpoint must be our connecting socket's.
bool ServerPair(ServerSocket pair[2]) {
  const char* step = nullptr;
  uint32_t loopback = 0;
  ParseIpAddress(kPairAddress, loopback);
  const ServerSocket listener = ServerListen({loopback, 0}, 1, &step);
  if (listener == kNoServerSocket) return false;
  const IpEndpoint target{loopback, ServerLocalEndpoint(listener).port};
  bool connected = false;
  const ServerSocket client = ServerConnectWithin(target, 0, connected);
  ServerSocket accepted = kNoServerSocket;
  if (client != kNoServerSocket) {
    const IpEndpoint own = ServerLocalEndpoint(client);
    for (;;) {
      if (SelectOne(Native(listener), true, false, kPairConnectMs) <= 0) break;
      IpEndpoint peer;
      accepted = ServerAccept(listener, peer);
      if (accepted == kNoServerSocket) break;
      if (peer.address == own.address && peer.port == own.port) break;
      closesocket(Native(accepted));
      accepted = kNoServerSocket;
    }
  }
  closesocket(Native(listener));
  if (accepted == kNoServerSocket) {
    if (client != kNoServerSocket) closesocket(Native(client));
    return false;
  }
  SelectOne(Native(client), false, true, kPairConnectMs);  // the connect completes with the accept
  SetBlocking(Native(accepted), false);
  const BOOL on = TRUE;
  setsockopt(Native(client), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  pair[0] = client;
  pair[1] = accepted;
  return true;
}

// Windows does not end a receive that blocks on the socket when it is shut
// down; cancelling the I/O on the socket's handle does (Wine ends it on the
// shutdown already).
void ServerShutdown(ServerSocket socket) {
  ::shutdown(Native(socket), SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(Native(socket)), nullptr);
}

void ServerClose(ServerSocket socket, bool reset) {
  if (reset) {
    linger abort{};
    abort.l_onoff = 1;
    abort.l_linger = 0;
    setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  }
  closesocket(Native(socket));
}

std::string ServerErrorText() {
  char text[kErrorTextCapacity] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(t_lastError), 0, text, kErrorTextCapacity, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "error " + std::to_string(t_lastError);
  return message;
}

}  // namespace toldex::platform
