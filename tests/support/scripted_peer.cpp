/*
 * Runs a loopback Modbus TCP peer on its own thread, plus reply builders and two listeners that
 * misbehave at the connect stage. The constructor listens and starts Serve, which accepts one
 * connection at a time and hands it to ServeConnection. That reads whole frames through
 * ReadRequest, records each one, takes the next queued action or asks the responder, and sends
 * replies through Perform. mutex_ guards the queue, responder, records, stop flag and current
 * connection; changed_ wakes waiters on new requests, connections and stopping; sendMutex_ keeps
 * Inject and Perform from sending at the same moment.
 */
#include "support/scripted_peer.h"

#include <chrono>
#include <cstdlib>

#include "records/modbus_codes.h"

namespace toldex::testing {
namespace {

// A write reply is the header before the unit id plus unit, function, address and value, which the
// length word covers.
constexpr int kWriteReplySize = 12;
// Set as each filler's send time-out before its connect, to bound a connect that hangs on the full
// queue.
constexpr int kFillerConnectTimeoutMs = 300;
// A receive on a connection returns this often to look at the stop flag: a
// receive blocked in one thread is not reliably woken by a shutdown from
// another on every system.
constexpr int kStopPollMs = 50;
// Caps the fillers when no connect ever fails.
constexpr int kMaxFillers = 64;

uint16_t WordAt(const Bytes& frame, size_t offset) {
  // A frame too short for the word reads as 0, so a truncated request is treated as start 0 or
  // quantity 0 instead of reading out of range.
  if (frame.size() < offset + 2) return 0;
  return static_cast<uint16_t>((frame[offset] << 8) | frame[offset + 1]);
}

// The header of a reply to `request` with `following` bytes after it.
Bytes ReplyHeader(const Bytes& request, size_t following) {
  // Transaction and protocol id are copied from the request; a request shorter than the header
  // leaves zeros there. Then the length word is set: following 0x0105 gives high byte 1, low byte
  // 5.
  Bytes reply(request.begin(), request.begin() + std::min<size_t>(request.size(), kMbapBeforeUnitSize));
  reply.resize(kMbapBeforeUnitSize, 0);
  reply[kLengthHigh] = static_cast<uint8_t>(following >> 8);
  reply[kLengthLow] = static_cast<uint8_t>(following & 0xFF);
  return reply;
}

platform::SocketHandle ListenOn(const std::string& ip, int backlog) {
  // Port 0 lets the system pick a free port, read back afterwards with SocketLocalPort.
  return platform::SocketListen(platform::MakeSocketAddress(ip.c_str(), 0), backlog);
}

}  // namespace

// --- PeerAction ---------------------------------------------------------------

PeerAction PeerAction::Reply(Bytes bytes, int pauseMs) {
  PeerAction action;
  action.kind = Kind::kReply;
  action.pieces.push_back(std::move(bytes));
  action.pauseMs = pauseMs;
  return action;
}

PeerAction PeerAction::Split(std::vector<Bytes> pieces, int pauseMs) {
  PeerAction action;
  action.kind = Kind::kReply;
  action.pieces = std::move(pieces);
  action.pauseMs = pauseMs;
  return action;
}

// A default action is silence with no pieces.
PeerAction PeerAction::Silence() { return PeerAction{}; }

PeerAction PeerAction::Close() {
  PeerAction action;
  action.kind = Kind::kClose;
  return action;
}

PeerAction PeerAction::Reset() {
  PeerAction action;
  action.kind = Kind::kReset;
  return action;
}

// --- ScriptedPeer -------------------------------------------------------------

ScriptedPeer::ScriptedPeer(const std::string& ip) : ip_(ip) {
  // Windows needs the socket library before the listen. Any failure aborts, since no test could
  // use a peer without its port or thread.
  EnsureSocketLibrary();
  listener_ = ListenOn(ip_, 16);
  if (listener_ == platform::kNoSocket) std::abort();
  port_ = platform::SocketLocalPort(listener_);
  // The listener and port must be ready before the thread starts, because Serve accepts on
  // listener_ at once.
  thread_ = platform::ThreadStart(&ScriptedPeer::Serve, this);
  if (thread_ == platform::kNoThread) std::abort();
}

ScriptedPeer::~ScriptedPeer() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the mutex so that Serve, ReadRequest and Perform's pause all see it.
    stopping_ = true;
    // A receive blocked on the connection returns at once.
    if (connection_ != platform::kNoSocket) platform::SocketShutdown(connection_);
  }
  // Ends any pause in Perform at once, since its wait watches stopping_.
  changed_.notify_all();
  // An accept blocked on the listener returns with this connection.
  const platform::SocketHandle wake = platform::SocketCreateTcp();
  // Serve sees stopping_ after this accept and closes the connection itself. The thread is joined
  // before the listener is closed, so it never uses a closed handle.
  platform::SocketConnect(wake, platform::MakeSocketAddress(ip_.c_str(), port_));
  platform::ThreadJoin(thread_);
  platform::SocketClose(wake);
  platform::SocketClose(listener_);
}

void ScriptedPeer::Queue(PeerAction action) {
  std::lock_guard<std::mutex> guard(mutex_);
  queue_.push_back(std::move(action));
}

void ScriptedPeer::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> guard(mutex_);
  responder_ = std::move(responder);
}

bool ScriptedPeer::Inject(const Bytes& bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (connection_ == platform::kNoSocket) return false;
  std::lock_guard<std::mutex> sending(sendMutex_);
  // mutex_ is held across the send, so CloseConnection cannot close connection_ in the middle of
  // it. True only when every byte went out in one send.
  return platform::SocketSend(connection_, bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

std::vector<Bytes> ScriptedPeer::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

size_t ScriptedPeer::RequestCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_.size();
}

bool ScriptedPeer::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(mutex_);
  // Woken after each recorded request; it is also woken on new connections and stopping, and the
  // predicate sends it back to waiting then.
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

int ScriptedPeer::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return connections_;
}

void ScriptedPeer::Serve(void* raw) {
  auto* self = static_cast<ScriptedPeer*>(raw);
  for (;;) {
    const platform::SocketHandle accepted = platform::SocketAccept(self->listener_);
    {
      std::lock_guard<std::mutex> guard(self->mutex_);
      // A failed accept also ends the thread, so the peer serves no further connections after
      // that.
      if (self->stopping_ || accepted == platform::kNoSocket) {
        if (accepted != platform::kNoSocket) platform::SocketClose(accepted);
        return;
      }
      self->connection_ = accepted;
      ++self->connections_;
    }
    // With the receive time-out, ReadRequest returns every 50 ms to look at the stop flag. Another
    // client's connect waits in the listen backlog until this connection ends.
    platform::SocketSetReceiveTimeout(accepted, kStopPollMs);
    self->changed_.notify_all();
    self->ServeConnection(accepted);
  }
}

void ScriptedPeer::ServeConnection(platform::SocketHandle connection) {
  Bytes request;
  while (ReadRequest(connection, request)) {
    PeerAction action;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Recorded before the action is chosen, so a request answered by closing still counts. The
      // responder runs under mutex_, so it must not call a member of this peer that locks mutex_.
      requests_.push_back(request);
      action = NextAction(request);
    }
    changed_.notify_all();
    // Close and Reset end the connection and return to accepting; silence just reads the next
    // request.
    if (action.kind == PeerAction::Kind::kClose || action.kind == PeerAction::Kind::kReset) {
      CloseConnection(action.kind == PeerAction::Kind::kReset);
      return;
    }
    // A false from Perform means the peer is stopping, and the break closes the connection in an
    // orderly way.
    if (action.kind == PeerAction::Kind::kReply && !Perform(connection, action)) break;
  }
  CloseConnection(false);
}

bool ScriptedPeer::ReadRequest(platform::SocketHandle connection, Bytes& request) {
  request.assign(kMbapBeforeUnitSize, 0);
  auto readExactly = [&](size_t from, size_t count) {
    size_t done = 0;
    while (done < count) {
      const int got = platform::SocketReceive(connection, request.data() + from + done,
                                              static_cast<int>(count - done));
      // A time-out while not stopping is only the poll and is retried. An error, an end of stream,
      // or a time-out once stopping_ is set ends the read.
      if (got < 0 && platform::SocketLastError() == platform::kSockErrTimedOut && !Stopping()) {
        continue;
      }
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  };
  if (!readExactly(0, kMbapBeforeUnitSize)) return false;
  // The length word counts the bytes after it: length 6 makes a 12-byte frame with the 6 bytes
  // read first.
  const size_t following = WordAt(request, kLengthHigh);
  request.resize(kMbapBeforeUnitSize + following);
  return readExactly(kMbapBeforeUnitSize, following);
}

bool ScriptedPeer::Stopping() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stopping_;
}

PeerAction ScriptedPeer::NextAction(const Bytes& request) {
  if (!queue_.empty()) {
    PeerAction action = std::move(queue_.front());
    queue_.pop_front();
    return action;
  }
  return responder_ ? responder_(request) : PeerAction::Silence();
}

bool ScriptedPeer::Perform(platform::SocketHandle connection, const PeerAction& action) {
  for (const Bytes& piece : action.pieces) {
    if (action.pauseMs > 0) {
      std::unique_lock<std::mutex> guard(mutex_);
      // The wait returns true only when stopping_ is set, which cuts the pause short and abandons
      // the remaining pieces. The pause also comes before the first piece.
      if (changed_.wait_for(guard, std::chrono::milliseconds(action.pauseMs),
                            [&] { return stopping_; })) {
        return false;
      }
    }
    // mutex_ is not held during the send. sendMutex_ alone orders it against Inject, which takes
    // mutex_ before sendMutex_, so the two locks are never taken in opposite order.
    std::lock_guard<std::mutex> sending(sendMutex_);
    if (platform::SocketSend(connection, piece.data(), static_cast<int>(piece.size())) < 0) {
      return true;  // the client went away; the next receive ends the connection
    }
  }
  return true;
}

void ScriptedPeer::CloseConnection(bool reset) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (connection_ == platform::kNoSocket) return;
  if (reset) {
    platform::SocketCloseWithReset(connection_);
  } else {
    platform::SocketClose(connection_);
  }
  // A later Inject then returns false, and a second close is a no-op.
  connection_ = platform::kNoSocket;
}

// --- Replies --------------------------------------------------------------------

uint16_t RegisterPattern(uint16_t address) {
  // Arithmetic wraps at 16 bits: address 0 gives 0x1111, address 1 gives 0x1212, address 2 gives
  // 0x1313.
  return static_cast<uint16_t>(address * 257u + 0x1111u);
}

// Every third address is on: 0, 3, 6 and so on.
bool BitPattern(uint16_t address) { return (address % 3) == 0; }

Bytes NormalReply(const Bytes& request) {
  if (request.size() < kFunctionCodeAt + 1) return {};
  const uint8_t function = request[kFunctionCodeAt];
  // Start and quantity come from offsets 8 and 10; WordAt gives 0 when they are missing.
  const uint16_t start = WordAt(request, 8);
  const uint16_t quantity = WordAt(request, 10);
  Bytes data;
  switch (function) {
    case kFcReadCoils:
    case kFcReadDiscreteInputs: {
      data.assign((quantity + 7) / 8, 0);
      for (uint16_t i = 0; i < quantity; ++i) {
        // Bits are packed low bit first from the start: start 2 with quantity 5 covers addresses 2
        // to 6, and 3 and 6 are on, so the byte is 0x12.
        if (BitPattern(static_cast<uint16_t>(start + i))) data[i / 8] |= 1 << (i % 8);
      }
      break;
    }
    case kFcReadHoldingRegisters:
    case kFcReadInputRegisters:
      for (uint16_t i = 0; i < quantity; ++i) {
        const uint16_t value = RegisterPattern(static_cast<uint16_t>(start + i));
        data.push_back(static_cast<uint8_t>(value >> 8));
        data.push_back(static_cast<uint8_t>(value & 0xFF));
      }
      break;
    // Every function other than the four reads lands here and gets the echo.
    default: {  // writes: unit, function, address and value or quantity
      Bytes reply(request.begin(),
                  request.begin() + std::min<size_t>(request.size(), kWriteReplySize));
      reply.resize(kWriteReplySize, 0);
      reply[kLengthHigh] = 0;
      // The length covers unit, function, address and value.
      reply[kLengthLow] = kWriteReplySize - kMbapBeforeUnitSize;
      return reply;
    }
  }
  // The length counts unit, function and byte count plus the data.
  Bytes reply = ReplyHeader(request, 3 + data.size());
  reply.push_back(request[kUnitIdAt]);
  reply.push_back(function);
  reply.push_back(static_cast<uint8_t>(data.size()));
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

Bytes ExceptionReply(const Bytes& request, uint8_t code) {
  Bytes reply = ReplyHeader(request, 3);
  // A request too short for unit or function code gives 0 in its place.
  reply.push_back(request.size() > kUnitIdAt ? request[kUnitIdAt] : 0);
  reply.push_back(static_cast<uint8_t>((request.size() > kFunctionCodeAt ? request[kFunctionCodeAt] : 0) | kExceptionBit));
  reply.push_back(code);
  return reply;
}

Responder AnswerNormally() {
  return [](const Bytes& request) { return PeerAction::Reply(NormalReply(request)); };
}

Bytes ReadFrame(uint8_t transactionId, uint8_t unit, uint8_t function, uint16_t start,
                uint16_t quantity) {
  // The high byte of the transaction id is always 0, the protocol id 0, and the length 6 covers
  // unit, function, start and quantity.
  return Bytes{0,
               transactionId,
               0,
               0,
               0,
               6,
               unit,
               function,
               static_cast<uint8_t>(start >> 8),
               static_cast<uint8_t>(start & 0xFF),
               static_cast<uint8_t>(quantity >> 8),
               static_cast<uint8_t>(quantity & 0xFF)};
}

// --- HangingListener ---------------------------------------------------------------

HangingListener::HangingListener(const std::string& ip) {
  EnsureSocketLibrary();
  // Backlog 0 asks the system for its smallest accept queue, so few fillers fill it.
  listener_ = ListenOn(ip, 0);
  if (listener_ == platform::kNoSocket) std::abort();
  port_ = platform::SocketLocalPort(listener_);
  const platform::SocketAddressV4 address = platform::MakeSocketAddress(ip.c_str(), port_);
  // Connect until one connect hangs: the queue is then full.
  for (int i = 0; i < kMaxFillers; ++i) {
    const platform::SocketHandle filler = platform::SocketCreateTcp();
    platform::SocketSetSendTimeout(filler, kFillerConnectTimeoutMs);
    // The first connect that fails or times out shows the queue is full; that filler is dropped
    // and the rest are kept open.
    if (platform::SocketConnect(filler, address) != 0) {
      platform::SocketClose(filler);
      break;
    }
    fillers_.push_back(filler);
  }
}

HangingListener::~HangingListener() {
  for (platform::SocketHandle socket : fillers_) platform::SocketClose(socket);
  for (platform::SocketHandle socket : accepted_) platform::SocketClose(socket);
  platform::SocketClose(listener_);
}

int HangingListener::Drain() {
  // Once any connection has been accepted, a further call accepts nothing and returns 0.
  if (!accepted_.empty()) return 0;
  for (size_t i = 0; i < fillers_.size(); ++i) {
    // Accepts at most one connection per filler; a failed accept stops early.
    const platform::SocketHandle accepted = platform::SocketAccept(listener_);
    if (accepted == platform::kNoSocket) break;
    accepted_.push_back(accepted);
  }
  return static_cast<int>(accepted_.size());
}

RefusingPort::RefusingPort(const std::string& ip) {
  EnsureSocketLibrary();
  // Bound but never listening, so the port stays taken and a connect to it is refused.
  socket_ = platform::SocketBind(platform::MakeSocketAddress(ip.c_str(), 0));
  if (socket_ == platform::kNoSocket) std::abort();
  port_ = platform::SocketLocalPort(socket_);
}

RefusingPort::~RefusingPort() { platform::SocketClose(socket_); }

void EnsureSocketLibrary() {
  // A function-local static is initialised once even when several threads get here first, so
  // SocketStartup runs once per program.
  static const int started = platform::SocketStartup();
  (void)started;
}

}  // namespace toldex::testing
