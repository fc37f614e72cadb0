/*
 * Runs one simulated station: a loopback listener, an accept thread and one thread per connection,
 * sharing the register map, counters and chaos state. Start opens the listener and starts
 * AcceptLoop, which waits on the listener and a wake socket pair, accepts connections and reaps
 * finished ones. Each ServeConnection reads frames, takes a fault plan from NextPlan, builds the
 * reply through ReplyBuilder under dataMutex_ and sends what RenderReply made of it. A restart
 * asked for by a connection runs on the accept thread, and Stop ends that thread before it closes
 * the connections and the listener.
 */
#include "plcsim/station.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "plcsim/reply_builder.h"
#include "records/modbus_codes.h"

namespace plcsim {
namespace {

using toldex::kFunctionCodeAt;
using toldex::kLengthHigh;
using toldex::kLengthLow;
using toldex::kUnitIdAt;

namespace platform = toldex::platform;
using platform::kNoServerSocket;
using platform::ServerSocket;

// The backlog while accepting; SetAccepting restores it after the fillers are released.
constexpr int kListenBacklog = 128;
// While not accepting, the accept queue holds one connection (backlog 0) and
// the station fills it itself; a connect that has not completed after this
// long is hanging, so the queue is full.
constexpr int kFullBacklog = 0;
// A filler connect still pending after this many milliseconds counts as hanging.
constexpr int kFillerProbeMs = 100;
// Caps the filler connects of one fill at 8, even when none of them hangs.
constexpr int kMaxFillers = 8;
// How often the accept thread collects the threads of closed connections
// when nothing wakes it.
constexpr int kReapIntervalMs = 200;
// The pause between attempts to reopen the listener after a restart's down time.
constexpr int kRelistenRetryMs = 50;
constexpr uint32_t kLoopbackNet = 0x7F000000;
constexpr uint32_t kLoopbackMask = 0xFF000000;
constexpr int kMinimumPduLength = 2;  // unit id and function code
// The largest length field accepted: the frame, kMbapWithUnitSize + pduLength - 1 bytes, then
// fills kMaxTcpFrameSize exactly.
constexpr int kMaximumPduLength = toldex::kMaxTcpFrameSize - toldex::kMbapWithUnitSize + 1;
// How often WaitFor polls the counters.
constexpr int kWaitPollMs = 5;
// How many bytes one receive takes while draining the wake pair.
constexpr int kWakeDrainLength = 64;

// Loops because a stream receive may return fewer bytes than asked; returns false when the peer
// closes (a return of 0) or on error.
bool ReceiveExactly(ServerSocket socket, uint8_t* buffer, int length) {
  int total = 0;
  while (total < length) {
    const int got = platform::ServerReceive(socket, buffer + total, length - total);
    if (got <= 0) return false;
    total += got;
  }
  return true;
}

// One request frame: the header, then as many bytes as its length field
// counts; the rest of the buffer is zeroed, so that a frame shorter than its
// own counts reads zeros past its end. -1 when the connection ends or the
// header is impossible.
int ReadRequest(ServerSocket socket, uint8_t* buffer) {
  if (!ReceiveExactly(socket, buffer, toldex::kMbapWithUnitSize)) return -1;
  const int pduLength = (buffer[kLengthHigh] << 8) | buffer[kLengthLow];
  // The length field counts from the unit id on. Below 2 there is no function code, and above the
  // maximum the frame would overflow the buffer; either case ends the connection.
  if (pduLength < kMinimumPduLength || pduLength > kMaximumPduLength) return -1;
  // The unit id came with the header, so pduLength - 1 bytes remain: a length field of 6 reads 5
  // more.
  if (!ReceiveExactly(socket, buffer + toldex::kMbapWithUnitSize, pduLength - 1)) return -1;
  const int length = toldex::kMbapWithUnitSize + pduLength - 1;
  std::memset(buffer + length, 0, static_cast<size_t>(toldex::kMaxTcpFrameSize - length));
  return length;
}

bool ParseLoopback(const std::string& text, platform::IpEndpoint& endpoint, uint16_t port) {
  endpoint.port = port;
  if (!platform::ParseIpAddress(text, endpoint.address)) return false;
  return (endpoint.address & kLoopbackMask) == kLoopbackNet;
}

std::string SystemError(const std::string& what) { return what + ": " + platform::ServerErrorText(); }

}  // namespace

// Owned by connections_ until it is reaped or closed. closeRequested is set by
// CloseAllConnections, and finished by the connection's own thread as it ends; both are atomic
// because other threads read them.
struct Station::Connection {
  ServerSocket socket = kNoServerSocket;  // none once its thread has closed it; guarded by connectionsMutex_
  std::atomic<bool> closeRequested{false};
  std::atomic<bool> finished{false};
  std::thread thread;
};

// Kind 0 is skipped, as in PrintSummary.
uint64_t StationCounters::FaultTotal() const {
  uint64_t total = 0;
  for (int kind = 1; kind < kFaultKindCount; ++kind) total += faults[kind];
  return total;
}

// A failed wake pair is recorded as kNoServerSocket, and Start then refuses with "out of
// resources"; the map gets the start pattern of number_.
Station::Station(const StationConfig& config)
    : number_(config.number),
      address_(config.address),
      port_(config.port),
      chaos_(config.chaos) {
  if (!platform::ServerPair(wake_)) wake_[0] = wake_[1] = kNoServerSocket;
  ResetRegisters();
}

Station::~Station() {
  // Stop joins every thread before the wake pair those threads use is closed.
  Stop();
  for (ServerSocket socket : wake_) {
    if (socket != kNoServerSocket) platform::ServerClose(socket);
  }
}

// Returns true at once while already running. stopping_ and restartPending_ are cleared so that an
// earlier Stop or restart request cannot end or restart the new accept thread. runningFlag_
// mirrors running_ for Running(), which takes no lock.
bool Station::Start() {
  std::lock_guard<std::mutex> control(controlMutex_);
  if (running_) return true;
  if (wake_[0] == kNoServerSocket) {
    SetError("out of resources");
    return false;
  }
  {
    std::lock_guard<std::mutex> listener(listenerMutex_);
    if (!OpenListenerLocked()) return false;
  }
  stopping_ = false;
  restartPending_ = false;
  acceptThread_ = std::thread(&Station::AcceptLoop, this);
  running_ = true;
  runningFlag_ = true;
  return true;
}

void Station::Stop() {
  std::lock_guard<std::mutex> control(controlMutex_);
  if (!running_) return;
  {
    std::lock_guard<std::mutex> pause(pauseMutex_);
    // Set under pauseMutex_, so a thread between its predicate check and its wait cannot miss the
    // notification.
    stopping_ = true;
  }
  pauseCv_.notify_all();
  Wake();
  // The accept thread is joined before the connections are closed, so none is accepted after
  // CloseAllConnections; the listener closes last.
  acceptThread_.join();
  CloseAllConnections();
  {
    std::lock_guard<std::mutex> listener(listenerMutex_);
    CloseListenerLocked();
  }
  running_ = false;
  runningFlag_ = false;
}

bool Station::Running() const { return runningFlag_.load(); }

void Station::SetSilent(bool silent) { silent_ = silent; }

void Station::SetReplyDelay(uint32_t milliseconds) { replyDelayMs_ = milliseconds; }

void Station::SetAccepting(bool accepting) {
  std::lock_guard<std::mutex> listener(listenerMutex_);
  if (accepting_ == accepting) return;
  accepting_ = accepting;
  // While the listener is closed, before Start or during a restart, only the flag changes;
  // OpenListenerLocked applies it at the next open.
  if (listener_ == kNoServerSocket) return;
  if (accepting) {
    // The hanging filler goes before the queue opens, so that a late SYN of
    // it cannot be queued.
    ReleaseFillersLocked();
    platform::ServerSetBacklog(listener_, kListenBacklog);
    // The wake makes AcceptLoop rebuild its watched set with the listener back in it.
    Wake();
  } else {
    // The listener stays open: backlog 0 and the filler connects make further connects hang, and
    // AcceptLoop stops watching the listener while accepting_ is false.
    FillBacklogLocked();
  }
}

void Station::SetChaos(const ChaosConfig& chaos) {
  std::lock_guard<std::mutex> guard(chaosMutex_);
  chaos_ = chaos;
  // sequence_ and history_ restart as well, so the new config's plans begin from sequence 0.
  sequence_ = 0;
  history_.clear();
}

ChaosConfig Station::Chaos() const {
  std::lock_guard<std::mutex> guard(chaosMutex_);
  return chaos_;
}

bool Station::GetBit(Area area, uint16_t address) const {
  std::lock_guard<std::mutex> guard(dataMutex_);
  const std::vector<uint8_t>& table = area == Area::kCoils ? map_.coils : map_.discreteInputs;
  return table[address] != 0;
}

void Station::SetBit(Area area, uint16_t address, bool value) {
  std::lock_guard<std::mutex> guard(dataMutex_);
  std::vector<uint8_t>& table = area == Area::kCoils ? map_.coils : map_.discreteInputs;
  table[address] = value ? 1 : 0;
}

uint16_t Station::GetRegister(Area area, uint16_t address) const {
  std::lock_guard<std::mutex> guard(dataMutex_);
  const std::vector<uint16_t>& table = area == Area::kInputRegisters ? map_.inputRegisters : map_.holdingRegisters;
  return table[address];
}

void Station::SetRegister(Area area, uint16_t address, uint16_t value) {
  std::lock_guard<std::mutex> guard(dataMutex_);
  std::vector<uint16_t>& table = area == Area::kInputRegisters ? map_.inputRegisters : map_.holdingRegisters;
  table[address] = value;
}

uint32_t Station::GetPair(Area area, uint16_t first) const {
  std::lock_guard<std::mutex> guard(dataMutex_);
  const std::vector<uint16_t>& table = area == Area::kInputRegisters ? map_.inputRegisters : map_.holdingRegisters;
  // first + 1 is cast to uint16_t, so a pair starting at 65535 continues at register 0.
  return JoinWords(table[first], table[static_cast<uint16_t>(first + 1)]);
}

void Station::SetPair(Area area, uint16_t first, uint32_t value) {
  std::lock_guard<std::mutex> guard(dataMutex_);
  std::vector<uint16_t>& table = area == Area::kInputRegisters ? map_.inputRegisters : map_.holdingRegisters;
  // High word first: a pair at 10 with value 0x00010002 stores 0x0001 at 10 and 0x0002 at 11.
  table[first] = static_cast<uint16_t>(value >> 16);
  table[static_cast<uint16_t>(first + 1)] = static_cast<uint16_t>(value);
}

void Station::ResetRegisters() {
  std::lock_guard<std::mutex> guard(dataMutex_);
  FillStartPattern(map_, number_);
}

StationCounters Station::Counters() const {
  StationCounters counters;
  // Each counter is read separately with no lock, so one snapshot may catch a request midway,
  // counted as received but not yet as executed; only faults is copied under chaosMutex_.
  counters.connectionsAccepted = connectionsAccepted_;
  counters.connectionsOpen = connectionsOpen_;
  counters.requestsReceived = requestsReceived_;
  counters.requestsDropped = requestsDropped_;
  counters.requestsExecuted = requestsExecuted_;
  counters.repliesSent = repliesSent_;
  counters.restarts = restarts_;
  counters.lastUnitId = lastUnitId_;
  counters.lastFunctionCode = lastFunctionCode_;
  for (int code = 0; code < kFunctionCodeCount; ++code) counters.requestsByFunction[code] = requestsByFunction_[code];
  std::lock_guard<std::mutex> guard(chaosMutex_);
  counters.faults = faults_;
  return counters;
}

void Station::ResetCounters() {
  // connectionsOpen_ is left as it is, because each open connection's thread decrements it when it
  // ends.
  connectionsAccepted_ = 0;
  requestsReceived_ = 0;
  requestsDropped_ = 0;
  requestsExecuted_ = 0;
  repliesSent_ = 0;
  restarts_ = 0;
  lastUnitId_ = -1;
  lastFunctionCode_ = -1;
  for (auto& count : requestsByFunction_) count = 0;
  std::lock_guard<std::mutex> guard(chaosMutex_);
  faults_.fill(0);
}

std::vector<FaultKind> Station::FaultHistory() const {
  std::lock_guard<std::mutex> guard(chaosMutex_);
  return std::vector<FaultKind>(history_.begin(), history_.end());
}

bool Station::WaitFor(const std::function<bool(const StationCounters&)>& condition, uint32_t timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The condition is tested before the deadline, so a condition already true passes even with a
    // timeout of 0.
    if (condition(Counters())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
  }
}

std::string Station::LastError() const {
  std::lock_guard<std::mutex> guard(errorMutex_);
  return lastError_;
}

void Station::SetError(const std::string& text) {
  std::lock_guard<std::mutex> guard(errorMutex_);
  lastError_ = text;
}

bool Station::OpenListenerLocked() {
  platform::IpEndpoint endpoint;
  if (!ParseLoopback(address_, endpoint, port_)) {
    SetError("not a loopback address (127.0.0.0/8): " + address_);
    return false;
  }
  const char* step = "";
  // The backlog depends on accepting_. ServerListen names the failing step, and a bind failure is
  // reported with the address and port.
  const ServerSocket listener =
      platform::ServerListen(endpoint, accepting_ ? kListenBacklog : kFullBacklog, &step);
  if (listener == kNoServerSocket) {
    const std::string what = std::string(step) == "bind" ? "bind " + address_ + ":" + std::to_string(port_) : step;
    SetError(SystemError(what));
    return false;
  }
  // Port 0 becomes the port the system chose, read back into port_, so a reopen after a restart
  // binds that same port.
  port_ = platform::ServerLocalEndpoint(listener).port;
  listener_ = listener;
  if (!accepting_) FillBacklogLocked();
  return true;
}

void Station::CloseListenerLocked() {
  // Fillers are closed and their endpoints forgotten before the listener closes; the next open
  // fills the queue anew when not accepting.
  ReleaseFillersLocked();
  fillerEndpoints_.clear();
  if (listener_ != kNoServerSocket) platform::ServerClose(listener_);
  listener_ = kNoServerSocket;
}

// Connects to the station's own listener until a connect hangs: then the
// accept queue is full and every further connect hangs too. (Where connects
// to a full queue are refused, they are refused; the fillers stop there.)
void Station::FillBacklogLocked() {
  // The backlog is set to 0 before the probes. Each filler stays open in fillers_ until
  // ReleaseFillersLocked, which keeps the queue occupied.
  platform::ServerSetBacklog(listener_, kFullBacklog);
  fillerEndpoints_.clear();
  platform::IpEndpoint endpoint;
  // The result is not checked here: the same address passed ParseLoopback when the listener
  // opened.
  ParseLoopback(address_, endpoint, port_);
  for (int i = 0; i < kMaxFillers; ++i) {
    bool connected = false;
    const ServerSocket filler = platform::ServerConnectWithin(endpoint, kFillerProbeMs, connected);
    // A connect that fails outright ends the filling; this is the refused case in the comment
    // above.
    if (filler == kNoServerSocket) return;
    fillers_.push_back(filler);
    if (!connected) return;  // hanging: full
    // Connected, so queued: remember it, to drop it when it is accepted.
    fillerEndpoints_.push_back(platform::ServerLocalEndpoint(filler));
  }
}

void Station::ReleaseFillersLocked() {
  for (ServerSocket filler : fillers_) platform::ServerClose(filler);
  fillers_.clear();
}

// A wake that finds the pair full finds the accept thread woken already.
void Station::Wake() {
  const uint8_t one = 1;
  platform::ServerSendNow(wake_[0], &one, sizeof one);
}

void Station::DrainWakes() {
  uint8_t wakes[kWakeDrainLength];
  // Reads until nothing is left, so bytes from several Wake calls do not wake the next wait.
  while (platform::ServerReceiveNow(wake_[1], wakes, sizeof wakes) > 0) {
  }
}

// Waits for a wake; false when it came before the time was up.
bool Station::WaitForWake(uint32_t milliseconds) {
  bool ready = false;
  if (platform::ServerWaitReadable(&wake_[1], 1, static_cast<int>(milliseconds), &ready) > 0) {
    DrainWakes();
    return false;
  }
  return true;
}

// Restarts run here rather than on the connection thread that asked, because Restart joins
// connection threads. Each round reaps finished connections, then waits at most kReapIntervalMs on
// the wake pair and, while accepting, on the listener.
void Station::AcceptLoop() {
  while (!stopping_) {
    // exchange clears the flag, so one request gives one restart.
    if (restartPending_.exchange(false)) {
      Restart(restartDownMs_);
      continue;
    }
    ReapFinishedConnections();
    ServerSocket watched[2] = {wake_[1], kNoServerSocket};
    {
      std::lock_guard<std::mutex> listener(listenerMutex_);
      // The listener is read again each round under the lock, since Restart replaces it and
      // SetAccepting hides it.
      watched[1] = accepting_ ? listener_ : kNoServerSocket;
    }
    const int count = watched[1] != kNoServerSocket ? 2 : 1;
    bool ready[2] = {false, false};
    // A timeout or error just starts the next round, which reaps and checks for restart and stop
    // again.
    if (platform::ServerWaitReadable(watched, count, kReapIntervalMs, ready) <= 0) continue;
    if (ready[0]) DrainWakes();
    if (ready[1]) AcceptOne();
  }
}

void Station::AcceptOne() {
  std::lock_guard<std::mutex> listener(listenerMutex_);
  // Both conditions are checked again under the lock, since SetAccepting or a restart may have run
  // after the wait in AcceptLoop.
  if (!accepting_ || listener_ == kNoServerSocket) return;
  platform::IpEndpoint peer;
  const ServerSocket socket = platform::ServerAccept(listener_, peer);
  if (socket == kNoServerSocket) return;
  // A queued filler left by FillBacklogLocked is recognised by its endpoint, then closed and
  // forgotten without being counted.
  for (auto it = fillerEndpoints_.begin(); it != fillerEndpoints_.end(); ++it) {
    if (it->address == peer.address && it->port == peer.port) {
      fillerEndpoints_.erase(it);
      platform::ServerClose(socket);
      return;
    }
  }
  auto connection = std::make_unique<Connection>();
  connection->socket = socket;
  Connection* raw = connection.get();
  // Counted before the thread exists; the thread decrements connectionsOpen_ when it ends.
  ++connectionsAccepted_;
  ++connectionsOpen_;
  std::lock_guard<std::mutex> guard(connectionsMutex_);
  connections_.push_back(std::move(connection));
  // The thread handle is set while connectionsMutex_ is held, so CloseAllConnections and
  // ReapFinishedConnections, which take that lock first, never join a connection whose thread is
  // not yet assigned.
  raw->thread = std::thread(&Station::ServeConnection, this, raw);
}

void Station::Restart(uint32_t downMs) {
  // The listener goes first, then the connections. The connection that asked waits in
  // WaitUntilClosed, and CloseAllConnections ends that wait by setting closeRequested and
  // notifying, so the join there can finish.
  ++restarts_;
  {
    std::lock_guard<std::mutex> listener(listenerMutex_);
    CloseListenerLocked();
  }
  CloseAllConnections();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(downMs);
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // WaitForWake lets Stop's Wake cut the down time short. At least 1 ms is waited, so a
    // remainder below 1 ms does not become a wait of 0 repeated in a tight loop.
    WaitForWake(static_cast<uint32_t>(std::max<int64_t>(left.count(), 1)));
  }
  // The reopen binds port_ again, and a failure is retried every kRelistenRetryMs until it
  // succeeds or the station stops.
  while (!stopping_) {
    {
      std::lock_guard<std::mutex> listener(listenerMutex_);
      if (OpenListenerLocked()) return;
    }
    WaitForWake(kRelistenRetryMs);
  }
}

void Station::CloseAllConnections() {
  std::list<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard<std::mutex> guard(connectionsMutex_);
    for (auto& connection : connections_) {
      connection->closeRequested = true;
      // Shutdown rather than close unblocks a thread stuck reading; each thread closes its own
      // socket.
      if (connection->socket != kNoServerSocket) platform::ServerShutdown(connection->socket);
    }
    // Threads are joined outside connectionsMutex_ because each takes that lock as it finishes.
    closing.splice(closing.end(), connections_);
  }
  { std::lock_guard<std::mutex> pause(pauseMutex_); }
  pauseCv_.notify_all();
  for (auto& connection : closing) connection->thread.join();
}

void Station::ReapFinishedConnections() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> guard(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->finished) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  // Joined outside the lock; finished is set only at the end of ServeConnection, so these joins do
  // not wait on a serving thread.
  for (auto& connection : finished) connection->thread.join();
}

FaultPlan Station::NextPlan(ChaosConfig& config) {
  std::lock_guard<std::mutex> guard(chaosMutex_);
  // The config is copied under the same lock that draws the plan, so the two match even while
  // SetChaos runs. With chaos off nothing is counted or recorded.
  config = chaos_;
  if (!chaos_.enabled) return {};
  // sequence_ counts every plan of this station across all its connections; SetChaos sets it back
  // to 0.
  const FaultPlan plan = ChaosPlanFor(chaos_, number_, sequence_++);
  ++faults_[static_cast<int>(plan.kind)];
  history_.push_back(plan.kind);
  // Only the last kFaultHistoryLength kinds are kept.
  if (history_.size() > kFaultHistoryLength) history_.pop_front();
  return plan;
}

// Sleeps unless the station stops or the connection is closed meanwhile:
// true when the whole time passed.
bool Station::Pause(const Connection* connection, uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  // wait_for returns the predicate's value, so the negation is true only when the time ran out
  // with neither a stop nor a close. The predicate is checked first, so a connection already asked
  // to close returns false at once.
  return !pauseCv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [&] { return stopping_.load() || connection->closeRequested.load(); });
}

void Station::WaitUntilClosed(const Connection* connection) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  // There is no timeout: only Stop or CloseAllConnections, which both notify pauseCv_, end this
  // wait.
  pauseCv_.wait(lock, [&] { return stopping_.load() || connection->closeRequested.load(); });
}

bool Station::SendOutcome(const Connection* connection, ServerSocket socket, const FaultOutcome& outcome) {
  if (outcome.trickleGapMs > 0) {
    // Each byte waits its gap first, so a 12-byte reply with a 600 ms gap takes about 7.2 s; an
    // interrupted pause or a failed send returns false, and the caller then closes.
    for (int i = 0; i < outcome.length; ++i) {
      if (!Pause(connection, outcome.trickleGapMs)) return false;
      if (!platform::ServerSendAll(socket, outcome.bytes + i, 1)) return false;
    }
    return true;
  }
  int start = 0;
  // pieceEnd holds running end offsets, so each piece runs from the previous end to its own; a gap
  // of 0 sends without pausing.
  for (int piece = 0; piece < outcome.pieceCount; ++piece) {
    if (outcome.pieceGapMs[piece] > 0 && !Pause(connection, outcome.pieceGapMs[piece])) return false;
    if (!platform::ServerSendAll(socket, outcome.bytes + start, outcome.pieceEnd[piece] - start)) return false;
    start = outcome.pieceEnd[piece];
  }
  return true;
}

// Owns its socket from AcceptOne on and closes it at the end, whatever the reason. When
// builder.Ready() is false the loop never runs, and the connection closes without reading.
void Station::ServeConnection(Connection* connection) {
  const ServerSocket socket = connection->socket;
  ReplyBuilder builder;
  uint8_t request[toldex::kMaxTcpFrameSize];
  uint8_t reply[toldex::kMaxTcpFrameSize];
  FaultOutcome outcome;
  Ending ending = Ending::kClose;
  while (builder.Ready() && !connection->closeRequested) {
    const int length = ReadRequest(socket, request);
    if (length < 0) break;
    ++requestsReceived_;
    ++requestsByFunction_[request[kFunctionCodeAt]];
    lastUnitId_ = request[kUnitIdAt];
    lastFunctionCode_ = request[kFunctionCodeAt];
    // Silent requests are counted and dropped without drawing a plan, so the chaos sequence does
    // not advance.
    if (silent_) {
      ++requestsDropped_;
      continue;
    }
    ChaosConfig chaos;
    const FaultPlan plan = NextPlan(chaos);
    int replyLength = 0;
    // A plan that does not execute leaves the map unchanged and hands RenderReply a reply length
    // of 0.
    if (PlanExecutesRequest(plan)) {
      replyLength = builder.Build(request, length, map_, dataMutex_, reply);
      ++requestsExecuted_;
    }
    RenderReply(plan, chaos, request, length, reply, replyLength, outcome);
    // The fixed --delay and the plan's delay add up; an interrupted pause ends the connection
    // without a reply.
    const uint32_t delay = replyDelayMs_ + outcome.delayMs;
    if (delay > 0 && !Pause(connection, delay)) break;
    // Counted before it goes out, so that a client holding its reply sees it counted.
    if (outcome.length > 0) ++repliesSent_;
    if (!SendOutcome(connection, socket, outcome)) break;
    if (outcome.ending != Ending::kKeepOpen) {
      ending = outcome.ending;
      if (ending == Ending::kRestart) {
        // The station goes down listener first: by the time this connection
        // closes, new connects are refused.
        restartDownMs_ = outcome.downMs;
        restartPending_ = true;
        // The wake makes AcceptLoop see restartPending_ without waiting out its reap interval.
        Wake();
        // Held here until Restart or Stop sets closeRequested, so this socket closes only after
        // the listener has gone.
        WaitUntilClosed(connection);
      }
      break;
    }
  }
  {
    std::lock_guard<std::mutex> guard(connectionsMutex_);
    // Cleared under connectionsMutex_, so CloseAllConnections never shuts down a handle this
    // thread has already closed.
    connection->socket = kNoServerSocket;
  }
  // The reset flag is passed only for Ending::kReset; every other ending closes normally.
  platform::ServerClose(socket, ending == Ending::kReset);
  --connectionsOpen_;
  // finished and the wake let the accept thread reap and join this thread in its next round.
  connection->finished = true;
  Wake();
}

}  // namespace plcsim
