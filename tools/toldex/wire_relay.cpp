/*
 * Relays the driver's Modbus TCP connections through loopback listeners to the real stations and
 * prints each frame that passes, with elapsed time and station. Add opens a listener on a
 * system-chosen loopback port and starts a thread that accepts on it. Each accepted driver
 * connection is paired with a new connection to the station in a Link, served by two pump threads,
 * one per direction. Every started thread is registered through Started and joined by the
 * destructor, which first shuts sockets down so that blocked calls return. RelayedInitFile
 * rewrites an initialisation file so that its stations point at the relay's ports.
 */
#include "wire_relay.h"

#include <cctype>

#include "frame_text.h"
#include "station_text.h"

namespace toldex::cli {
namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr int kBacklog = 4;
constexpr int kReceiveSize = 1024;

}  // namespace

// Held by listeners_ in a unique_ptr, so ListenBody's pointer to it stays valid while the relay
// lives.
struct WireRelay::Listener {
  WireRelay* relay;
  int station;
  std::string ip;
  uint16_t port;
  platform::SocketHandle socket;
};

// Shared by its two pumps and by links_, so it lives until the last of them lets go.
struct WireRelay::Link {
  WireRelay* relay;
  int station;
  platform::SocketHandle driver = platform::kNoSocket;
  platform::SocketHandle plc = platform::kNoSocket;
  // The driver closed its side: the PLC's side then ends too, by the relay's hand.
  std::atomic<bool> driverClosed{false};
};

namespace {

struct Pump {
  std::shared_ptr<WireRelay::Link> link;
  bool toPlc;  // the driver's requests; else the PLC's replies
};

// Frames are cut from the stream by their MBAP length, so that a frame sent
// in pieces, or two in one piece, are each shown once and whole; bytes that
// make no frame are shown as they are.
void PumpBody(void* argument) {
  // Takes ownership of the Pump that ListenBody allocated with new.
  std::unique_ptr<Pump> pump(static_cast<Pump*>(argument));
  WireRelay::Link& link = *pump->link;
  WireRelay& relay = *link.relay;
  const platform::SocketHandle from = pump->toPlc ? link.driver : link.plc;
  const platform::SocketHandle to = pump->toPlc ? link.plc : link.driver;
  const std::string arrow = pump->toPlc ? "-> " : "<- ";
  std::vector<uint8_t> pending;
  uint8_t buffer[kReceiveSize];
  for (;;) {
    const int received = platform::SocketReceive(from, buffer, sizeof buffer);
    // The pump ends on a close or an error on its receiving side.
    if (received <= 0) break;
    pending.insert(pending.end(), buffer, buffer + received);
    std::size_t used = 0;
    for (;;) {
      // As used here, 0 means more bytes are needed before a length is known, and a negative value
      // means the bytes make no frame. A positive value is the whole frame's size.
      const long length = FrameLength(pending.data() + used, pending.size() - used);
      if (length == 0 || (length > 0 && pending.size() - used < static_cast<std::size_t>(length))) break;
      if (length < 0) {
        relay.Print(link.station, arrow + HexBytes(pending.data() + used, pending.size() - used) + " | no Modbus TCP frame");
        // Everything pending is shown and dropped, so framing starts afresh with the next bytes
        // received.
        used = pending.size();
        break;
      }
      relay.Print(link.station, arrow + HexBytes(pending.data() + used, static_cast<std::size_t>(length)) + " | " +
                                    DescribeFrame(pending.data() + used, static_cast<std::size_t>(length), pump->toPlc));
      used += static_cast<std::size_t>(length);
    }
    // Bytes of a frame not yet complete stay pending for the next receive.
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
    // Shown before it is passed on: a reply's line always comes before what
    // the driver makes of it.
    if (platform::SocketSendWithin(to, buffer, received, relay.connectTimeoutMs()) != received) break;
  }
  // Leftover bytes when the stream ends never made a whole frame. They are not reported while the
  // relay is stopping, because its own shutdown cuts the streams.
  if (!pending.empty() && !relay.stopping()) {
    relay.Print(link.station, arrow + HexBytes(pending.data(), pending.size()) + " | part of a frame, the rest never came");
  }
  // Only the driver-to-PLC pump sets this flag, which lets the reply pump tell a close by the PLC
  // from one that follows the driver's.
  if (pump->toPlc) link.driverClosed = true;
  if (!pump->toPlc && !link.driverClosed && !relay.stopping()) relay.Print(link.station, "connection closed by the PLC");
  // Shutting down both sockets ends the other pump's blocked receive. The handles are closed only
  // by the destructor, which still holds them through links_.
  platform::SocketShutdown(link.driver);
  platform::SocketShutdown(link.plc);
}

void ListenBody(void* argument) {
  WireRelay::Listener& listener = *static_cast<WireRelay::Listener*>(argument);
  WireRelay& relay = *listener.relay;
  const std::string peer = listener.ip + ":" + std::to_string(listener.port);
  for (;;) {
    const platform::SocketHandle driver = platform::SocketAccept(listener.socket);
    // Accept fails once the destructor shuts the listening socket down. A connection accepted
    // while stopping is closed at once.
    if (driver == platform::kNoSocket || relay.stopping()) {
      if (driver != platform::kNoSocket) platform::SocketClose(driver);
      return;
    }
    auto link = std::make_shared<WireRelay::Link>();
    link->relay = &relay;
    link->station = listener.station;
    link->driver = driver;
    link->plc = platform::SocketCreateTcp();
    // The send time-out is set to the connect time-out before the connect and cleared to 0 once
    // the connect succeeds.
    platform::SocketSetSendTimeout(link->plc, relay.connectTimeoutMs());
    if (platform::SocketConnect(link->plc, platform::MakeSocketAddress(listener.ip.c_str(), listener.port)) != 0) {
      // The driver sees its connection reset: as near as a relay comes to
      // the refusal the station gave.
      relay.Print(listener.station, "connect to " + peer + " failed (error " + std::to_string(platform::SocketLastError()) + ")");
      platform::SocketClose(link->plc);
      platform::SocketCloseWithReset(driver);
      continue;
    }
    platform::SocketSetSendTimeout(link->plc, 0);
    relay.Print(listener.station, "connected to " + peer);
    // The link is tracked before its pumps start, so the destructor can shut its sockets down
    // whichever pump is still running.
    relay.Track(link);
    relay.Started(platform::ThreadStart(PumpBody, new Pump{link, true}));
    relay.Started(platform::ThreadStart(PumpBody, new Pump{link, false}));
  }
}

}  // namespace

WireRelay::WireRelay(std::FILE* out, int32_t connectTimeoutMs)
    : out_(out), connectTimeoutMs_(connectTimeoutMs), start_(std::chrono::steady_clock::now()) {
  // lock_ serialises writes to out_ and changes to threads_ and links_.
  platform::LockInit(lock_);
}

WireRelay::~WireRelay() {
  // Set first, so that the listener and pump threads see the stop when their blocked calls return.
  stopping_ = true;
  for (auto& listener : listeners_) platform::SocketShutdown(listener->socket);
  {
    platform::LockGuard guard(lock_);
    for (auto& link : links_) {
      platform::SocketShutdown(link->driver);
      platform::SocketShutdown(link->plc);
    }
  }
  // Joined one by one: a listener may still start a pump while others end.
  for (;;) {
    platform::ThreadHandle thread = platform::kNoThread;
    {
      platform::LockGuard guard(lock_);
      if (threads_.empty()) break;
      thread = threads_.back();
      threads_.pop_back();
    }
    platform::ThreadJoin(thread);
    platform::LockGuard guard(lock_);
    for (auto& link : links_) {
      platform::SocketShutdown(link->driver);
      platform::SocketShutdown(link->plc);
    }
  }
  // Every registered thread has been joined by now, so these sockets are closed with no registered
  // thread still using them.
  for (auto& link : links_) {
    platform::SocketClose(link->driver);
    platform::SocketClose(link->plc);
  }
  for (auto& listener : listeners_) platform::SocketClose(listener->socket);
}

uint16_t WireRelay::Add(int station, const std::string& ip, uint16_t port) {
  // Port 0 lets the system pick a free loopback port, which SocketLocalPort reports. A return of 0
  // means the listener could not be opened.
  const platform::SocketHandle socket = platform::SocketListen(platform::MakeSocketAddress(kLoopback, 0), kBacklog);
  if (socket == platform::kNoSocket) return 0;
  // The listener is stored before its thread starts, so the pointer the thread receives is already
  // owned by listeners_.
  listeners_.push_back(std::make_unique<Listener>(Listener{this, station, ip, port, socket}));
  Started(platform::ThreadStart(ListenBody, listeners_.back().get()));
  return platform::SocketLocalPort(socket);
}

void WireRelay::Print(int station, const std::string& text) {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  platform::LockGuard guard(lock_);
  // Written under the lock, so lines from several pumps never interleave; for example "trace
  // 12.3 ms  station 1 -> ...".
  std::fprintf(out_, "trace %9.1f ms  station %d %s\n", ms, station, text.c_str());
  std::fflush(out_);
}

void WireRelay::Started(platform::ThreadHandle thread) {
  if (thread == platform::kNoThread) return;
  platform::LockGuard guard(lock_);
  threads_.push_back(thread);
}

void WireRelay::Track(std::shared_ptr<Link> link) {
  platform::LockGuard guard(lock_);
  links_.push_back(std::move(link));
}

// Keeps every line that is not a station line, then appends one loopback line per relayed station,
// numbered by its index in ports. A port of 0 means no relay for that index, and units is read at
// the same index as ports.
std::string RelayedInitFile(const std::string& text, const std::vector<uint16_t>& ports, const std::vector<int>& units) {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(from, end - from);
    from = end;
    // The driver takes a line that begins with a number for a station line.
    const std::size_t first = line.find_first_not_of(" \t");
    // A line whose first non-blank character is a digit counts as a station line, unless it
    // contains "BACKUP_"; such lines are kept.
    const bool station = first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first])) != 0 &&
                         line.find("BACKUP_") == std::string::npos;
    if (!station) out += line;
  }
  // A line end is added so that the first appended station line starts on a line of its own.
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (std::size_t n = 0; n < ports.size(); ++n) {
    if (ports[n] == 0) continue;
    GivenStation relayed;
    relayed.ip = kLoopback;
    relayed.port = ports[n];
    relayed.unit = units[n];
    out += StationLine(static_cast<long>(n), relayed);
  }
  return out;
}

}  // namespace toldex::cli
