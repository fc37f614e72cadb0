// What a start, a warm start and an end do when the system refuses them a
// facility: the socket library's start-up or clean-up, an event, a thread or
// a socket. The facilities are made to fail through the platform's fault seam;
// everything is checked from outside: results, log lines, and the threads,
// sockets and events left open.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "driver/started_instances.h"
#include "driver/station_connects.h"
#include "platform/socket.h"
#include "qirpro.h"
#include "records/host_records.h"
#include "support/driver_fixture.h"
#include "support/facility_faults.h"
#include "support/log_capture.h"
#include "support/open_counts.h"
#include "support/scripted_peer.h"
#include "support/wait_for.h"

namespace toldex {
namespace {

using platform::Facility;
using testing::FacilityFault;
using testing::InstanceBlock;
using testing::LogCapture;
using testing::LogLine;
using testing::OpenCounts;
using testing::ScriptedPeer;
using testing::TempWorkDir;
using testing::WaitFor;

constexpr char kLoopback[] = "127.0.0.1";
constexpr int32_t kDriverNumber = 7;
// Error numbers the refused facilities report: Windows Sockets' "network
// subsystem unavailable" and "not initialised", "no buffer space" for a
// socket, "not enough memory" for an event, "try again" for a thread.
constexpr int kStartupRefused = 10091;
constexpr int kCleanupRefused = 10093;
constexpr int kNoBuffers = platform::kSockErrNoBuffers;
constexpr int kEventRefused = 8;
constexpr int kThreadRefused = EAGAIN;

std::string StationLine(int station, uint16_t port) {
  return std::to_string(station) + " " + kLoopback + " " + std::to_string(port) + "\n";
}

class StartFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases count a start's calls of each facility as a start in turn
    // makes them; the side-by-side start's own event and threads come before
    // them (their refusals have cases of their own, with the connects).
    SetConnectsInFlight(1);
    QirCtlReset();
    clean_ = OpenCounts::Now();
    for (auto& peer : peers_) {
      peer = std::make_unique<ScriptedPeer>(kLoopback);
      peer->SetResponder(testing::AnswerNormally());
    }
    dir_.WriteFile("TOLDEX07.INT", StationLine(1, peers_[0]->port()) + StationLine(2, peers_[1]->port()));
    before_ = OpenCounts::Now();
  }

  void TearDown() override {
    if (IsStartedInstance(&block_.record())) EndVpi();
    // Whatever the refused start left, an EndVpi closes it all.
    const OpenCounts after = OpenCounts::Now();
    EXPECT_EQ(after.threads, before_.threads);
    EXPECT_EQ(after.events, before_.events);
    for (auto& peer : peers_) peer.reset();
    EXPECT_TRUE(WaitFor([&] { return OpenCounts::Now().sockets == clean_.sockets; }));
    QirCtlReset();
    SetConnectsInFlight(kMaxConnectsInFlight);
  }

  int32_t ColdStart() {
    ColdStartParams params{};
    params.startMode = 1;
    params.timeoutCs = 100;
    return block_.Call(kOpColdStart, &params);
  }
  int32_t WarmStart(int32_t plcNumber) {
    WarmStartParams params{plcNumber};
    return block_.Call(kOpWarmStart, &params);
  }
  int32_t EndVpi() { return block_.Call(kOpEndVpi, nullptr); }
  int Connections(int station) { return peers_[station - 1]->ConnectionCount(); }
  // The peers accept on their own threads, a little after the driver's connect.
  bool Accepted(int station, int connections) {
    return WaitFor([&] { return Connections(station) == connections; });
  }

  TempWorkDir dir_;
  LogCapture log_;
  InstanceBlock block_{kDriverNumber};
  std::unique_ptr<ScriptedPeer> peers_[2];
  OpenCounts clean_{};
  OpenCounts before_{};
};

// --- ColdStart ---------------------------------------------------------------------

TEST_F(StartFailures, ColdStartGoesOnOrStopsAsEachRefusedFacilityRequires) {
  struct Case {
    const char* what;
    Facility facility;
    int error;
    int passing;  // calls that go ahead before the refused one
    int32_t status;
    std::vector<LogLine> lines;  // in this order
    std::vector<std::string> absent;
    int threads;  // started and still running
    int events;
    int connections[2];  // of stations 1 and 2
  };
  const Case cases[] = {
      {"socket library start-up",
       Facility::kSocketStartup, kStartupRefused, 0, 2,
       {{32, "InitConnections WSAStartup failed last_err=10091"},
        {32, "TOLDEX: Communication Thread started OK."},
        {8, "TOLDEX: ColdStart() ended rc = 2"}},
       {"TOLDEX: Initializing connections to all stations..."}, 1, 0, {0, 0}},
      {"the second station's event",
       Facility::kEventCreate, kEventRefused, 1, 0,
       {{32, "TOLDEX: ConnectStation pass, station: 1  IP: 127.0.0.1, socket = "},
        {32, "TOLDEX07: InitConections() Failed to create hConnectSem for station 2"},
        {32, "TOLDEX: Communication Thread started OK."},
        {8, "TOLDEX: ColdStart() ended rc = 0"}},
       {"TOLDEX07: InitConections() Failed to create hConnectSem for station 1"}, 1, 1, {1, 1}},
      {"the notification thread",
       Facility::kThreadStart, kThreadRefused, 0, 0,
       {{32, "TOLDEX: Cannot create communication thread."}, {8, "TOLDEX: ColdStart() ended rc = 0"}},
       {"TOLDEX: Communication Thread started OK."}, 0, 2, {1, 1}},
      {"the second station's socket",
       Facility::kSocketCreate, kNoBuffers, 1, 0,
       {{8, "TOLDEX: ConnectTcpEx() connecting to socket -1"},
        {32, "TOLDEX: Connect fail, error = 10038"},
        {32, "TOLDEX: CloseSocketEx() Closing  Socket -1"},
        {32, "TOLDEX: Connect Station failed, station: 2  IP: 127.0.0.1, rc = 2"},
        {32, "TOLDEX: Communication Thread started OK."},
        {8, "TOLDEX: ColdStart() ended rc = 0"}},
       {"TOLDEX: VpiTcpSocketManagement(), Socket -1 created successfully"}, 1, 2, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    int32_t status;
    {
      FacilityFault fault(c.facility, c.error, 1, c.passing);
      status = ColdStart();
      EXPECT_EQ(fault.refused(), 1);
    }
    EXPECT_EQ(status, c.status) << log_.Dump();
    // The first station's socket number is not known in advance: its line is
    // matched up to the number.
    std::vector<LogLine> lines = log_.Lines();
    for (LogLine& line : lines) {
      if (line.text.rfind("TOLDEX: ConnectStation pass, station: 1 ", 0) == 0) {
        line.text.erase(line.text.rfind(' ') + 1);
      }
    }
    EXPECT_TRUE(testing::InOrder(lines, c.lines)) << log_.Dump();
    for (const std::string& text : c.absent) EXPECT_EQ(log_.Count(text), 0) << text;
    const OpenCounts now = OpenCounts::Now();
    EXPECT_EQ(now.threads, before_.threads + c.threads);
    EXPECT_EQ(now.events, before_.events + c.events);
    if (c.threads == 0) {
      EXPECT_EQ(QirCtlClientCount(), 0);
    }
    EXPECT_TRUE(Accepted(1, c.connections[0]) && Accepted(2, c.connections[1]))
        << Connections(1) << " " << Connections(2);

    // The start stays a start: EndVpi ends it and leaves nothing open.
    EXPECT_EQ(EndVpi(), 0) << log_.Dump();
    EXPECT_EQ(OpenCounts::Now().threads, before_.threads);
    EXPECT_EQ(OpenCounts::Now().events, before_.events);
    for (auto& peer : peers_) peer = nullptr;
    for (auto& peer : peers_) {
      peer = std::make_unique<ScriptedPeer>(kLoopback);
      peer->SetResponder(testing::AnswerNormally());
    }
    dir_.WriteFile("TOLDEX07.INT", StationLine(1, peers_[0]->port()) + StationLine(2, peers_[1]->port()));
  }
}

// --- EndVpi ------------------------------------------------------------------------

TEST_F(StartFailures, EndVpiReturnsTheCleanUpErrorAfterClosingEverything) {
  ASSERT_EQ(ColdStart(), 0);
  ASSERT_TRUE(WaitFor([] { return QirCtlClientCount() == 1; }));
  log_.Clear();
  FacilityFault fault(Facility::kSocketCleanup, kCleanupRefused, 1);
  EXPECT_EQ(EndVpi(), kCleanupRefused);
  EXPECT_EQ(log_.CountContaining("TOLDEX: EndVpi() Closing Socket "), 2) << log_.Dump();
  EXPECT_TRUE(testing::InOrder(log_.Lines(), {{32, "TOLDEX: fail to cleanup rc = 10093"}, {8, "TOLDEX: EndVpi()"}}))
      << log_.Dump();
  EXPECT_EQ(OpenCounts::Now().events, before_.events);
  EXPECT_EQ(OpenCounts::Now().threads, before_.threads);
  EXPECT_EQ(QirCtlClientCount(), 0);
  // Ended all the same: a second EndVpi has nothing to shut down.
  EXPECT_EQ(EndVpi(), 0);
  EXPECT_EQ(fault.refused(), 1);
}

TEST_F(StartFailures, EndVpiShutsDownOnlyTheSocketLibraryItsStartStarted) {
  // The socket library counts its start-ups; a clean-up without a start-up
  // of its own would take one that the host or another instance holds.
  struct Case {
    const char* what;
    bool startupRefused;
    int cleanups;  // by EndVpi
  };
  const Case cases[] = {{"start-up refused", true, 0}, {"start-up made", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      FacilityFault startup(Facility::kSocketStartup, kStartupRefused, c.startupRefused ? 1 : 0);
      EXPECT_EQ(ColdStart(), c.startupRefused ? 2 : 0);
    }
    // Every clean-up is counted as it is refused.
    FacilityFault cleanup(Facility::kSocketCleanup, kCleanupRefused);
    EXPECT_EQ(EndVpi(), c.cleanups == 0 ? 0 : kCleanupRefused);
    EXPECT_EQ(cleanup.refused(), c.cleanups);
    // An end of the ended instance shuts nothing down either.
    EXPECT_EQ(EndVpi(), 0);
    EXPECT_EQ(cleanup.refused(), c.cleanups);
  }
}

// --- WarmStart ---------------------------------------------------------------------

TEST_F(StartFailures, WarmStartReturnsTwoWhenItsSocketIsRefusedAndTheNextOneConnects) {
  ASSERT_EQ(ColdStart(), 0);
  ASSERT_TRUE(Accepted(1, 1) && Accepted(2, 1));
  const int socketsStarted = OpenCounts::Now().sockets;
  log_.Clear();
  {
    FacilityFault fault(Facility::kSocketCreate, kNoBuffers);
    EXPECT_EQ(WarmStart(1), 2) << log_.Dump();
  }
  EXPECT_TRUE(testing::InOrder(log_.Lines(),
                      {{8, "TOLDEX: VpiTcpSocketManagementWarmStart() Closing Socket successful"},
                       {32, "TOLDEX: VpiTcpSocketManagementWarmStart(), Failed to create Socket rc = 10055"},
                       {32, "TOLDEX: WarmStart() Connect Station failed, station: 1  IP: 127.0.0.1, rc = 2"}}))
      << log_.Dump();
  EXPECT_EQ(log_.CountContaining("calling ConnectTcpThread() thread"), 0);
  EXPECT_EQ(OpenCounts::Now().threads, before_.threads + 1);
  // The old connection was closed first; the peer sees it go.
  EXPECT_TRUE(WaitFor([&] { return OpenCounts::Now().sockets == socketsStarted - 2; }));

  // Nothing was left in the station's shadow: the next warm start connects anew.
  log_.Clear();
  EXPECT_EQ(WarmStart(1), 0) << log_.Dump();
  EXPECT_TRUE(Accepted(1, 2));
  EXPECT_EQ(log_.Count("TOLDEX> VpiTcpSocketManagementWarmStart(), calling ConnectTcpThread() thread", 32), 1);
}

TEST_F(StartFailures, AWarmConnectWhoseThreadCannotStartGivesItsSocketBack) {
  ASSERT_EQ(ColdStart(), 0);
  ASSERT_TRUE(WaitFor([] { return QirCtlClientCount() == 1; }));
  ASSERT_TRUE(Accepted(1, 1) && Accepted(2, 1));
  log_.Clear();
  const OpenCounts started = OpenCounts::Now();
  {
    FacilityFault fault(Facility::kThreadStart, kThreadRefused);
    EXPECT_EQ(WarmStart(1), 1) << log_.Dump();
    EXPECT_EQ(fault.refused(), 1);
  }
  EXPECT_TRUE(testing::InOrder(log_.Lines(),
                      {{32, "TOLDEX> VpiTcpSocketManagementWarmStart(), calling ConnectTcpThread() thread"},
                       {32, "TOLDEX> VpiTcpSocketManagementWarmStart() error, calling ConnectTcpThread() "
                            "thread, err " + std::to_string(kThreadRefused)},
                       {32, "TOLDEX: WarmStart() Connect Station failed, station: 1  IP: 127.0.0.1, rc = 1"}}))
      << log_.Dump();
  EXPECT_EQ(OpenCounts::Now().threads, started.threads);
  // The station's old socket and the new one that was never connected are
  // both closed; the peer closes its end of the old connection.
  EXPECT_TRUE(WaitFor([&] { return OpenCounts::Now().sockets == started.sockets - 2; })) << log_.Dump();
  EXPECT_EQ(Connections(1), 1);

  // The shadow is free: the next warm start connects anew at once.
  log_.Clear();
  EXPECT_EQ(WarmStart(1), 0) << log_.Dump();
  EXPECT_EQ(log_.Count("TOLDEX> VpiTcpSocketManagementWarmStart(), calling ConnectTcpThread() thread", 32), 1);
  EXPECT_EQ(log_.CountContaining("time-out waiting for mutex semaphore"), 0);
  EXPECT_TRUE(Accepted(1, 2));
}

TEST_F(StartFailures, AStationWhoseEventWasRefusedFailsItsWarmStarts) {
  {
    FacilityFault fault(Facility::kEventCreate, kEventRefused, 1);  // station 1's
    ASSERT_EQ(ColdStart(), 0);
  }
  EXPECT_EQ(OpenCounts::Now().events, before_.events + 1);
  log_.Clear();
  EXPECT_EQ(WarmStart(1), 1);
  EXPECT_TRUE(testing::InOrder(log_.Lines(),
                      {{32, "TOLDEX> VpiTcpSocketManagementWarmStart() error, Reseting event"}}))
      << log_.Dump();
  EXPECT_EQ(log_.CountContaining("TOLDEX> VpiTcpSocketManagementWarmStart() error, waiting for mutex "
                                 "semaphore, err "),
            1)
      << log_.Dump();
  // Station 2 kept its event and reconnects.
  EXPECT_EQ(WarmStart(2), 0) << log_.Dump();
}

}  // namespace
}  // namespace toldex
