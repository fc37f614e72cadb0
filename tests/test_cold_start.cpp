// ColdStart: what each kind of start leaves, through VpiMain, and the steps
// up to the connected stations (InitConnections).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "driver/cold_start.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "qirpro.h"
#include "records/instance.h"
#include "records/shared_field.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"
#include "support/open_counts.h"
#include "support/scripted_peer.h"
#include "support/station_setup.h"
#include "support/wait_for.h"
#include "transport/exchange.h"

namespace toldex {
namespace {

using testing::InstanceBlock;
using testing::LogCapture;
using testing::LogLine;
using testing::OpenCounts;
using testing::ScriptedPeer;
using testing::TempWorkDir;

// The notification thread that ColdStart starts logs its first line when it
// gets to run, which may be after ColdStart's own last line.
LogLine LastLineOfColdStart(const std::vector<LogLine>& lines) {
  // Walks back from the end, skipping the notification thread's line; returns an empty LogLine
  // when there is no other line.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->text != "TOLDEX: Connected to QIRPRO") return *line;
  }
  return {};
}

// Only the shape of the build date and time is checked, a three-letter month, a day padded with a
// space, a four-digit year and hh:mm:ss, since the values change from build to build.
const std::regex kBuildLine(
    "TOLDEX> version compiled on [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} at time "
    "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");

// --- What each kind of start leaves, through VpiMain ----------------------------

struct StartCase {
  const char* what;
  // 0 only installs and 1 is a full start, as the cases below use them.
  int32_t startMode;
  // In centiseconds; the full start turns it into timeoutMs.
  int32_t timeoutCs;
  int32_t driverNumber;  // of the request
  const char* fileHead;  // before the station lines
  std::vector<int> refusedStations;  // configured on ports where nothing listens
  // What the start leaves.
  int32_t timeoutMs;
  std::vector<LogLine> lines;  // in this order, after the build line
  std::vector<std::string> absent;  // no line contains these
  // Threads and events open after the start beyond those open before it; EndVpi must bring both
  // back.
  int threads;
  int events;
};

TEST(ColdStartThroughVpiMain, EachKindOfStartLeavesWhatItShould) {
  const std::string unreachable = "TOLDEX: Connect Station failed, station: ";
  // The second case's driver number keeps 0x0203 in the record and 0x10203 in the notification
  // thread; in the third, 50 cs gives the one-second minimum and each of three configured stations
  // one event.
  const StartCase cases[] = {
      {"install only", 0, 500, 7, "", {1},
       -1,
       {{32, "TOLDEX: Installing Driver..."}},
       {"Initializing", "connecting", "Thread"}, 0, 0},
      {"full start without stations, a driver number wider than 16 bits", 1, 250, 0x10203,
       "; no stations here\nBUS=M,D\n", {},
       2500,
       {{32, "TOLDEX: Initializing connections to all stations..."},
        {32, "TOLDEX: Communication Thread started OK."},
        {8, "TOLDEX: ColdStart() ended rc = 0"}},
       {"connecting station", "Installing"}, 1, 0},
      {"full start, every station unreachable", 1, 50, 1, "", {1, 7, 64},
       1000,
       {{32, "TOLDEX: Initializing connections to all stations..."},
        {32, "TOLDEX: ColdStart() connecting station 1"},
        {32, unreachable + "1  IP: 127.0.0.1, rc = 2"},
        {32, "TOLDEX: ColdStart() connecting station 7"},
        {32, unreachable + "7  IP: 127.0.0.1, rc = 2"},
        {32, "TOLDEX: ColdStart() connecting station 64"},
        {32, unreachable + "64  IP: 127.0.0.1, rc = 2"},
        {32, "TOLDEX: Communication Thread started OK."},
        {8, "TOLDEX: ColdStart() ended rc = 0"}},
       {"Installing"}, 1, 3},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    QirCtlReset();
    TempWorkDir dir;
    // One refusing port for each station of the largest case, three.
    const testing::RefusingPort nobody[3];
    std::string file = c.fileHead;
    for (size_t i = 0; i < c.refusedStations.size(); ++i) {
      file += std::to_string(c.refusedStations[i]) + " 127.0.0.1 " + std::to_string(nobody[i].port()) + "\n";
    }
    // The same file goes under the names for drivers 1 and 7.
    dir.WriteFile("TOLDEX01.INT", file);
    dir.WriteFile("TOLDEX07.INT", file);
    const OpenCounts before = OpenCounts::Now();
    InstanceBlock block(c.driverNumber);
    const InstanceRecord& record = block.record();
    LogCapture log;
    ColdStartParams params{};
    params.startMode = c.startMode;
    params.timeoutCs = c.timeoutCs;
    // Non-zero status words show whether the start cleared them: a full start sets both to 0,
    // install only leaves them.
    params.statusWord1 = 7;
    params.statusWord2 = 9;
    ASSERT_EQ(block.Call(kOpColdStart, &params), 0) << log.Dump();

    const std::vector<LogLine> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].level, 32);
    EXPECT_TRUE(std::regex_match(lines[0].text, kBuildLine)) << lines[0].text;
    EXPECT_TRUE(testing::InOrder(lines, c.lines)) << log.Dump();
    for (const std::string& part : c.absent) EXPECT_EQ(log.CountContaining(part), 0) << part;
    EXPECT_EQ(record.started, c.startMode);
    // Only the low 16 bits are kept: 0x10203 becomes 0x0203.
    EXPECT_EQ(record.driverNumber, c.driverNumber & 0xFFFF);

    if (c.startMode == 0) {
      // Two lines and nothing else: the host's bytes are all still there.
      EXPECT_EQ(lines.size(), 2u) << log.Dump();
      EXPECT_EQ(params.statusWord1, 7);
      // 0xA5 bytes are the block's fill, still there because install only writes nothing to the
      // record.
      EXPECT_EQ(static_cast<uint8_t>(record.stations[0].ip[0]), 0xA5);
      EXPECT_EQ(static_cast<uint16_t>(record.backups[3].backupPlc), 0xA5A5);
      EXPECT_EQ(static_cast<uint8_t>(record.protocol), 0xA5);
      // Install only does not set the timeout from the parameters.
      EXPECT_NE(record.timeoutMs, c.timeoutCs * 10);
    } else {
      EXPECT_EQ(record.protocol, 'M');
      EXPECT_EQ(record.base, 'D');
      EXPECT_EQ(record.timeoutMs, c.timeoutMs);
      EXPECT_EQ(params.statusWord1, 0);
      EXPECT_EQ(params.statusWord2, 0);
      // The notification thread gets the request's full driver number, not the 16-bit one of the
      // record.
      EXPECT_EQ(record.notification.threadDriverNumber, c.driverNumber);
      EXPECT_EQ(LoadShared(record.switchPending), 0);
      // After a full start every station, configured or not, is online and has no socket.
      for (int s = 0; s < kStationCount; ++s) {
        EXPECT_EQ(record.stations[s].online, 1) << s;
        EXPECT_EQ(record.stations[s].socket, -1) << s;
        EXPECT_EQ(record.warmStartShadows[s].plcNumber, 0) << s;
        EXPECT_EQ(record.warmStartShadows[s].socket, -1) << s;
        EXPECT_EQ(record.warmStartShadows[s].connectInProgress, 0) << s;
      }
      // Each configured station gets a connect event even when its connection was refused.
      for (int s : c.refusedStations) EXPECT_NE(record.stations[s].hConnectSem, platform::kNoEvent) << s;
      EXPECT_EQ(LastLineOfColdStart(lines).text, "TOLDEX: ColdStart() ended rc = 0");
      // The notification thread registers with the host on its own time, so the count is polled.
      EXPECT_TRUE(testing::WaitFor([] { return QirCtlClientCount() == 1; }));
    }
    const OpenCounts started = OpenCounts::Now();
    EXPECT_EQ(started.threads, before.threads + c.threads);
    EXPECT_EQ(started.events, before.events + c.events);
    EXPECT_EQ(started.sockets, before.sockets);

    log.Clear();
    // Whatever the mode, EndVpi must close every thread and event the start opened and leave no
    // host client.
    EXPECT_EQ(block.Call(kOpEndVpi, nullptr), 0);
    if (c.startMode == 0) {
      ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
      EXPECT_EQ(log.Lines()[0].text, "TOLDEX: EndVpi() called. Driver installed...");
      EXPECT_EQ(log.Lines()[0].level, 32);
    }
    const OpenCounts ended = OpenCounts::Now();
    EXPECT_EQ(ended.threads, before.threads);
    EXPECT_EQ(ended.events, before.events);
    EXPECT_EQ(ended.sockets, before.sockets);
    EXPECT_EQ(QirCtlClientCount(), 0);
  }
  QirCtlReset();
}

// Ten times the centiseconds, at least 1000 and capped at INT32_MAX: 101 gives 1010, 214748364
// gives 2147483640, and 214748365 would give 2147483650, past INT32_MAX, so it is capped. Zero and
// negatives give 1000.
TEST(ColdStart, TimeOutIsTenTimesTheCentisecondsAndAtLeastOneSecond) {
  struct Case {
    int32_t timeoutCs;
    int32_t timeoutMs;
  };
  const Case cases[] = {{50, 1000},   {-5, 1000},      {0, 1000},         {99, 1000},
                        {100, 1000},  {101, 1010},     {250, 2500},       {INT32_MIN, 1000},
                        {214748364, 2147483640}, {214748365, INT32_MAX}, {INT32_MAX, INT32_MAX}};
  for (const Case& c : cases) {
    EXPECT_EQ(TimeoutMsFromCentiseconds(c.timeoutCs), c.timeoutMs) << c.timeoutCs;
  }
}

class FullColdStart : public ::testing::Test {
 protected:
  // Closes whatever sockets and events the test left in the record.
  void TearDown() override { testing::CloseInstance(block_.record()); }
  TempWorkDir dir_;
  InstanceBlock block_{1};
  LogCapture log_;
};

// InitConnections is called directly, without a file: stations 0, 5 and 255 are set by hand, 5 on
// a refusing port.
TEST_F(FullColdStart, InitConnectionsConnectsEveryConfiguredStationInTurn) {
  ScriptedPeer first("127.0.0.1");
  ScriptedPeer last("127.0.0.2");
  InstanceRecord& record = block_.record();
  // Station 5 is refused: Windows takes about a second to say so.
  testing::PrepareInstance(record, testing::kRefusalTimeoutMs);
  record.driverNumber = 3;
  auto configure = [&](int s, const char* ip, uint16_t port) {
    std::snprintf(record.stations[s].ip, kIpTextSize, "%s", ip);
    record.stations[s].port = port;
    record.stations[s].socket = 12345;  // whatever was there is forgotten, not closed
  };
  configure(0, "127.0.0.1", first.port());
  const testing::RefusingPort nobody;
  configure(5, "127.0.0.1", nobody.port());
  configure(255, "127.0.0.2", last.port());
  // One event per configured station is expected, three here; station 1, not configured, gets
  // none.
  const int eventsBefore = platform::EventOpenCount();

  ColdStartParams params{};
  params.startMode = 1;
  params.statusWord1 = 3;
  DriverRequest request{};
  request.instance = &record;
  request.op = kOpColdStart;
  request.driverNumber = 3;
  request.params = &params;
  log_.Clear();
  EXPECT_EQ(InitConnections(&request), 0);
  // InitConnections clears statusWord1.
  EXPECT_EQ(params.statusWord1, 0);

  EXPECT_NE(record.stations[0].socket, -1);
  EXPECT_EQ(record.stations[5].socket, -1);
  EXPECT_NE(record.stations[255].socket, -1);
  EXPECT_EQ(platform::EventOpenCount(), eventsBefore + 3);
  for (int s : {0, 5, 255}) {
    EXPECT_NE(record.stations[s].hConnectSem, platform::kNoEvent) << s;
    EXPECT_EQ(record.stations[s].connectInProgress, 0);
  }
  EXPECT_EQ(record.stations[1].hConnectSem, platform::kNoEvent);

  // The station lines of the cold start, in order.
  std::vector<std::string> coldStartLines;
  for (const LogLine& line : log_.Lines()) {
    // Only the start's station lines at level 32 are kept, so other log lines do not upset the
    // comparison.
    if (line.level == 32 && (line.text.find("TOLDEX: ColdStart()") == 0 ||
                             line.text.find("TOLDEX: Connect") == 0 ||
                             line.text.find("TOLDEX: Initializing") == 0)) {
      coldStartLines.push_back(line.text);
    }
  }
  // Station 5's refusal shows Winsock's 10061 twice before its failed line with rc = 2; each pass
  // line names the socket that station got.
  const std::vector<std::string> expected = {
      "TOLDEX: Initializing connections to all stations...",
      "TOLDEX: ColdStart() connecting station 0",
      "TOLDEX: ConnectStation pass, station: 0  IP: 127.0.0.1, socket = " +
          std::to_string(record.stations[0].socket),
      "TOLDEX: ColdStart() connecting station 5",
      "TOLDEX: ConnectTcpEx(), WSAGetLastError() returned 10061",
      "TOLDEX: Connect fail, error = 10061",
      "TOLDEX: Connect Station failed, station: 5  IP: 127.0.0.1, rc = 2",
      "TOLDEX: ColdStart() connecting station 255",
      "TOLDEX: ConnectStation pass, station: 255  IP: 127.0.0.2, socket = " +
          std::to_string(record.stations[255].socket),
  };
  EXPECT_EQ(coldStartLines, expected) << log_.Dump();
}

TEST_F(FullColdStart, ReadsTheFileAndConnectsItsStations) {
  ScriptedPeer master("127.0.0.1");
  ScriptedPeer backup("127.0.0.2");
  master.SetResponder(testing::AnswerNormally());
  backup.SetResponder(testing::AnswerNormally());
  const testing::RefusingPort nobody;
  // Station 2's line shows that spaces inside the address are dropped, commas also separate
  // fields, and a third field sets force_address; BACKUP_1 makes station 2 backup 1.
  dir_.WriteFile("TOLDEX01.INT",
                 "BUS=M,D\n"
                 "RECEIVED_FRAMES_CHECKING = NO\n"
                 "; stations\n"
                 "1 127.0.0.1 " + std::to_string(master.port()) + "\n"
                 "2 127 . 0 . 0 . 2, " + std::to_string(backup.port()) + ", 7\n"
                 "9 127.0.0.1 " + std::to_string(nobody.port()) + "\n"
                 "BACKUP_1 = 2\n");
  const int eventsBefore = platform::EventOpenCount();
  ColdStartParams params{};
  params.startMode = 1;
  params.timeoutCs = 50;
  EXPECT_EQ(block_.Call(kOpColdStart, &params), 0) << log_.Dump();

  const InstanceRecord& record = block_.record();
  // 50 cs is raised to the one-second minimum.
  EXPECT_EQ(record.timeoutMs, 1000);
  EXPECT_EQ(record.receivedFramesChecking, 0);
  EXPECT_EQ(record.backups[1].backupPlc, 2);
  EXPECT_STREQ(record.stations[2].ip, "127.0.0.2");
  EXPECT_EQ(record.stations[2].force_address, 7);
  EXPECT_NE(record.stations[1].socket, -1);
  EXPECT_NE(record.stations[2].socket, -1);
  EXPECT_EQ(record.stations[9].socket, -1);
  // Three events, for stations 1, 2 and 9, the refused one included.
  EXPECT_EQ(platform::EventOpenCount(), eventsBefore + 3);
  for (int s = 0; s < kStationCount; ++s) EXPECT_EQ(record.stations[s].online, 1) << s;
  EXPECT_EQ(log_.Count("TOLDEX: ConnectStation pass, station: 1  IP: 127.0.0.1, socket = " +
                           std::to_string(record.stations[1].socket),
                       32),
            1)
      << log_.Dump();
  EXPECT_EQ(log_.Count("TOLDEX: Connect Station failed, station: 9  IP: 127.0.0.1, rc = 2", 32), 1);
  EXPECT_EQ(LastLineOfColdStart(log_.Lines()).text, "TOLDEX: ColdStart() ended rc = 0");

  // Both connections carry exchanges.
  for (int s : {1, 2}) {
    // The same request, first byte the station number, is framed and exchanged on each connection;
    // length goes in by pointer and is then passed as the frame's length.
    const uint8_t request[] = {static_cast<uint8_t>(s), 3, 0, 9, 0, 1};
    uint8_t frame[kMaxFrameSize];
    int length = sizeof request;
    BuildTcpFrame(request, &length, frame);
    ExchangeResult result;
    VpiTcpSendRcv(ExchangeCall{block_.record(), s, Flavour::kRead, "0140010", 1}, frame, length, result);
    EXPECT_EQ(result.status, 0) << s << "\n" << log_.Dump();
  }
}

}  // namespace
}  // namespace toldex
