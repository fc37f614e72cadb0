// The driver's start and end through VpiMain with the host stand-in: ColdStart
// with its notification thread, WarmStart with the warm-start rule, EndVpi,
// and what a start leaves running (threads, sockets, events) at every end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "records/host_records.h"
#include "records/instance.h"
#include "records/shared_field.h"
#include "driver/started_instances.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "qirpro.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"
#include "support/open_counts.h"
#include "support/scripted_peer.h"
#include "support/wait_for.h"

namespace toldex {
namespace {

using testing::AnswerNormally;
using testing::HangingListener;
using testing::InstanceBlock;
using testing::LogCapture;
using testing::OpenCounts;
using testing::RefusingPort;
using testing::ScriptedPeer;
using testing::TempWorkDir;
using testing::WaitFor;

constexpr char kLoopback[] = "127.0.0.1";

std::string StationLine(int station, uint16_t port) {
  return std::to_string(station) + " " + kLoopback + " " + std::to_string(port) + "\n";
}

// A peer that answers every request like a PLC.
std::unique_ptr<ScriptedPeer> AnsweringPeer() {
  auto peer = std::make_unique<ScriptedPeer>(kLoopback);
  // The responder is set before the peer is handed out, so every connection the driver later makes
  // to this port is answered from its first request.
  peer->SetResponder(AnswerNormally());
  return peer;
}

// Each test gets its own working directory, log capture and instance block. The helpers below wrap
// block_.Call with an operation code and its parameter struct, so each test reads as a sequence of
// driver operations.
class Lifecycle : public ::testing::Test {
 protected:
  // Host control state is reset before and after each test, so client counts checked with
  // QirCtlClientCount start from zero.
  void SetUp() override { QirCtlReset(); }

  void TearDown() override {
    // No thread of the driver may outlive the block.
    if (IsStartedInstance(&record())) EndVpi();
    QirCtlReset();
  }

  InstanceRecord& record() { return block_.record(); }

  // TOLDEX01.INT is the name the two-instance tests pair with block 1. Writing an empty string
  // leaves every station without an address.
  void WriteInitFile(const std::string& content) { dir_.WriteFile("TOLDEX01.INT", content); }

  // A startMode of 1 is the full start used throughout, and 0 is the install-only start. timeoutCs
  // is in hundredths of a second: 100 gives the one-second cold connect time-out mentioned below,
  // and 200 gives two seconds.
  int32_t ColdStart(int32_t startMode = 1, int32_t timeoutCs = 100) {
    // The struct is reset on every call, so no field from an earlier start carries into this one.
    params_ = ColdStartParams{};
    params_.startMode = startMode;
    params_.timeoutCs = timeoutCs;
    return block_.Call(kOpColdStart, &params_);
  }
  int32_t WarmStart(int32_t plcNumber) {
    WarmStartParams params{plcNumber};
    return block_.Call(kOpWarmStart, &params);
  }
  // EndVpi takes no parameter block, so nullptr is passed.
  int32_t EndVpi() { return block_.Call(kOpEndVpi, nullptr); }
  // newTimeoutMs is in milliseconds. The tests pass 60000 so that a warm connect would wait a
  // whole minute on its own.
  int32_t ChangeTimeout(int32_t milliseconds) {
    ChangeParams params{};
    params.newTimeoutMs = milliseconds;
    return block_.Call(kOpChangeVpiParams, &params);
  }

  bool ThreadConnected() {
    // This returns true once the notification thread has logged its connection, or false if
    // WaitFor gives up first.
    return WaitFor([&] { return log_.Has("TOLDEX: Connected to QIRPRO", 32); });
  }

  TempWorkDir dir_;
  LogCapture log_;
  InstanceBlock block_;
  // Kept as a member rather than a local, so the parameters of the last cold start live as long as
  // the fixture.
  ColdStartParams params_{};
};

// ColdStart's own outcomes are tested in the cold-start program; here, what
// the other operations do with a started instance.

// --- WarmStart -------------------------------------------------------------------

TEST_F(Lifecycle, WarmStartWithASwitchPendingReportsInsteadOfReconnecting) {
  auto master = AnsweringPeer();
  auto backup = AnsweringPeer();
  // "BACKUP_1 = 2" makes station 2 the backup of station 1.
  WriteInitFile(StationLine(1, master->port()) + StationLine(2, backup->port()) + "BACKUP_1 = 2\n");
  ASSERT_EQ(ColdStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return master->ConnectionCount() == 1; }));
  // The socket is remembered to show that the warm start below left the master's connection
  // untouched.
  const int32_t socketBefore = record().stations[1].socket;
  // With a switch pending, WarmStart(1) is expected to run MasterBackupManagement instead of the
  // reconnect path.
  StoreShared(record().switchPending, 1);
  log_.Clear();

  EXPECT_EQ(WarmStart(1), 0);
  EXPECT_EQ(log_.CountContaining("WarmStart() called"), 0) << log_.Dump();
  EXPECT_TRUE(log_.Has("TOLDEX: MasterBackupManagement(), caller is WarmStart", 32)) << log_.Dump();
  EXPECT_TRUE(log_.Has("TOLDEX: MasterBackupManagement(), Station qui va se connecter : 1", 32));
  // One warm start consumes the pending flag: it reads 0 afterwards.
  EXPECT_EQ(LoadShared(record().switchPending), 0);
  EXPECT_EQ(record().stations[1].socket, socketBefore);
  // Shadow entry 1 stays 0 because the reconnect path that fills it was not taken. In the next
  // test the same entry becomes 1.
  EXPECT_EQ(record().warmStartShadows[1].plcNumber, 0);

  // The flag is down now: the next warm start reconnects.
  log_.Clear();
  EXPECT_EQ(WarmStart(1), 0);
  EXPECT_TRUE(log_.Has("TOLDEX: WarmStart() called. Station 1 IP 127.0.0.1", 32)) << log_.Dump();
  // The reconnect opens a second connection to the master, after the one from the cold start.
  EXPECT_TRUE(WaitFor([&] { return master->ConnectionCount() == 2; }));
  // The backup's one connection is the cold start's; its peer may count the
  // accept only now.
  EXPECT_TRUE(WaitFor([&] { return backup->ConnectionCount() == 1; })) << backup->ConnectionCount();
  EXPECT_EQ(EndVpi(), 0);
}

TEST_F(Lifecycle, OnlyTheFirstWarmStartOfAStationInitialisesItsShadow) {
  auto peer = AnsweringPeer();
  WriteInitFile(StationLine(1, peer->port()));
  ASSERT_EQ(ColdStart(), 0);
  log_.Clear();
  // Station 1 is marked offline, so the warm start has something to bring back. It reads 1 again
  // afterwards.
  StoreShared(record().stations[1].online, 0);
  ASSERT_EQ(WarmStart(1), 0) << log_.Dump();
  // The first warm start fills shadow entry 1 with plcNumber 1 and connectStation 1, and leaves
  // its socket at kNoSocket.
  EXPECT_EQ(record().warmStartShadows[1].plcNumber, 1);
  EXPECT_EQ(record().warmStartShadows[1].connectStation, 1);
  EXPECT_EQ(record().warmStartShadows[1].socket, platform::kNoSocket);
  ASSERT_EQ(WarmStart(1), 0) << log_.Dump();
  // Across two warm starts, "called" is logged twice but "Initialising structures" only once.
  EXPECT_EQ(log_.Count("TOLDEX: WarmStart() Initialising structures for Station 1 IP 127.0.0.1", 32), 1)
      << log_.Dump();
  EXPECT_EQ(log_.Count("TOLDEX: WarmStart() called. Station 1 IP 127.0.0.1", 32), 2);
  // The pass line carries the socket the station holds now, so it is built from the record after
  // both warm starts.
  const std::string pass = "TOLDEX: WarmStart() ConnectStation pass, station: 1  IP: 127.0.0.1, socket = " +
                           std::to_string(record().stations[1].socket);
  EXPECT_TRUE(log_.Has(pass, 32)) << log_.Dump();
  EXPECT_EQ(record().stations[1].online, 1);
  EXPECT_NE(record().stations[1].socket, platform::kNoSocket);

  // A new full start makes the shadows anew: the first warm start after it initialises again.
  ASSERT_EQ(ColdStart(), 0);
  log_.Clear();
  ASSERT_EQ(WarmStart(1), 0);
  EXPECT_EQ(log_.Count("TOLDEX: WarmStart() Initialising structures for Station 1 IP 127.0.0.1", 32), 1);
  EXPECT_EQ(EndVpi(), 0);
}

// Station 4 backs up station 3. The number 200003 addresses station 3 and 200004 addresses station
// 4, as the logged station and the shadow entry index show.
TEST_F(Lifecycle, WarmStartOfAScrutNumberSetsTheMasterBack) {
  auto master = AnsweringPeer();
  auto backup = AnsweringPeer();
  WriteInitFile(StationLine(3, master->port()) + StationLine(4, backup->port()) + "BACKUP_3 = 4\n");
  ASSERT_EQ(ColdStart(), 0);
  // PLC 3 is put on the backup side with 1.0. The _SCRUT warm start sets it back to 0.0.
  StoreSwitchValue(record(), 3, 1.0);
  StoreShared(record().stations[3].online, 0);
  // A pending switch does not hold up a _SCRUT number.
  StoreShared(record().switchPending, 1);
  log_.Clear();
  ASSERT_EQ(WarmStart(200003), 0) << log_.Dump();
  EXPECT_EQ(LoadSwitchValue(record(), 3), 0.0);
  // The pending flag stays at 1: it is neither consumed nor acted on, and no
  // MasterBackupManagement line appears.
  EXPECT_EQ(LoadShared(record().switchPending), 1);
  EXPECT_EQ(record().stations[3].online, 1);
  EXPECT_EQ(record().warmStartShadows[3].plcNumber, 200003);
  EXPECT_EQ(log_.CountContaining("MasterBackupManagement"), 0) << log_.Dump();
  EXPECT_TRUE(log_.Has("TOLDEX: WarmStart() called. Station 3 IP 127.0.0.1", 32));

  // In the second round, warming 200004 (the backup's number) sets entry 4 to 0.0, leaves entry 3
  // at 1.0, and raises switchPending from 0 to 1.
  StoreShared(record().switchPending, 0);
  StoreSwitchValue(record(), 3, 1.0);
  ASSERT_EQ(WarmStart(200004), 0) << log_.Dump();
  EXPECT_EQ(LoadSwitchValue(record(), 4), 0.0);
  EXPECT_EQ(LoadSwitchValue(record(), 3), 1.0);
  EXPECT_EQ(LoadShared(record().switchPending), 1);
  EXPECT_EQ(EndVpi(), 0);
}

TEST_F(Lifecycle, WarmStartOfAScrutStationBeyondThePlcsChangesNoBackupEntry) {
  auto peer70 = AnsweringPeer();
  auto peer0 = AnsweringPeer();
  WriteInitFile(StationLine(70, peer70->port()) + StationLine(0, peer0->port()));
  ASSERT_EQ(ColdStart(), 0);
  // Every backup entry is first set to 1.0, so a reset to 0.0 by either warm start below would
  // show up.
  for (int plc = 0; plc < kBackupEntryCount; ++plc) StoreSwitchValue(record(), plc, 1.0);
  for (int32_t number : {200070, 200000}) {
    ASSERT_EQ(WarmStart(number), 0) << log_.Dump();
    for (int plc = 0; plc < kBackupEntryCount; ++plc) EXPECT_EQ(LoadSwitchValue(record(), plc), 1.0);
    EXPECT_EQ(LoadShared(record().switchPending), 0);
  }
  EXPECT_EQ(EndVpi(), 0);
}

TEST_F(Lifecycle, WarmStartOfNumbersThatNameNoStationTouchesNothing) {
  auto peer = AnsweringPeer();
  WriteInitFile(StationLine(1, peer->port()) + "BACKUP_1 = 2\n");
  ASSERT_EQ(ColdStart(), 0);
  // The test waits for the thread's connection line so that it cannot land after log_.Clear() and
  // spoil the empty-log check.
  ASSERT_TRUE(ThreadConnected());
  StoreShared(record().switchPending, 1);
  // Everything a warm start could change.
  const auto bytesOf = [](const auto& field) {
    const auto* first = reinterpret_cast<const uint8_t*>(&field);
    return std::vector<uint8_t>(first, first + sizeof field);
  };
  const auto stations = bytesOf(record().stations);
  const auto backups = bytesOf(record().backups);
  const auto shadows = bytesOf(record().warmStartShadows);
  log_.Clear();
  // Each of these numbers is expected to be refused with 1. Because the log must stay empty, each
  // is refused before anything is logged.
  for (int32_t number : {0, -1, -200001, 65, 100001, 199999, 200256, 300000, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(WarmStart(number), 1) << number;
  }
  EXPECT_TRUE(log_.Lines().empty()) << log_.Dump();
  EXPECT_EQ(bytesOf(record().stations), stations);
  EXPECT_EQ(bytesOf(record().backups), backups);
  EXPECT_EQ(bytesOf(record().warmStartShadows), shadows);
  // switchPending still reads 1, so the refusal comes before the pending-switch rule is applied.
  EXPECT_EQ(LoadShared(record().switchPending), 1);
  EXPECT_EQ(EndVpi(), 0);
}

TEST_F(Lifecycle, WarmStartOfAStationWithoutAddressSucceedsWithoutConnecting) {
  // An empty init file leaves station 5 without an address.
  WriteInitFile("");
  ASSERT_EQ(ColdStart(), 0);
  const OpenCounts before = OpenCounts::Now();
  log_.Clear();
  EXPECT_EQ(WarmStart(5), 0);
  const auto lines = log_.Lines();
  // Exactly three lines appear: called, initialising, and no address. No socket count changes, yet
  // the warm start returns 0.
  ASSERT_EQ(lines.size(), 3u) << log_.Dump();
  // The text ends right after "IP " because the station has no address.
  EXPECT_EQ(lines[0].text, "TOLDEX: WarmStart() called. Station 5 IP ");
  EXPECT_EQ(lines[1].text, "TOLDEX: WarmStart() Initialising structures for Station 5 IP ");
  EXPECT_EQ(lines[2].text, "TOLDEX: WarmStart() No IP Address defined for Station 5");
  EXPECT_EQ(OpenCounts::Now().sockets, before.sockets);
  EXPECT_EQ(EndVpi(), 0);
}

TEST_F(Lifecycle, AFailedReconnectHandsAPlcWithABackupToTheOtherStation) {
  // Each case gives the number to warm, PLC 1's switch value before and after, and the expected
  // switchPending.
  struct Case {
    int32_t plcNumber;
    double before;
    double after;  // of PLC 1
    int32_t pending;
  };
  const Case cases[] = {
      {1, 0.0, 1.0, 1},       // master in use: over to the backup
      {1, 1.0, 0.0, 1},       // backup in use: back to the master
      {1, 0.5, 0.0, 1},       // anything but 0.0 counts as the backup side
      {200001, 0.0, 0.0, 0},  // a _SCRUT number never switches
  };
  // All three ports refuse connections, so every reconnect in this test fails and WarmStart
  // returns 1.
  const RefusingPort nobody[3];
  WriteInitFile(StationLine(1, nobody[0].port()) + StationLine(2, nobody[1].port()) +
                StationLine(3, nobody[2].port()) + "BACKUP_1 = 2\n");
  ASSERT_EQ(ColdStart(), 0);
  // For example, in case {1, 0.0, 1.0, 1} the connect to station 1 fails; because of BACKUP_1, the
  // value flips from 0.0 to 1.0 and switchPending becomes 1.
  for (const Case& c : cases) {
    StoreSwitchValue(record(), 1, c.before);
    // The flag is cleared each round, so each case's expected flag comes from its own warm start
    // alone.
    StoreShared(record().switchPending, 0);
    log_.Clear();
    EXPECT_EQ(WarmStart(c.plcNumber), 1) << log_.Dump();
    EXPECT_TRUE(log_.Has("TOLDEX: WarmStart() Connect Station failed, station: 1  IP: 127.0.0.1, rc = 1", 32))
        << log_.Dump();
    EXPECT_EQ(LoadSwitchValue(record(), 1), c.after) << c.plcNumber << " from " << c.before;
    EXPECT_EQ(LoadShared(record().switchPending), c.pending);
  }
  // PLC 3 has no backup: nothing switches.
  StoreShared(record().switchPending, 0);
  EXPECT_EQ(WarmStart(3), 1);
  EXPECT_EQ(LoadSwitchValue(record(), 3), 0.0);
  EXPECT_EQ(LoadShared(record().switchPending), 0);
  EXPECT_EQ(EndVpi(), 0);
}

// --- EndVpi and what is left afterwards --------------------------------------------

TEST_F(Lifecycle, EndVpiClosesEverySocketAndEventAndEndsTheThread) {
  // These counts are taken before the peers exist, so the check after the scope covers the peers
  // as well.
  const OpenCounts clean = OpenCounts::Now();
  {
    auto peers = std::vector<std::unique_ptr<ScriptedPeer>>();
    for (int i = 0; i < 3; ++i) peers.push_back(AnsweringPeer());
    WriteInitFile(StationLine(0, peers[0]->port()) + StationLine(9, peers[1]->port()) +
                  StationLine(200, peers[2]->port()));
    const OpenCounts before = OpenCounts::Now();
    ASSERT_EQ(ColdStart(), 0);
    ASSERT_TRUE(ThreadConnected());
    EXPECT_EQ(OpenCounts::Now().threads, before.threads + 1);
    // Three events are created for the three stations; the three hConnectSem handles are cleared
    // to kNoEvent below.
    EXPECT_EQ(OpenCounts::Now().events, before.events + 3);
    const int32_t sockets[3] = {record().stations[0].socket, record().stations[9].socket,
                                record().stations[200].socket};
    for (int32_t socket : sockets) ASSERT_NE(socket, platform::kNoSocket);

    log_.Clear();
    EXPECT_EQ(EndVpi(), 0);
    const auto lines = log_.Lines();
    std::vector<std::string> closing;
    for (const auto& line : lines) {
      // rfind with position 0 is a prefix test.
      if (line.text.rfind("TOLDEX: EndVpi() Closing Socket ", 0) == 0) closing.push_back(line.text);
    }
    // Sockets are closed in station order 0, 9, 200, because each closing line is compared with
    // sockets[i].
    ASSERT_EQ(closing.size(), 3u) << log_.Dump();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(closing[i], "TOLDEX: EndVpi() Closing Socket " + std::to_string(sockets[i]));
    }
    ASSERT_FALSE(lines.empty());
    // The bare "TOLDEX: EndVpi()" line, at level 8, comes after every closing line.
    EXPECT_EQ(lines.back().text, "TOLDEX: EndVpi()");
    EXPECT_EQ(lines.back().level, 8);
    // Checked, not assumed: the thread is gone and unregistered.
    EXPECT_EQ(OpenCounts::Now().threads, before.threads);
    EXPECT_EQ(OpenCounts::Now().events, before.events);
    EXPECT_EQ(QirCtlClientCount(), 0);
    for (int s : {0, 9, 200}) {
      EXPECT_EQ(record().stations[s].socket, platform::kNoSocket);
      EXPECT_EQ(record().stations[s].hConnectSem, platform::kNoEvent);
    }
    // The started field is expected to still read 1 after EndVpi.
    EXPECT_EQ(record().started, 1);
  }
  // By this point the peers are destroyed as well, so threads, sockets and events all match the
  // counts taken at the start.
  const OpenCounts after = OpenCounts::Now();
  EXPECT_EQ(after.threads, clean.threads);
  EXPECT_EQ(after.sockets, clean.sockets);
  EXPECT_EQ(after.events, clean.events);
}

TEST_F(Lifecycle, ASecondEndVpiClosesNothing) {
  auto peer = AnsweringPeer();
  WriteInitFile(StationLine(1, peer->port()));
  ASSERT_EQ(ColdStart(), 0);
  EXPECT_EQ(EndVpi(), 0);
  log_.Clear();
  // The first EndVpi left every socket at kNoSocket, so the second one logs only the bare line and
  // no closing lines.
  EXPECT_EQ(EndVpi(), 0);
  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 1u) << log_.Dump();
  EXPECT_EQ(lines[0].text, "TOLDEX: EndVpi()");
}

TEST_F(Lifecycle, AWarmStartOfAnInstanceThatIsNotRunningStartsNothing) {
  auto peer = AnsweringPeer();
  WriteInitFile(StationLine(1, peer->port()));
  const OpenCounts before = OpenCounts::Now();
  ASSERT_EQ(ColdStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return peer->ConnectionCount() == 1; }));
  ASSERT_EQ(EndVpi(), 0);
  // The peer closes its end of the connection when it sees the driver's close.
  ASSERT_TRUE(WaitFor([&] { return OpenCounts::Now().sockets == before.sockets; }));
  const OpenCounts ended = OpenCounts::Now();
  log_.Clear();
  // Both a plain number and a _SCRUT number are refused, with one log line each, and the peer
  // still counts a single connection.
  EXPECT_EQ(WarmStart(1), 1);
  EXPECT_EQ(WarmStart(200001), 1);
  EXPECT_EQ(log_.Count("TOLDEX: WarmStart() refused, the driver is not running", 32), 2) << log_.Dump();
  EXPECT_EQ(log_.Lines().size(), 2u) << log_.Dump();
  EXPECT_EQ(OpenCounts::Now().threads, ended.threads);
  EXPECT_EQ(OpenCounts::Now().sockets, ended.sockets);
  EXPECT_EQ(record().stations[1].socket, platform::kNoSocket);
  EXPECT_EQ(peer->ConnectionCount(), 1);

  // Installed only: nothing to reconnect either.
  ASSERT_EQ(ColdStart(0), 0);
  EXPECT_EQ(WarmStart(1), 1);
  EXPECT_EQ(OpenCounts::Now().threads, ended.threads);
}

TEST_F(Lifecycle, EndVpiEndsAWarmConnectThatIsStillHanging) {
  const OpenCounts clean = OpenCounts::Now();
  {
    HangingListener hanging(kLoopback);
    WriteInitFile(StationLine(1, hanging.port()));
    const OpenCounts before = OpenCounts::Now();
    ASSERT_EQ(ColdStart(), 0);  // the cold connect runs into its one-second time-out
    // Warm connects made from now on would wait a minute on their own.
    ChangeTimeout(60000);
    log_.Clear();
    // The warm start returns 1 once it times out on its semaphore, but its connect thread remains:
    // the thread count is before + 2.
    EXPECT_EQ(WarmStart(1), 1);
    ASSERT_TRUE(log_.Has(
        "TOLDEX> VpiTcpSocketManagementWarmStart() error, time-out waiting for mutex semaphore, plcAddr : 1", 8))
        << log_.Dump();
    EXPECT_EQ(OpenCounts::Now().threads, before.threads + 2);  // notification and connect
    const uint64_t start = platform::MonotonicMilliseconds();
    EXPECT_EQ(EndVpi(), 0);
    // Ended, not waited out: far sooner than the connect's own minute.
    EXPECT_LT(platform::MonotonicMilliseconds() - start, 30000u);
    const OpenCounts after = OpenCounts::Now();
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.sockets, before.sockets);
    EXPECT_EQ(after.events, before.events);
  }
  // The listener is gone here too, so the socket count returns to the value taken before it
  // existed.
  EXPECT_EQ(OpenCounts::Now().sockets, clean.sockets);
}

// The first line whose text contains `part`, or -1.
int IndexOfLine(const std::vector<testing::LogLine>& lines, const std::string& part) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.find(part) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(Lifecycle, EndVpiWaitsForAWarmStartWaitingOnItsConnectToEndByItsOwnTimeOut) {
  HangingListener hanging(kLoopback);
  WriteInitFile(StationLine(1, hanging.port()));
  ASSERT_EQ(ColdStart(), 0);  // the cold connect runs into its one-second time-out
  // The background connect would wait a minute on its own; EndVpi cuts it
  // short by shutting its socket down, once the warm start has left.
  ChangeTimeout(60000);
  log_.Clear();
  // This flag is written by the async thread and read by the test thread, so it is atomic.
  std::atomic<bool> warmStartReturned{false};
  auto warmStart = std::async(std::launch::async, [&] {
    const int32_t rc = WarmStart(1);
    warmStartReturned = true;
    return rc;
  });
  // The test waits until the background connect has begun, so that EndVpi is called while the warm
  // start is still waiting.
  ASSERT_TRUE(WaitFor([&] { return log_.CountContaining("ConnectTcpThread() connecting to socket") > 0; }));
  ASSERT_FALSE(warmStartReturned) << "the warm start waits up to a second for its connect";

  EXPECT_EQ(EndVpi(), 0);
  // EndVpi is expected to return only after the warm start has returned, so it waits for it.
  EXPECT_TRUE(warmStartReturned) << "EndVpi returned while the warm start was still inside";
  EXPECT_EQ(warmStart.get(), 1);
  const std::vector<testing::LogLine> lines = log_.Lines();
  const int timedOut = IndexOfLine(
      lines, "TOLDEX> VpiTcpSocketManagementWarmStart() error, time-out waiting for mutex semaphore, plcAddr : 1");
  const int endVpiCloses = IndexOfLine(lines, "TOLDEX: EndVpi() Closing Socket");
  ASSERT_GE(timedOut, 0) << "the warm start did not end by its own time-out\n" << log_.Dump();
  // The warm start's own time-out line must come before EndVpi's first closing line.
  EXPECT_LT(timedOut, endVpiCloses) << log_.Dump();
  // Neither a connect stopped under it nor its event closed under it.
  EXPECT_EQ(log_.CountContaining("VpiTcpSocketManagementWarmStart() error, Connect fail"), 0);
  EXPECT_EQ(log_.CountContaining("error, waiting for mutex semaphore, err"), 0);
}

TEST_F(Lifecycle, ASecondColdStartWithoutEndVpiLeavesOneOfEverything) {
  const OpenCounts clean = OpenCounts::Now();
  {
    auto first = AnsweringPeer();
    auto second = AnsweringPeer();
    WriteInitFile(StationLine(1, first->port()) + StationLine(2, second->port()));
    const OpenCounts before = OpenCounts::Now();
    ASSERT_EQ(ColdStart(), 0);
    ASSERT_TRUE(ThreadConnected());
    const int32_t oldSocket = record().stations[1].socket;
    log_.Clear();
    // A cold start of a running instance ends it first; this shows in the log as the old socket
    // being closed.
    ASSERT_EQ(ColdStart(), 0);
    EXPECT_TRUE(log_.Has("TOLDEX: ColdStart() instance still running, closing it first", 32)) << log_.Dump();
    EXPECT_TRUE(log_.Has("TOLDEX: EndVpi() Closing Socket " + std::to_string(oldSocket), 32));
    ASSERT_TRUE(WaitFor([&] { return log_.Has("TOLDEX: Connected to QIRPRO"); }));
    EXPECT_EQ(OpenCounts::Now().threads, before.threads + 1);
    // One thread, two events (one per station) and one host client remain, the same as after a
    // single start.
    EXPECT_EQ(OpenCounts::Now().events, before.events + 2);
    EXPECT_EQ(QirCtlClientCount(), 1);
    // Each peer counts two connections, one from each start.
    EXPECT_TRUE(WaitFor([&] { return first->ConnectionCount() == 2 && second->ConnectionCount() == 2; }));

    // And a third, with a warm connect hanging on a station that hangs.
    HangingListener hanging(kLoopback);
    WriteInitFile(StationLine(1, first->port()) + StationLine(5, hanging.port()));
    ASSERT_EQ(ColdStart(), 0);
    ChangeTimeout(60000);
    // The warm start of hanging station 5 fails and leaves its connect thread behind. The next
    // cold start must end that thread too, so the counts return to one thread and two events.
    EXPECT_EQ(WarmStart(5), 1);
    ASSERT_EQ(ColdStart(), 0);
    EXPECT_EQ(OpenCounts::Now().threads, before.threads + 1);
    EXPECT_EQ(OpenCounts::Now().events, before.events + 2);
    EXPECT_EQ(EndVpi(), 0);
    EXPECT_EQ(OpenCounts::Now().threads, before.threads);
    EXPECT_EQ(OpenCounts::Now().events, before.events);
    EXPECT_EQ(QirCtlClientCount(), 0);
  }
  const OpenCounts after = OpenCounts::Now();
  EXPECT_EQ(after.threads, clean.threads);
  EXPECT_EQ(after.sockets, clean.sockets);
  EXPECT_EQ(after.events, clean.events);
}

TEST_F(Lifecycle, AnInstallOnlyStartOfARunningInstanceEndsItFirst) {
  auto peer = AnsweringPeer();
  WriteInitFile(StationLine(1, peer->port()));
  const OpenCounts before = OpenCounts::Now();
  ASSERT_EQ(ColdStart(), 0);
  // An install-only start of a running instance ends it: no thread, event or host client is left.
  // EndVpi then reports the installed state.
  ASSERT_EQ(ColdStart(0), 0);
  EXPECT_EQ(OpenCounts::Now().threads, before.threads);
  EXPECT_EQ(OpenCounts::Now().events, before.events);
  EXPECT_EQ(QirCtlClientCount(), 0);
  log_.Clear();
  EXPECT_EQ(EndVpi(), 0);
  EXPECT_TRUE(log_.Has("TOLDEX: EndVpi() called. Driver installed..."));
}

TEST_F(Lifecycle, TheHostsShutDownEndsTheThreadAndEndVpiStillEndsCleanly) {
  // With no stations, the only thread is the notification thread.
  WriteInitFile("");
  const OpenCounts before = OpenCounts::Now();
  ASSERT_EQ(ColdStart(), 0);
  ASSERT_TRUE(ThreadConnected());
  // The host's shutdown ends the thread by itself. The later EndVpi still returns 0 with no thread
  // left to end.
  QirCtlShutdown();
  ASSERT_TRUE(WaitFor([&] { return OpenCounts::Now().threads == before.threads; }));
  EXPECT_TRUE(log_.Has("TOLDEX: Addon TOLDEX:  receive QIR_SHUT_DOWN message", 32));
  EXPECT_EQ(EndVpi(), 0);
  EXPECT_EQ(OpenCounts::Now().threads, before.threads);
}

TEST(LifecycleInstances, TwoInstancesStartAndEndIndependently) {
  QirCtlReset();
  TempWorkDir dir;
  LogCapture log;
  auto peer = AnsweringPeer();
  // Each block reads its own init file. Both files name station 1 at the same peer.
  dir.WriteFile("TOLDEX01.INT", StationLine(1, peer->port()));
  dir.WriteFile("TOLDEX02.INT", StationLine(1, peer->port()));
  const OpenCounts before = OpenCounts::Now();
  InstanceBlock first(1);
  InstanceBlock second(2);
  ColdStartParams params{};
  params.startMode = 1;
  params.timeoutCs = 100;
  ASSERT_EQ(first.Call(kOpColdStart, &params), 0);
  ASSERT_EQ(second.Call(kOpColdStart, &params), 0);
  EXPECT_EQ(OpenCounts::Now().threads, before.threads + 2);
  ASSERT_TRUE(WaitFor([] { return QirCtlClientCount() == 2; }));
  // Ending the first instance leaves the second's thread, host client and socket in place.
  EXPECT_EQ(first.Call(kOpEndVpi, nullptr), 0);
  EXPECT_EQ(OpenCounts::Now().threads, before.threads + 1);
  EXPECT_EQ(QirCtlClientCount(), 1);
  EXPECT_NE(second.record().stations[1].socket, platform::kNoSocket);
  EXPECT_EQ(second.Call(kOpEndVpi, nullptr), 0);
  EXPECT_EQ(OpenCounts::Now().threads, before.threads);
  EXPECT_EQ(OpenCounts::Now().events, before.events);
  QirCtlReset();
}

TEST(LifecycleInstances, AFullStartBeyondTheRunningInstancesItCanEndIsRefused) {
  QirCtlReset();
  TempWorkDir dir;
  const OpenCounts before = OpenCounts::Now();
  std::vector<std::unique_ptr<InstanceBlock>> blocks;
  ColdStartParams params{};
  params.startMode = 1;
  params.timeoutCs = 100;
  // Every block is started with number 1 and no init file is written, so each start needs no
  // connection.
  for (int i = 0; i < kMaxRunningInstances; ++i) {
    blocks.push_back(std::make_unique<InstanceBlock>(1));
    ASSERT_EQ(blocks.back()->Call(kOpColdStart, &params), 0) << i;
  }
  EXPECT_EQ(OpenCounts::Now().threads, before.threads + kMaxRunningInstances);
  {
    LogCapture log;
    InstanceBlock refused(1);
    // One start past kMaxRunningInstances is refused with 1, before "Initializing connections" is
    // logged and without a new thread.
    EXPECT_EQ(refused.Call(kOpColdStart, &params), 1);
    EXPECT_TRUE(log.Has("TOLDEX: ColdStart() refused, 64 driver instances are running already", 32)) << log.Dump();
    EXPECT_EQ(log.CountContaining("Initializing connections"), 0);
    EXPECT_EQ(OpenCounts::Now().threads, before.threads + kMaxRunningInstances);
    // A started instance may start again: it keeps its place.
    EXPECT_EQ(blocks.front()->Call(kOpColdStart, &params), 0);
    // Once one has ended there is room again.
    EXPECT_EQ(blocks.back()->Call(kOpEndVpi, nullptr), 0);
    // After the last block has ended, the refused block gets the freed place.
    EXPECT_EQ(refused.Call(kOpColdStart, &params), 0);
    EXPECT_EQ(refused.Call(kOpEndVpi, nullptr), 0);
  }
  // Every block is ended here, including the one already ended above.
  for (auto& block : blocks) block->Call(kOpEndVpi, nullptr);
  EXPECT_EQ(OpenCounts::Now().threads, before.threads);
  QirCtlReset();
}

// A start connects its stations one after another, each up to the time-out.
// What a start or an end does for the whole process is only to take or give
// up a place among the running instances: another instance starts and ends
// meanwhile as if the first were not there.
TEST(LifecycleInstances, AnotherInstanceStartsAndEndsWhileAStartWaitsForItsStations) {
  QirCtlReset();
  TempWorkDir dir;
  LogCapture log;
  // One hanging listener serves all three stations of instance 1, so each of its connects waits
  // out the full time-out.
  HangingListener hanging;
  dir.WriteFile("TOLDEX01.INT", StationLine(1, hanging.port()) + StationLine(2, hanging.port()) +
                                    StationLine(3, hanging.port()));
  dir.WriteFile("TOLDEX02.INT", "");
  constexpr int32_t kTimeoutCs = 200;  // A's start: three connects of 2 s each
  constexpr uint64_t kOneTimeoutMs = 2000;
  InstanceBlock first(1);
  InstanceBlock second(2);
  ColdStartParams params{};
  params.startMode = 1;
  params.timeoutCs = kTimeoutCs;
  // The first start runs on its own thread because its three connects take about six seconds.
  auto firstStart = std::async(std::launch::async, [&] { return first.Call(kOpColdStart, &params); });
  // Logged once the start has its turn and has begun to connect.
  ASSERT_TRUE(WaitFor([&] { return log.Has("TOLDEX: ColdStart() connecting station 1", 32); }));

  const uint64_t begin = platform::MonotonicMilliseconds();
  ColdStartParams secondParams{};
  secondParams.startMode = 1;
  secondParams.timeoutCs = 100;
  // The second instance has no stations, so its start and end need no connect. Both must finish
  // within one two-second time-out while the first is still connecting.
  EXPECT_EQ(second.Call(kOpColdStart, &secondParams), 0);
  EXPECT_EQ(second.Call(kOpEndVpi, nullptr), 0);
  const uint64_t spent = platform::MonotonicMilliseconds() - begin;
  const bool firstStillConnecting = firstStart.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  EXPECT_TRUE(firstStillConnecting) << "the other instance's start and end took " << spent << " ms";
  EXPECT_LT(spent, kOneTimeoutMs);

  EXPECT_EQ(firstStart.get(), 0);
  // All three of the first instance's connects fail, yet its start still returns 0.
  EXPECT_EQ(log.CountContaining("TOLDEX: Connect Station failed, station: "), 3) << log.Dump();
  EXPECT_EQ(first.Call(kOpEndVpi, nullptr), 0);
  QirCtlReset();
}

}  // namespace
}  // namespace toldex
