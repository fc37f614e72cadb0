// Station connections: closing, the cold connect, the warm connect on its
// background thread with the hand-over from the shadow, and ending
// background connects.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "records/instance.h"
#include "records/shared_field.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_peer.h"
#include "support/station_setup.h"
#include "transport/connection.h"
#include "transport/exchange.h"

namespace toldex {
namespace {

using testing::HangingListener;
using testing::InstanceBlock;
using testing::LogCapture;
using testing::LogLine;
using testing::ScriptedPeer;

constexpr int32_t kTimeoutMs = 500;
constexpr int kStation = 3;
// A drained listener's connect completes with the client's next SYN retry,
// which may come several seconds after the drain.
constexpr int kWaitForConnectMs = 60000;

struct Expected {
  int level;
  std::string text;
};

void ExpectLines(const std::vector<LogLine>& lines, const std::vector<Expected>& expected,
                 const std::string& dump) {
  ASSERT_EQ(lines.size(), expected.size()) << dump;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i].level, expected[i].level) << i << ": " << lines[i].text;
    EXPECT_EQ(lines[i].text, expected[i].text) << i;
  }
}

std::string N(int value) { return std::to_string(value); }

// --- CloseSocketEx ---------------------------------------------------------------

TEST(CloseSocketEx, NoSocketLogsMinusOneAndClosesNothing) {
  testing::EnsureSocketLibrary();
  LogCapture log;
  const int openBefore = platform::SocketOpenCount();
  int32_t field = -1;
  EXPECT_EQ(CloseSocketEx(&field), 0);
  EXPECT_EQ(field, -1);
  EXPECT_EQ(platform::SocketOpenCount(), openBefore);
  ExpectLines(log.Lines(), {{32, "TOLDEX: CloseSocketEx() Closing  Socket -1"}}, log.Dump());
}

TEST(CloseSocketEx, ClosesAndClearsTheField) {
  testing::EnsureSocketLibrary();
  LogCapture log;
  int32_t field = platform::SocketCreateTcp();
  ASSERT_NE(field, -1);
  const int32_t socket = field;
  EXPECT_EQ(CloseSocketEx(&field), 0);
  EXPECT_EQ(field, -1);
  ExpectLines(log.Lines(),
              {{32, "TOLDEX: CloseSocketEx() Closing  Socket " + N(socket)},
               {32, "TOLDEX: CloseSocketEx() Closing Socket " + N(socket) + " successful"}},
              log.Dump());
}

TEST(CloseSocketEx, FailedCloseKeepsTheField) {
  testing::EnsureSocketLibrary();
  LogCapture log;
  int32_t field = 1000000;  // no socket has this number
  EXPECT_EQ(CloseSocketEx(&field), -1);
  EXPECT_EQ(field, 1000000);
  ExpectLines(log.Lines(),
              {{32, "TOLDEX: CloseSocketEx() Closing  Socket 1000000"},
               {32, "TOLDEX: CloseSocketEx() Closing Socket 1000000 failed. Errorcode = 10038"}},
              log.Dump());
}

// --- Fixture ------------------------------------------------------------------------

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socketsBefore_ = platform::SocketOpenCount();
    eventsBefore_ = platform::EventOpenCount();
    threadsBefore_ = platform::ThreadRunningCount();
    testing::PrepareInstance(record(), kTimeoutMs);
  }
  void TearDown() override {
    testing::CloseInstance(record());
    EXPECT_EQ(platform::ThreadRunningCount(), threadsBefore_) << "a connect thread is left";
  }

  InstanceRecord& record() { return block_.record(); }
  StationRecord& station() { return record().stations[kStation]; }
  WarmStartShadow& shadow() { return record().warmStartShadows[kStation]; }

  // Configures the station without connecting it, with its connect event.
  void Configure(const std::string& ip, uint16_t port) {
    std::snprintf(station().ip, sizeof station().ip, "%s", ip.c_str());
    station().port = port;
    station().hConnectSem = platform::EventCreate();
    testing::PrepareWarmStartShadow(record(), kStation, kStation);
  }

  int WarmConnect(int32_t plcNumber = kStation) {
    WarmStartParams params{plcNumber};
    DriverRequest request{};
    request.instance = &record();
    request.op = kOpWarmStart;
    request.driverNumber = 1;
    request.params = &params;
    return VpiTcpSocketManagementWarmStart(&station().socket, station().ip, station().port,
                                           &request);
  }

  // Waits until the background connect has finished; false if it never does.
  bool WaitForBackgroundConnect() {
    for (int waited = 0; waited < kWaitForConnectMs; waited += 10) {
      if (LoadShared(shadow().connectInProgress) == 0) return true;
      platform::SleepMilliseconds(10);
    }
    return false;
  }

  void ExpectNoLeaks() {
    testing::CloseInstance(record());
    EXPECT_EQ(platform::EventOpenCount(), eventsBefore_);
  }

  InstanceBlock block_;
  LogCapture log_;
  int socketsBefore_ = 0;
  int eventsBefore_ = 0;
  int threadsBefore_ = 0;
};

// --- Cold connect ------------------------------------------------------------------

TEST_F(ConnectionTest, ColdConnectLogsEveryStepAndKeepsTheSocket) {
  ScriptedPeer peer;
  std::snprintf(station().ip, sizeof station().ip, "127.0.0.1");
  station().port = peer.port();
  log_.Clear();
  ASSERT_EQ(VpiTcpSocketManagement(record(), kStation), 0) << log_.Dump();
  const int32_t socket = station().socket;
  ASSERT_NE(socket, -1);
  ExpectLines(
      log_.Lines(),
      {{8, "TOLDEX: VpiTcpSocketManagement() called. Station 3 IP: '127.0.0.1'"},
       {8, "TOLDEX: VpiTcpSocketManagement(), Socket " + N(socket) + " created successfully"},
       {32, "TOLDEX: VpiTcpSocketManagement() Setting Socket " + N(socket) +
                " timeout on sending option succeed"},
       {32, "TOLDEX: VpiTcpSocketManagement() Setting Socket " + N(socket) +
                " timeout on receiving option succeed"},
       {8, "TOLDEX: ConnectTcpEx() connecting to socket " + N(socket)},
       {8, "TOLDEX: ConnectTcpEx() socket " + N(socket) + " connected successfully"},
       {8, "TOLDEX: VpiTcpSocketManagement(), Socket " + N(socket) + " connected successfully"}},
      log_.Dump());
  EXPECT_EQ(station().happened.connects, 1u);
  EXPECT_EQ(station().happened.connectError, 0);
  EXPECT_EQ(station().happened.socketErrors, 0u);

  // A second cold connect closes the first socket before it connects anew.
  log_.Clear();
  ASSERT_EQ(VpiTcpSocketManagement(record(), kStation), 0);
  const std::vector<LogLine> lines = log_.Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1].text, "TOLDEX: CloseSocketEx() Closing  Socket " + N(socket));
  EXPECT_EQ(lines[2].text, "TOLDEX: CloseSocketEx() Closing Socket " + N(socket) + " successful");
  EXPECT_EQ(lines[3].text, "TOLDEX: VpiTcpSocketManagement() Closing Socket successful");
  EXPECT_EQ(lines[3].level, 8);
  EXPECT_NE(station().socket, -1);
}

TEST_F(ConnectionTest, ColdConnectToNothingFailsAndLeavesNoSocket) {
  const testing::RefusingPort nobody;
  record().timeoutMs = testing::kRefusalTimeoutMs;
  const int socketsBefore = platform::SocketOpenCount();
  std::snprintf(station().ip, sizeof station().ip, "127.0.0.1");
  station().port = nobody.port();
  log_.Clear();
  EXPECT_EQ(VpiTcpSocketManagement(record(), kStation), 2);
  EXPECT_EQ(station().socket, -1);
  EXPECT_EQ(platform::SocketOpenCount(), socketsBefore);
  EXPECT_EQ(log_.Count("TOLDEX: ConnectTcpEx(), WSAGetLastError() returned 10061", 32), 1)
      << log_.Dump();
  EXPECT_EQ(log_.Count("TOLDEX: Connect fail, error = 10061", 32), 1);
  EXPECT_EQ(log_.Count("TOLDEX: VpiTcpSocketManagement() Closing Socket successful", 8), 1);
  // The same in the station record, for programs that explain the failure.
  EXPECT_EQ(station().happened.connects, 1u);
  EXPECT_EQ(station().happened.connectError, platform::kSockErrConnectionRefused);
  EXPECT_EQ(station().happened.socketErrors, 1u);
  EXPECT_EQ(station().happened.lastSocketError, platform::kSockErrConnectionRefused);
  EXPECT_EQ(station().happened.lastSocketStep, static_cast<int32_t>(SocketStep::kConnect));

  // A connect that succeeds clears the connect error; the last socket error stays.
  ScriptedPeer peer;
  station().port = peer.port();
  ASSERT_EQ(VpiTcpSocketManagement(record(), kStation), 0) << log_.Dump();
  EXPECT_EQ(station().happened.connects, 2u);
  EXPECT_EQ(station().happened.connectError, 0);
  EXPECT_EQ(station().happened.socketErrors, 1u);
}

TEST_F(ConnectionTest, ColdConnectUsesTheTimeOutOfTheMomentForTheSocket) {
  // A silent peer makes the receive time out; the time-out applies to
  // sockets set up after the change, which the exchange then shows.
  ScriptedPeer peer;
  record().timeoutMs = 100;
  ASSERT_EQ(testing::ConnectStation(record(), kStation, peer.ip(), peer.port()), 0);
  record().timeoutMs = 60000;  // too late for this socket
  const uint8_t request[] = {1, 3, 0, 0, 0, 1};
  uint8_t frame[kMaxFrameSize];
  int length = sizeof request;
  BuildTcpFrame(request, &length, frame);
  ExchangeResult result;
  VpiTcpSendRcv(ExchangeCall{record(), kStation, Flavour::kRead, "x", 1}, frame, length, result);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(log_.Count("TOLDEX: RecvStr() failed. Sock errorcode = 10060"), 4);
}

// --- Warm connect ------------------------------------------------------------------

TEST_F(ConnectionTest, WarmConnectThatSucceedsWithinTheWaitHandsTheSocketOver) {
  ScriptedPeer peer;
  ASSERT_EQ(testing::ConnectStation(record(), kStation, peer.ip(), peer.port()), 0);
  testing::PrepareWarmStartShadow(record(), kStation, kStation);
  const int32_t old = station().socket;
  log_.Clear();

  ASSERT_EQ(WarmConnect(), 0) << log_.Dump();
  const int32_t socket = station().socket;
  ASSERT_NE(socket, -1);
  EXPECT_EQ(station().happened.connects, 2u) << "the cold connect and this one";
  EXPECT_EQ(station().happened.connectError, 0);
  EXPECT_EQ(shadow().socket, -1) << "the shadow is free again";
  EXPECT_EQ(shadow().connectInProgress, 0);
  EXPECT_EQ(shadow().connectFailed, 0);

  // The caller's lines come in this order; the thread's lines come between
  // them, in their own order.
  std::vector<std::string> caller;
  std::vector<std::string> thread;
  for (const LogLine& line : log_.Lines()) {
    (line.text.find("ConnectTcpThread()") == 0 || line.text.find("TOLDEX: ConnectTcpThread()") == 0
         ? thread
         : caller)
        .push_back("[" + N(line.level) + "] " + line.text);
  }
  const std::vector<std::string> expectedCaller = {
      "[32] TOLDEX: VpiTcpSocketManagementWarmStart() called. Socket: " + N(old) +
          " IP: '127.0.0.1' Port: " + N(peer.port()),
      "[32] TOLDEX: CloseSocketEx() Closing  Socket " + N(old),
      "[32] TOLDEX: CloseSocketEx() Closing Socket " + N(old) + " successful",
      "[8] TOLDEX: VpiTcpSocketManagementWarmStart() Closing Socket successful",
      "[8] TOLDEX: VpiTcpSocketManagementWarmStart(), Socket " + N(socket) + " created successfully",
      "[8] TOLDEX: VpiTcpSocketManagementWarmStart() Setting Socket " + N(socket) +
          " timeout to 500ms, on sending option succeed rc",
      "[8] TOLDEX: VpiTcpSocketManagementWarmStart() Setting Socket " + N(socket) +
          " timeout to 500ms, on receiving option succeed rc",
      "[32] TOLDEX> VpiTcpSocketManagementWarmStart(), calling ConnectTcpThread() thread",
      "[8] TOLDEX: VpiTcpSocketManagementWarmStart(), Socket " + N(socket) +
          " connected successfully",
  };
  EXPECT_EQ(caller, expectedCaller) << log_.Dump();
  const std::vector<std::string> expectedThread = {
      "[8] TOLDEX: ConnectTcpThread() connecting to socket " + N(socket) + ", for plc 3",
      "[8] TOLDEX: ConnectTcpThread() socket " + N(socket) + " connected successfully",
  };
  EXPECT_EQ(thread, expectedThread) << log_.Dump();

  // The new connection is a working one.
  peer.SetResponder(testing::AnswerNormally());
  const uint8_t request[] = {1, 3, 0, 0, 0, 1};
  uint8_t frame[kMaxFrameSize];
  int length = sizeof request;
  BuildTcpFrame(request, &length, frame);
  ExchangeResult result;
  VpiTcpSendRcv(ExchangeCall{record(), kStation, Flavour::kRead, "x", 1}, frame, length, result);
  EXPECT_EQ(result.status, 0);
  ExpectNoLeaks();
}

TEST_F(ConnectionTest, WarmConnectOfAScrutNumberUsesItsStation) {
  ScriptedPeer peer;
  Configure("127.0.0.1", peer.port());
  testing::PrepareWarmStartShadow(record(), kStation, 200000 + kStation);
  EXPECT_EQ(WarmConnect(200000 + kStation), 0) << log_.Dump();
  EXPECT_NE(station().socket, -1);
  EXPECT_EQ(log_.CountContaining(", for plc 3"), 1);
}

TEST_F(ConnectionTest, WarmConnectRefusedReturnsOneAndFreesTheShadow) {
  const testing::RefusingPort nobody;
  record().timeoutMs = testing::kRefusalTimeoutMs;
  Configure("127.0.0.1", nobody.port());
  log_.Clear();
  EXPECT_EQ(WarmConnect(), 1);
  // Linux and Wine refuse at once, within the warm start's wait; Windows tries
  // again for about as long as that wait, so there the warm start may give up
  // waiting first, and the refusal comes after it.
  ASSERT_TRUE(WaitForBackgroundConnect());
  EXPECT_EQ(station().socket, -1);
  EXPECT_EQ(shadow().socket, -1);
  EXPECT_EQ(shadow().connectFailed, 1);
  EXPECT_EQ(log_.Count("TOLDEX: ConnectTcpThread(), WSAGetLastError() returned 10061", 32), 1)
      << log_.Dump();
  EXPECT_EQ(log_.Count("TOLDEX: ConnectTcpThread() Closing Socket successful", 8), 1);
  const int collected =
      log_.Count("TOLDEX> VpiTcpSocketManagementWarmStart() error, Connect fail, error = 10061", 32);
  EXPECT_EQ(collected + log_.CountContaining("error, time-out waiting for mutex semaphore"), 1);
  // The record says what the line says, and nothing when the wait gave up first.
  EXPECT_EQ(station().happened.connects, static_cast<uint32_t>(collected));
  EXPECT_EQ(station().happened.connectError, collected == 1 ? platform::kSockErrConnectionRefused : 0);
  // The next warm start tries again.
  log_.Clear();
  EXPECT_EQ(WarmConnect(), 1);
  EXPECT_EQ(log_.Count("TOLDEX> VpiTcpSocketManagementWarmStart(), calling ConnectTcpThread() "
                       "thread"),
            1);
  ExpectNoLeaks();
  EXPECT_EQ(platform::SocketOpenCount(), socketsBefore_ + 1) << "only the refusing port's";
}

TEST_F(ConnectionTest, WarmConnectWithoutEventFailsItsWait) {
  ScriptedPeer peer;
  std::snprintf(station().ip, sizeof station().ip, "127.0.0.1");
  station().port = peer.port();
  testing::PrepareWarmStartShadow(record(), kStation, kStation);
  ASSERT_EQ(station().hConnectSem, platform::kNoEvent);
  log_.Clear();
  EXPECT_EQ(WarmConnect(), 1);
  EXPECT_EQ(log_.Count("TOLDEX> VpiTcpSocketManagementWarmStart() error, Reseting event", 32), 1)
      << log_.Dump();
  EXPECT_EQ(log_.CountContaining("TOLDEX> VpiTcpSocketManagementWarmStart() error, waiting for "
                                 "mutex semaphore, err "),
            1);
  EXPECT_EQ(log_.CountContaining(", plcAddr : 3"), 1);
  ASSERT_TRUE(WaitForBackgroundConnect());
  EXPECT_EQ(log_.CountContaining("TOLDEX> ConnectTcpThread() error, SetEvent() failed, err "), 1);
  EXPECT_EQ(station().socket, -1) << "nothing signals the outcome, so nothing is handed over";
}

TEST_F(ConnectionTest, WarmConnectThatOutlastsItsWaitIsCollectedByTheNextOne) {
  HangingListener listener;
  // The connect hangs until the listener drains its queue: its own time-out
  // is far beyond the whole test.
  record().timeoutMs = 120000;
  Configure("127.0.0.1", listener.port());
  log_.Clear();

  EXPECT_EQ(WarmConnect(), 1);
  EXPECT_EQ(log_.Count("TOLDEX> VpiTcpSocketManagementWarmStart() error, time-out waiting for "
                       "mutex semaphore, plcAddr : 3",
                       8),
            1)
      << log_.Dump();
  EXPECT_EQ(station().socket, -1);
  EXPECT_EQ(LoadShared(shadow().connectInProgress), 1);
  const int32_t connecting = shadow().socket;
  EXPECT_NE(connecting, -1);

  // Meanwhile the station has no socket: an exchange fails at every send.
  {
    const uint8_t request[] = {1, 3, 0, 0, 0, 1};
    uint8_t frame[kMaxFrameSize];
    int length = sizeof request;
    BuildTcpFrame(request, &length, frame);
    ExchangeResult result;
    VpiTcpSendRcv(ExchangeCall{record(), kStation, Flavour::kRead, "x", 1}, frame, length, result);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(station().numComms, 4u);
    EXPECT_EQ(station().numFails, 4u);
  }

  // Warm starts that find the connect under way start nothing and wait for
  // it; it does not finish while the queue is full, so they time out.
  const int socketsConnecting = platform::SocketOpenCount();
  {
    int results[2] = {-1, -1};
    std::thread second([&] { results[0] = WarmConnect(); });
    std::thread third([&] { results[1] = WarmConnect(); });
    second.join();
    third.join();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
  }
  EXPECT_EQ(log_.Count("TOLDEX> VpiTcpSocketManagementWarmStart(), calling ConnectTcpThread() thread"), 1)
      << log_.Dump();
  EXPECT_EQ(log_.Count("TOLDEX> VpiTcpSocketManagementWarmStart() error, time-out waiting for "
                       "mutex semaphore, plcAddr : 3",
                       8),
            3);
  EXPECT_EQ(platform::SocketOpenCount(), socketsConnecting);
  EXPECT_EQ(LoadShared(shadow().socket), connecting);

  // The PLC accepts at last; the connect completes in the background.
  listener.Drain();
  ASSERT_TRUE(WaitForBackgroundConnect());
  EXPECT_EQ(shadow().connectFailed, 0);
  EXPECT_EQ(shadow().socket, connecting);
  EXPECT_EQ(log_.Count("TOLDEX: ConnectTcpThread() socket " + N(connecting) +
                       " connected successfully"),
            1);

  // The next warm start starts nothing and collects it.
  log_.Clear();
  const int socketsNow = platform::SocketOpenCount();
  EXPECT_EQ(WarmConnect(), 0) << log_.Dump();
  EXPECT_EQ(station().socket, connecting);
  EXPECT_EQ(shadow().socket, -1);
  EXPECT_EQ(platform::SocketOpenCount(), socketsNow) << "no socket made or closed";
  ExpectLines(log_.Lines(),
              {{32, "TOLDEX: VpiTcpSocketManagementWarmStart() called. Socket: -1 IP: '127.0.0.1' "
                    "Port: " + N(listener.port())},
               {8, "TOLDEX: VpiTcpSocketManagementWarmStart(), Socket " + N(connecting) +
                       " connected successfully"}},
              log_.Dump());
  ExpectNoLeaks();
}

TEST_F(ConnectionTest, WarmConnectThatFailsAfterItsWaitLeavesTheShadowFreeForANewConnect) {
  HangingListener listener;
  record().timeoutMs = 1500;  // the connect gives up half a second after the wait
  Configure("127.0.0.1", listener.port());
  EXPECT_EQ(WarmConnect(), 1);
  ASSERT_TRUE(WaitForBackgroundConnect());
  EXPECT_EQ(shadow().connectFailed, 1);
  EXPECT_EQ(shadow().socket, -1);
  EXPECT_EQ(log_.Count("TOLDEX: ConnectTcpThread(), WSAGetLastError() returned 10060", 32), 1)
      << log_.Dump();

  // The next warm start finds the shadow free and starts a new connect.
  log_.Clear();
  record().timeoutMs = 60000;
  EXPECT_EQ(WarmConnect(), 1);
  EXPECT_EQ(log_.Count("TOLDEX> VpiTcpSocketManagementWarmStart(), calling ConnectTcpThread() "
                       "thread",
                       32),
            1)
      << log_.Dump();
  EXPECT_EQ(LoadShared(shadow().connectInProgress), 1);

  // Ending the background connects does not wait for that minute.
  StopBackgroundConnects(record());
  EXPECT_EQ(platform::ThreadRunningCount(), threadsBefore_);
  EXPECT_EQ(shadow().socket, -1);
  EXPECT_EQ(shadow().connectInProgress, 0);
  EXPECT_EQ(shadow().connectThread, platform::kNoThread);
  EXPECT_EQ(log_.Count("TOLDEX: ConnectTcpThread() Closing Socket successful", 8), 1);
  ExpectNoLeaks();
}

TEST_F(ConnectionTest, StopBackgroundConnectsClosesAConnectedSocketNobodyCollected) {
  HangingListener listener;
  record().timeoutMs = 120000;  // the connect waits for the drain, however late
  Configure("127.0.0.1", listener.port());
  EXPECT_EQ(WarmConnect(), 1);
  listener.Drain();
  ASSERT_TRUE(WaitForBackgroundConnect());
  const int32_t connected = shadow().socket;
  ASSERT_NE(connected, -1);
  log_.Clear();
  StopBackgroundConnects(record());
  EXPECT_EQ(shadow().socket, -1);
  EXPECT_EQ(log_.Count("TOLDEX: CloseSocketEx() Closing Socket " + N(connected) + " successful"), 1)
      << log_.Dump();
  ExpectNoLeaks();
}

// The background connect of a warm start, started by hand so that its thread
// reaches its connect only after a pause: as when the system is slow to run a
// new thread and the instance ends meanwhile.
struct LateConnect {
  WarmStartShadow* shadow;
  uint32_t pauseMs;
};

void ConnectLate(void* argument) {
  const LateConnect& late = *static_cast<LateConnect*>(argument);
  platform::SleepMilliseconds(late.pauseMs);
  ConnectTcpThread(late.shadow);
}

TEST_F(ConnectionTest, StopBackgroundConnectsEndsAConnectThatBeginsAfterTheStop) {
  HangingListener listener;
  constexpr int32_t kLongTimeoutMs = 60000;
  constexpr uint32_t kPauseMs = 300;
  // Well under a second, and far from the connect's own minute.
  constexpr uint64_t kEndsWithinMs = kPauseMs + 700;
  Configure("127.0.0.1", listener.port());
  // What StartBackgroundConnect leaves for the thread.
  const platform::SocketHandle socket = platform::SocketCreateTcp();
  ASSERT_NE(socket, platform::kNoSocket);
  platform::SocketSetSendTimeout(socket, kLongTimeoutMs);
  platform::SocketSetReceiveTimeout(socket, kLongTimeoutMs);
  shadow().socket = socket;
  shadow().connectAddress = platform::MakeSocketAddress("127.0.0.1", listener.port());
  shadow().hConnectSem = station().hConnectSem;
  shadow().stationLock = &record().stationLocks[kStation];
  shadow().connectInProgress = 1;
  LateConnect late{&shadow(), kPauseMs};
  shadow().connectThread = platform::ThreadStart(ConnectLate, &late);
  ASSERT_NE(shadow().connectThread, platform::kNoThread);

  const uint64_t start = platform::MonotonicMilliseconds();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    StopBackgroundConnects(record());
    stopped = true;
  });
  while (!stopped && platform::MonotonicMilliseconds() - start < 2 * kEndsWithinMs) {
    platform::SleepMilliseconds(10);
  }
  const uint64_t spent = platform::MonotonicMilliseconds() - start;
  // A connect left to its time-out: let it complete, so that the test ends.
  if (!stopped) listener.Drain();
  stopper.join();
  EXPECT_LT(spent, kEndsWithinMs) << "the stop waited for the connect's own time-out";
  EXPECT_EQ(shadow().socket, -1);
  EXPECT_EQ(shadow().connectInProgress, 0);
  ExpectNoLeaks();
}

TEST_F(ConnectionTest, ManyWarmStartsAtOnceLeaveOneSocketAndNoLeak) {
  ScriptedPeer peer;
  Configure("127.0.0.1", peer.port());
  for (int round = 0; round < 20; ++round) {
    // A warm start may lose its collected socket to one that came later and
    // reconnects; the results vary, the end state must not.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < 3) {
        }
        WarmConnect();
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Whoever came last may still have a connect running: let it end and
    // collect it, so that the station's socket is the only one left.
    ASSERT_TRUE(WaitForBackgroundConnect());
    if (shadow().socket != -1 || station().socket == -1) {
      EXPECT_EQ(WarmConnect(), 0);
    }
    ASSERT_NE(station().socket, -1);
    EXPECT_EQ(shadow().socket, -1);
  }
  testing::CloseInstance(record());
  // The peer still holds its side of the last connection (or is about to
  // close it); ours are all closed.
  EXPECT_LE(platform::SocketOpenCount(), socketsBefore_ + 2);
}

}  // namespace
}  // namespace toldex
