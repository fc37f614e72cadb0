// The master/backup rules on an instance set up directly: which station
// serves a PLC, how many passes a gate gets, the toggles, the reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "records/instance.h"
#include "records/shared_field.h"
#include "redundancy/switching.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"

namespace toldex {
namespace {

using testing::InstanceBlock;
using testing::LogCapture;
using testing::LogLine;

// A NaN switch value is never exactly 1.0 and never zero, so it picks the master in SelectStation,
// gives two passes in PassCount and toggles to 0.0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ExpectLines compares whole texts, so these must match the driver's lines character for
// character; every report starts with kEntering at level 8 and goes on at level 32.
const char kEntering[] = "TOLDEX: MasterBackupManagement(), entering function";
const char kCallerReadWriteLine[] =
    "TOLDEX: MasterBackupManagement(), caller is SingleRead or BlockRead, or SingleWrite or BlockWrite";
const char kCallerWarmLine[] = "TOLDEX: MasterBackupManagement(), caller is WarmStart";
const char kToBackup[] = "TOLDEX: MasterBackupManagement(), Switch from Master to Backup Plc";
const char kToMaster[] = "TOLDEX: MasterBackupManagement(), Switch from Backup to Master Plc";

// The last line of each report, naming the station that will serve the PLC.
std::string StationLine(int station) {
  return "TOLDEX: MasterBackupManagement(), Station qui va se connecter : " + std::to_string(station);
}

// An instance as a full start leaves it: no backups, every station online.
class Switching : public ::testing::Test {
 protected:
  // Each backup entry is reset to its default, which these cases treat as backup 0, that is, no
  // backup. The gate describes one 16-bit element with no bit number, and only its plcNumber
  // changes between calls.
  Switching() {
    InitRuntimeState(record());
    for (BackupEntry& entry : record().backups) entry = BackupEntry{};
    for (StationRecord& station : record().stations) station.online = 1;
    gate_.address = "0140001";
    gate_.memoryType = 4;
    gate_.bitNumber = -1;
    gate_.bitWidth = 16;
    gate_.elementCount = 1;
    request_.instance = &record();
    request_.op = 5;
    request_.params = &gate_;
  }

  InstanceRecord& record() { return block_.record(); }
  // There is one gate and one request, so each call overwrites the PLC number the previous call
  // set. The returned pointer stays valid for the fixture's life.
  DriverRequest* GateRequest(int32_t plcNumber) {
    gate_.plcNumber = plcNumber;
    request_.params = &gate_;
    return &request_;
  }
  // A backup of 0 means the PLC has none; the value goes through StoreSwitchValue, as the driver's
  // own writers do.
  void Pair(int plc, int backup, double value) {
    record().backups[plc].backupPlc = static_cast<uint16_t>(backup);
    StoreSwitchValue(record(), plc, value);
  }
  double Value(int plc) { return LoadSwitchValue(record(), plc); }
  int32_t Pending() { return LoadShared(record().switchPending); }

  InstanceBlock block_;
  GateIo gate_{};
  DriverRequest request_{};
};

// The ASSERT on the count stops the test before the loop can index past either vector.
void ExpectLines(const LogCapture& log, const std::vector<LogLine>& expected) {
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), expected.size()) << log.Dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i].level, expected[i].level) << "line " << i << "\n" << log.Dump();
    EXPECT_EQ(lines[i].text, expected[i].text) << "line " << i;
  }
}

// Only backup 9 with a value of exactly 1.0 moves PLC 3 to station 9. A value of 0.5, 2.0, -1.0,
// -0.0 or NaN, or any value with backup 0, keeps station 3.
TEST_F(Switching, SelectStationFollowsTheSwitchValueOnlyWhenABackupExists) {
  struct Case {
    int backup;
    double value;
    int expected;
  };
  const Case cases[] = {
      {9, 1.0, 9},  {9, 0.0, 3},  {9, -0.0, 3}, {9, 0.5, 3}, {9, 2.0, 3},
      {9, -1.0, 3}, {9, kNaN, 3}, {0, 1.0, 3},  {0, 0.0, 3}, {0, 2.0, 3},
  };
  for (const Case& c : cases) {
    Pair(3, c.backup, c.value);
    EXPECT_EQ(SelectStation(record(), 3), c.expected) << "backup " << c.backup << " value " << c.value;
  }
}

// Entries are indexed by the PLC number itself, so PLC 64 has an entry of its own. PLC 63 with
// value 0.0 stays on 63, and PLC 1, with no backup, stays on 1.
TEST_F(Switching, PlcSixtyFourHasItsOwnEntry) {
  Pair(64, 2, 1.0);
  Pair(63, 5, 0.0);
  EXPECT_EQ(SelectStation(record(), 64), 2);
  EXPECT_EQ(SelectStation(record(), 63), 63);
  EXPECT_EQ(SelectStation(record(), 1), 1);
}

// One pass only when PLC 3 has no backup and a value of 0.0 or -0.0. A nonzero value (0.5, NaN),
// or any backup, gives two. A scrut number, 200000 plus the PLC, always gives one.
TEST_F(Switching, PassCountIsOneOnlyWithoutBackupAndWithZeroOrForScrutGates) {
  struct Case {
    int32_t plcNumber;
    int backup;
    double value;
    int expected;
  };
  const Case cases[] = {
      {3, 0, 0.0, 1},       {3, 0, -0.0, 1},      {3, 0, 1.0, 2},      {3, 0, 0.5, 2},
      {3, 0, kNaN, 2},      {3, 9, 0.0, 2},       {3, 9, 1.0, 2},      {200003, 9, 0.0, 1},
      {200003, 9, 1.0, 1},  {200003, 0, 2.0, 1},
  };
  for (const Case& c : cases) {
    Pair(3, c.backup, c.value);
    EXPECT_EQ(PassCount(record(), c.plcNumber), c.expected)
        << "plcNumber " << c.plcNumber << " backup " << c.backup << " value " << c.value;
  }
}

// Either signed zero becomes 1.0; 1.0, 0.5, 2.0, -1.0 and NaN all become 0.0.
TEST_F(Switching, ToggleSwitchTurnsZeroIntoOneAndEverythingElseIntoZero) {
  struct Case {
    double before;
    double after;
  };
  const Case cases[] = {{0.0, 1.0}, {-0.0, 1.0}, {1.0, 0.0}, {0.5, 0.0}, {2.0, 0.0}, {-1.0, 0.0}, {kNaN, 0.0}};
  for (const Case& c : cases) {
    Pair(7, 8, c.before);
    ToggleSwitch(record(), 7);
    EXPECT_EQ(Value(7), c.after) << "before " << c.before;
  }
}

// 4 threads times 5001 toggles is 20004, an even count, so a start of 0.0 must end at 0.0. An odd
// number of lost toggles would leave 1.0.
TEST_F(Switching, TogglesFromManyThreadsAreNeverLost) {
  Pair(5, 6, 0.0);
  constexpr int kThreads = 4;
  constexpr int kTogglesEach = 5001;  // odd per thread, even in all
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kTogglesEach; ++i) ToggleSwitch(record(), 5);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Value(5), 0.0);
}

// The report needs both a pending switch and a backup. PLC 4 with backup 0 logs nothing and leaves
// the pending flag set, for whichever gate reports next.
TEST_F(Switching, ReportPendingSwitchReportsOnlyAPendingSwitchOfAPlcWithABackup) {
  LogCapture log;
  Pair(3, 9, 1.0);
  Pair(4, 0, 1.0);

  ReportPendingSwitch(GateRequest(3), 3);  // nothing pending
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();

  StoreShared(record().switchPending, int32_t{1});
  ReportPendingSwitch(GateRequest(4), 4);  // no backup: nothing, still pending
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  EXPECT_EQ(Pending(), 1);

  ReportPendingSwitch(GateRequest(3), 3);
  ExpectLines(log, {{8, kEntering}, {32, kCallerReadWriteLine}, {32, kToBackup}, {32, StationLine(9)}});
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(Value(3), 1.0);  // reported, not changed
}

// The report does not depend on the pending flag: with 0 or 1 it returns 1, logs four lines and
// clears the flag. Only exactly 1.0 names the backup (9); 0.0, 0.5 and 2.0 name the master (3).
TEST_F(Switching, MasterBackupManagementReportsTheStateTheSwitchHolds) {
  struct Case {
    double value;
    const char* line;
    int station;
  };
  const Case cases[] = {{1.0, kToBackup, 9}, {0.0, kToMaster, 3}, {0.5, kToMaster, 3}, {2.0, kToMaster, 3}};
  for (const Case& c : cases) {
    for (int32_t pending : {0, 1}) {
      LogCapture log;
      Pair(3, 9, c.value);
      StoreShared(record().switchPending, pending);
      EXPECT_EQ(MasterBackupManagement(GateRequest(3), kCallerReadWrite), 1);
      ExpectLines(log, {{8, kEntering}, {32, kCallerReadWriteLine}, {32, c.line}, {32, StationLine(c.station)}});
      EXPECT_EQ(Pending(), 0);
      EXPECT_EQ(Value(3), c.value);
    }
  }
}

// 200012 is the scrut form of PLC 12, so the report follows PLC 12's pair and names its backup,
// 40.
TEST_F(Switching, MasterBackupManagementOfAScrutGateReportsItsStationsPlc) {
  LogCapture log;
  Pair(12, 40, 1.0);
  EXPECT_EQ(MasterBackupManagement(GateRequest(200012), kCallerReadWrite), 1);
  ExpectLines(log, {{8, kEntering}, {32, kCallerReadWriteLine}, {32, kToBackup}, {32, StationLine(40)}});
}

TEST_F(Switching, MasterBackupManagementForAWarmStartTakesThePlcOfItsParameters) {
  LogCapture log;
  Pair(6, 2, 0.0);
  WarmStartParams params{6};
  DriverRequest request{};
  request.instance = &record();
  request.op = 2;
  request.params = &params;
  StoreShared(record().switchPending, int32_t{1});
  EXPECT_EQ(MasterBackupManagement(&request, kCallerWarmStart), 1);
  ExpectLines(log, {{8, kEntering}, {32, kCallerWarmLine}, {32, kToMaster}, {32, StationLine(6)}});
  EXPECT_EQ(Pending(), 0);
}

TEST_F(Switching, AReportForAPlcWithoutBackupNamesItsOwnStation) {
  // A switch value of 1.0 without a backup leaves the PLC on its own station,
  // and the report says so rather than naming station 0.
  LogCapture log;
  Pair(4, 0, 1.0);
  MasterBackupManagement(GateRequest(4), kCallerReadWrite);
  ExpectLines(log, {{8, kEntering}, {32, kCallerReadWriteLine}, {32, kToMaster}, {32, StationLine(4)}});
}

// With a backup, FailOver toggles the value (0.5 becomes 0.0) and sets the pending flag. Without
// one it changes nothing, and in every case it logs nothing.
TEST_F(Switching, FailOverOfAnOrdinaryGateTogglesAPlcWithABackup) {
  struct Case {
    int backup;
    double before;
    double after;
    int32_t pending;
  };
  const Case cases[] = {{9, 0.0, 1.0, 1}, {9, 1.0, 0.0, 1}, {9, 0.5, 0.0, 1}, {0, 0.0, 0.0, 0}, {0, 1.0, 1.0, 0}};
  for (const Case& c : cases) {
    LogCapture log;
    Pair(3, c.backup, c.before);
    StoreShared(record().switchPending, int32_t{0});
    FailOver(record(), 3);
    EXPECT_EQ(Value(3), c.after) << "backup " << c.backup << " before " << c.before;
    EXPECT_EQ(Pending(), c.pending);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  }
}

// A scrut gate fails over only from a master in use, a zero of either sign, to 1.0. Values 1.0 and
// 0.5, and a PLC without backup, are left alone, with no switch pending.
TEST_F(Switching, FailOverOfAScrutGateHandsOnlyAMasterInUseToTheBackup) {
  struct Case {
    int backup;
    double before;
    double after;
    int32_t pending;
  };
  const Case cases[] = {{9, 0.0, 1.0, 1}, {9, -0.0, 1.0, 1}, {9, 1.0, 1.0, 0},
                        {9, 0.5, 0.5, 0}, {0, 0.0, 0.0, 0}};
  for (const Case& c : cases) {
    Pair(3, c.backup, c.before);
    StoreShared(record().switchPending, int32_t{0});
    FailOver(record(), 200003);
    EXPECT_EQ(Value(3), c.after) << "backup " << c.backup << " before " << c.before;
    EXPECT_EQ(Pending(), c.pending);
  }
}

// Every PLC is paired with value 0.0, so any number taken as a PLC would toggle one to 1.0. 200000
// and 200065 are the scrut forms of 0 and 65, and 1003 and 100003 fall in neither form.
TEST_F(Switching, FailOverIgnoresNumbersThatNameNoPlc) {
  for (int plc = 1; plc <= kPlcCount; ++plc) Pair(plc, 1, 0.0);
  for (int32_t number : {0, -1, 65, 1003, 100003, 200000, 200065, INT32_MAX, INT32_MIN}) {
    FailOver(record(), number);
  }
  for (int plc = 1; plc <= kPlcCount; ++plc) EXPECT_EQ(Value(plc), 0.0) << plc;
  EXPECT_EQ(Pending(), 0);
}

// A scrut gate's check on an offline master sets it online and logs "Master is up again." Since
// the value 1.0 shows the backup serving, it then reports the switch, which clears the pending
// flag and leaves the value as it was.
TEST_F(Switching, MasterUpCheckSetsAnOfflineStationOnlineAndReportsWhileTheBackupServes) {
  LogCapture log;
  Pair(3, 9, 1.0);
  record().stations[3].online = 1;
  MasterUpCheck(GateRequest(200003), 3);  // already online: nothing at all
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();

  record().stations[3].online = 0;
  StoreShared(record().switchPending, int32_t{1});
  MasterUpCheck(GateRequest(200003), 3);
  EXPECT_EQ(record().stations[3].online, 1);
  ExpectLines(log, {{32, "TOLDEX: Master is up again."},
                    {8, kEntering},
                    {32, kCallerReadWriteLine},
                    {32, kToBackup},
                    {32, StationLine(9)}});
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(Value(3), 1.0);  // the backup goes on serving
}

// With the master serving, by value 0.0 or 0.5 or by having no backup, the check only sets the
// station online and writes no line.
TEST_F(Switching, MasterUpCheckWithTheMasterInUseOnlySetsTheStationOnline) {
  LogCapture log;
  for (double value : {0.0, 0.5}) {
    Pair(3, 9, value);
    record().stations[3].online = 0;
    MasterUpCheck(GateRequest(200003), 3);
    EXPECT_EQ(record().stations[3].online, 1);
  }
  Pair(3, 0, 1.0);  // no backup: the master was serving all along
  record().stations[3].online = 0;
  MasterUpCheck(GateRequest(200003), 3);
  EXPECT_EQ(record().stations[3].online, 1);
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

// switchPending lives in each instance record, so clearing it through one instance leaves the
// other's flag at 1.
TEST_F(Switching, OneInstancesReportLeavesAnotherInstancesPendingSwitch) {
  InstanceBlock other;
  InitRuntimeState(other.record());
  for (BackupEntry& entry : other.record().backups) entry = BackupEntry{};
  StoreShared(other.record().switchPending, int32_t{1});
  StoreShared(record().switchPending, int32_t{1});
  Pair(3, 9, 1.0);
  LogCapture log;
  ReportPendingSwitch(GateRequest(3), 3);
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(LoadShared(other.record().switchPending), 1);
}

}  // namespace
}  // namespace toldex
