// The command-line host against simulated PLCs: poll, write, the switch of a
// pair, failures and their exit statuses, every output format, the simulator
// command and the demo. The PLCs start with the simulator's known pattern
// (holding register r holds r, register 9000 the station's number ...).
#include <gtest/gtest.h>

#if TOLDEX_HAVE_PLCSIM

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plcsim/simulator.h"
#include "support/toldex_plant.h"

namespace toldex {
namespace {

using plcsim::Area;
using testing::ProgramResult;
using testing::SplitLines;
using testing::TempWorkDir;
using testing::Contains;
using testing::Plant;
using testing::BlockValues;
using testing::Cell;
using testing::Cells;
using testing::Row;
using testing::Toldex;

using namespace testing::exit_status;

// Starts one simulated station with the known pattern and polls all fifteen cases in one command.
// Gate numbers are one-based, so 0140010 is holding register 9 and 0100002 is coil 1. The two
// leading digits name the PLC. $NUMSUCCESS:01 is added after every case, and the test expects it
// to count the 13 cases that reach the PLC: fifteen cases less the two answered from memory.
TEST(ToldexPoll, ReadsEveryKindOfGateThroughTheDriver) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  struct Case {
    const char* gate;
    const char* type;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"0140010", "u16", "9"},            // holding register 9
      {"0130001", "u16", "16384"},        // input register 0: 0x4000
      {"0100002", "digital", "1"},        // coil 1 (odd)
      {"0100001", "digital", "0"},        // coil 0
      {"0110004", "digital", "1"},        // input 3 (a multiple of three)
      {"0171001", "float", "1000.5"},     // holding float pair at 1000
      {"0151001", "float", "-1000.5"},    // input float pair at 1000
      {"0162001", "u32", "1002000"},      // input 32-bit pair at 2000
      {"01400103", "digital", "1"},       // bit 3 of register 9 (0b1001)
      {"01400102", "digital", "0"},       // bit 2 of register 9
      {"01L0258", "u16", "1"},            // low byte of register 257 (0x0101)
      {"01H0513", "u16", "2"},            // high byte of register 512 (0x0200)
      {"0149001", "u16", "1"},            // register 9000: the station's number
      {"01BACKUP", "digital", "0"},       // the switch gate, from memory
      {"$ST_ONLINE:01", "digital", "1"},  // diagnostic gates, from memory
  };
  // The argument list is the subcommand, then each case's gate in table order, then the success
  // counter last.
  std::vector<std::string> arguments = {"poll"};
  for (const Case& c : cases) arguments.push_back(c.gate);
  arguments.push_back("$NUMSUCCESS:01");
  const ProgramResult result = Toldex(arguments);
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  // Without --csv or --json the output is a table whose first line is the heading row beginning
  // with GATE.
  EXPECT_EQ(SplitLines(result.out).at(0).substr(0, 4), "GATE");
  for (const Case& c : cases) {
    ASSERT_FALSE(Row(result.out, c.gate).empty()) << c.gate << "\n" << result.out;
    EXPECT_EQ(Cell(result.out, c.gate, "TYPE"), c.type) << c.gate;
    EXPECT_EQ(Cell(result.out, c.gate, "STATUS"), "ok") << c.gate;
    EXPECT_EQ(Cell(result.out, c.gate, "VALUE"), c.value) << c.gate;
    // Diagnostic gates (leading '$') and the switch gate 01BACKUP are answered from the driver's
    // memory, so their STATION cell is "-". Every other gate names its station as "number
    // (endpoint, unit id)".
    const bool fromMemory = c.gate[0] == '$' || std::string(c.gate) == "01BACKUP";
    EXPECT_EQ(Cell(result.out, c.gate, "STATION"),
              fromMemory ? "-" : "1 (" + plant.Endpoint(1) + ", unit 1)")
        << c.gate;
    // How long the read took, and how many exchanges when more than one.
    EXPECT_TRUE(Contains(Cell(result.out, c.gate, "RESPONSE"), " ms")) << c.gate << "\n" << result.out;
  }
  // Thirteen gates went to the PLC, one exchange each.
  EXPECT_EQ(Cell(result.out, "$NUMSUCCESS:01", "VALUE"), "13") << result.out;
  // Without -v, a run where every gate succeeds writes nothing to stderr.
  EXPECT_TRUE(result.err.empty()) << result.err;
}

// Covers the --type, --count and --hex options on one station. 0182001 is the 32-bit holding pair
// at 2000, shown as i32 -2000. 0130011 is input register 10, which holds 0x4000 + 10 = 0x400A.
TEST(ToldexPoll, TypesAndBlocks) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  ProgramResult result = Toldex({"poll", "--type", "i32", "0182001"});
  EXPECT_EQ(Cell(result.out, "0182001", "VALUE"), "-2000") << result.out;
  result = Toldex({"poll", "--type", "w16", "0130011"});
  EXPECT_EQ(Cell(result.out, "0130011", "VALUE"), "0x400A") << result.out;
  // A block of four registers prints "4 values" in the VALUE cell, then one indented line per
  // element, each labelled with its own gate address.
  result = Toldex({"poll", "--count", "4", "0140021"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(Cell(result.out, "0140021", "VALUE"), "4 values") << result.out;
  EXPECT_TRUE(Contains(result.out, "\n    [0140021]: 20\n    [0140022]: 21\n    [0140023]: 22\n    [0140024]: 23\n"))
      << result.out;
  // Ten coils starting at coil 0 alternate off and on, because odd coils are on.
  result = Toldex({"poll", "--count", "10", "0100001"});
  EXPECT_EQ(BlockValues(result.out), "0 1 0 1 0 1 0 1 0 1") << result.out;
  // In a float block each element takes two registers, so the second element is labelled 0171003
  // and holds the pair at 1002.
  result = Toldex({"poll", "--count", "2", "--type", "float", "0171001"});
  EXPECT_TRUE(Contains(result.out, "\n    [0171001]: 1000.5\n    [0171003]: 1002.5\n")) << result.out;
  // Any integer type in hexadecimal, signed ones over their width.
  result = Toldex({"poll", "--hex", "--count", "2", "--type", "i32", "0182001"});
  // Signed values in hexadecimal show their full 32-bit two's complement: -2000 is 0xFFFFF830 and
  // the next pair, -2002, is 0xFFFFF82E.
  EXPECT_EQ(BlockValues(result.out), "0xFFFFF830 0xFFFFF82E") << result.out;
  // --hex pads a u16 to four digits (register 10 gives 0x000A) but leaves a float in decimal.
  result = Toldex({"poll", "--hex", "0140011", "0171001"});
  EXPECT_EQ(Cell(result.out, "0140011", "VALUE"), "0x000A") << result.out;
  EXPECT_EQ(Cell(result.out, "0171001", "VALUE"), "1000.5") << result.out;
  // A gate type that does not fit the memory type is refused by the driver.
  result = Toldex({"poll", "--type", "float", "0140001"});
  EXPECT_EQ(result.exitCode, kExitRefused);
  EXPECT_EQ(Cell(result.out, "0140001", "STATUS"), "refused") << result.out;
  EXPECT_TRUE(Contains(result.out, "[32] TOLDEX: SingleParse() gate type should be 16-bit INTEGER")) << result.out;
}

// A ":type" suffix sets the type of that gate only. 0140003, which has no suffix, keeps the
// default u16 and reads register 2. $NUMCOMMS:01 reads 4 because four PLC gates come before it.
TEST(ToldexPoll, ATypeAfterAColonIsThatGatesAlone) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  const ProgramResult result = Toldex({"poll", "0182001:i32", "0171001:float", "0130011:w16", "0140003", "$NUMCOMMS:01"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  struct Case {
    const char* gate;
    const char* type;
    const char* value;
  };
  for (const Case& c : {Case{"0182001", "i32", "-2000"}, Case{"0171001", "float", "1000.5"}, Case{"0130011", "w16", "0x400A"},
                        Case{"0140003", "u16", "2"}, Case{"$NUMCOMMS:01", "u32", "4"}}) {
    ASSERT_FALSE(Row(result.out, c.gate).empty()) << c.gate << "\n" << result.out;
    EXPECT_EQ(Cell(result.out, c.gate, "TYPE"), c.type) << c.gate;
    EXPECT_EQ(Cell(result.out, c.gate, "VALUE"), c.value) << c.gate;
  }
  // And a write takes it the same way.
  const ProgramResult written = Toldex({"write", "0182001:i32", "-7"});
  EXPECT_EQ(written.exitCode, kExitOk) << written.out << written.err;
  EXPECT_EQ(plant.Station(1).GetPair(Area::kHoldingRegisters, 2000), static_cast<uint32_t>(-7));
}

// Three rounds with two gates give the CSV header plus two lines per round, seven lines in all.
TEST(ToldexPoll, CsvAndJsonLinesForScripts) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  ProgramResult result = Toldex({"poll", "--interval", "0.05", "--repeat", "3", "--csv", "0140010", "$NUMCOMMS:01"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  auto lines = SplitLines(result.out);
  ASSERT_EQ(lines.size(), 7u) << result.out;
  EXPECT_EQ(lines[0], "time,elapsed,round,gate,type,status,value,station,address,message,attempts,responseMs");
  for (int round = 1; round <= 3; ++round) {
    const std::string& gate = lines[2 * round - 1];
    const std::string& counter = lines[2 * round];
    // A gate line carries the round, the gate, the type, status 0, value 9, station 1 and the
    // station's endpoint.
    EXPECT_TRUE(Contains(gate, "," + std::to_string(round) + ",0140010,u16,0,9,1," + plant.Endpoint(1) + ",")) << gate;
    // The counter equals the round number because each round makes one exchange. Its station,
    // address and message fields are empty.
    EXPECT_TRUE(Contains(counter, "," + std::to_string(round) + ",$NUMCOMMS:01,u32,0," + std::to_string(round) + ",,,"))
        << counter;
  }
  // With --json and --count 3 each gate gives one JSON line whose value is an array. Holding
  // registers 0 to 2 give [0,1,2] and coils 0 to 2 give [0,1,0]. The array from register 9000
  // begins with the station number, 1.
  result = Toldex({"poll", "--json", "--count", "3", "0140001", "0100001", "0149001"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  lines = SplitLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_TRUE(Contains(lines[0], "\"round\":1,\"gate\":\"0140001\",\"type\":\"u16\",\"status\":0,\"value\":[0,1,2],"
                                 "\"station\":1,\"address\":\"" + plant.Endpoint(1) + "\",\"unit\":1,\"cause\":null,\"log\":[],\"attempts\":1,\"responseMs\":"))
      << lines[0];
  EXPECT_TRUE(Contains(lines[1], "\"value\":[0,1,0]")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], "\"value\":[1,")) << lines[2];
  // rfind with position 0 checks a prefix: every JSON line opens with its time field.
  EXPECT_EQ(lines[0].rfind("{\"time\":\"", 0), 0u);
}

// Stops station 3 after the plant starts. One gate that fails makes the whole run exit with
// kExitCommFailure, even though the station 1 gate succeeds.
TEST(ToldexPoll, AStationThatDoesNotAnswerExitsTwoWithTheDriversLines) {
  Plant plant;
  plant.Add(1);
  plant.Add(3);
  plant.Start();
  plant.Station(3).Stop();
  const ProgramResult result = Toldex({"poll", "0140001", "0340001", "$COMMFAILS:03", "$ST_ONLINE:03"});
  EXPECT_EQ(result.exitCode, kExitCommFailure) << result.out << result.err;
  EXPECT_EQ(Cell(result.out, "0140001", "STATUS"), "ok");
  EXPECT_EQ(Cell(result.out, "0340001", "STATUS"), "comm failure") << result.out;
  // The driver's level-8 failure line, with rc = 2, is printed indented in stdout below the
  // failing row.
  EXPECT_TRUE(Contains(result.out, "    [8] TOLDEX: DoBlockRead() reading tag '0340001' Blocksize 1 failed rc = 2"))
      << result.out;
  // After the single failed read, the diagnostic gates show one communication failure and station
  // 3 offline.
  EXPECT_EQ(Cell(result.out, "$COMMFAILS:03", "VALUE"), "1");
  EXPECT_EQ(Cell(result.out, "$ST_ONLINE:03", "VALUE"), "0");
}

// The station starts stopped and a second thread restarts it after 2.5 s, while toldex polls every
// 0.25 s for 8 s.
TEST(ToldexPoll, RepeatingItWarmStartsAStationThatComesBack) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  plant.Station(1).Stop();
  // The station comes back while toldex polls; it reconnects through the
  // warm start that follows each failure.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    plant.Station(1).Start();
  });
  const ProgramResult result = Toldex({"poll", "--interval", "0.25", "--duration", "8", "--csv", "0149001"});
  later.join();
  // The exit status stays kExitCommFailure because the early rounds failed, even though later
  // rounds succeed.
  EXPECT_EQ(result.exitCode, kExitCommFailure) << result.out << result.err;
  // Failures while the station is down, then reads again once it is back.
  const auto lines = SplitLines(result.out);
  // lines.size() marks "no failure seen yet". The scan starts at 1 to skip the CSV header.
  size_t firstFailure = lines.size();
  size_t lastSuccess = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    // A failure line has status 2 and an empty value; a success line has status 0, value 1 and
    // station 1.
    if (Contains(lines[i], ",0149001,u16,2,,") && firstFailure == lines.size()) firstFailure = i;
    if (Contains(lines[i], ",0149001,u16,0,1,1,")) lastSuccess = i;
  }
  // The test needs failures before the last success, and that last success on the final line, so
  // the station was still being read when the run ended.
  EXPECT_LT(firstFailure, lastSuccess) << result.out;
  EXPECT_EQ(lastSuccess, lines.size() - 1) << result.out;
}

// The extra line BACKUP_1 = 2 makes station 2 the backup of PLC 1. With the master stopped, the
// read of register 9000 is served by station 2 and returns 2, and the run exits ok.
TEST(ToldexPoll, ABackupServesWhenTheMasterIsDown) {
  Plant plant;
  plant.Add(1);
  plant.Add(2);
  plant.Start("BACKUP_1 = 2\n");
  plant.Station(1).Stop();
  const ProgramResult result = Toldex({"poll", "-v", "0149001", "01BACKUP", "$COMMFAILS:01", "$NUMSUCCESS:02"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(Cells(result.out, "0149001", {"TYPE", "STATUS", "VALUE", "STATION"}),
            (std::vector<std::string>{"u16", "ok", "2", "2 (" + plant.Endpoint(2) + ", unit 2)"}))
      << result.out;
  EXPECT_EQ(Cell(result.out, "01BACKUP", "VALUE"), "1");
  // Only the one PLC gate went to station 2, so its success counter is 1.
  EXPECT_EQ(Cell(result.out, "$NUMSUCCESS:02", "VALUE"), "1");
  // With -v the driver's switch messages go to stderr, at level 32.
  EXPECT_TRUE(Contains(result.err, "[32] TOLDEX: MasterBackupManagement(), Switch from Master to Backup Plc")) << result.err;
  EXPECT_TRUE(Contains(result.err, "[32] TOLDEX: MasterBackupManagement(), Station qui va se connecter : 2")) << result.err;
}

// --switch 1=1 puts pair 1 on its backup before polling, so register 9000 reads 2 and the switch
// gate reads 1.
TEST(ToldexPoll, TheSwitchGateSetsThePairAsAnOperatorWould) {
  Plant plant;
  plant.Add(1);
  plant.Add(2);
  plant.Start("BACKUP_1 = 2\n");
  ProgramResult result = Toldex({"poll", "--switch", "1=1", "0149001", "01BACKUP"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(Cell(result.out, "0149001", "VALUE"), "2") << result.out;
  EXPECT_EQ(Cell(result.out, "01BACKUP", "VALUE"), "1") << result.out;
  // Over a run: to the backup after the first rounds, back to the master later.
  result = Toldex({"poll", "--interval", "0.2", "--duration", "3", "--switch", "1=1@0.5", "--switch", "1=0@1.5", "--csv",
                   "0149001"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  // Builds one character per CSV line: the station that answered register 9000 in that round.
  std::string stations;
  for (const std::string& line : SplitLines(result.out)) {
    if (Contains(line, ",0149001,u16,0,1,")) stations += "1";
    if (Contains(line, ",0149001,u16,0,2,")) stations += "2";
  }
  // Both transitions must appear, and the run must begin and end on the master.
  EXPECT_TRUE(Contains(stations, "12")) << stations;
  EXPECT_TRUE(Contains(stations, "21")) << stations;
  EXPECT_EQ(stations.front(), '1');
  EXPECT_EQ(stations.back(), '1');
}

// -v shows only level-32 driver lines, -vv adds the level-8 lines, and no flag leaves stderr
// empty.
TEST(ToldexPoll, VerboseShowsTheDriversLinesWithTheirLevels) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  ProgramResult result = Toldex({"poll", "-v", "0140001"});
  EXPECT_TRUE(Contains(result.err, "[32] TOLDEX> version compiled on ")) << result.err;
  EXPECT_TRUE(Contains(result.err, "[32] TOLDEX: Initializing connections to all stations...")) << result.err;
  EXPECT_FALSE(Contains(result.err, "[8] ")) << result.err;
  result = Toldex({"poll", "-vv", "0140001"});
  EXPECT_TRUE(Contains(result.err, "[8] TolDEX : SingleRead() Tags for plc 1 is read from plc 1 sur ip : 127.0.0.1"))
      << result.err;
  result = Toldex({"poll", "0140001"});
  EXPECT_TRUE(result.err.empty()) << result.err;
}

// Each write is followed by a read-back. The test checks both the table and the simulator's memory
// directly.
TEST(ToldexWrite, WritesAndReadsBackEveryKind) {
  Plant plant;
  plcsim::Station& station = plant.Add(1);
  plant.Start();
  ProgramResult result = Toldex({"write", "0140010", "1234"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(Cells(result.out, "0140010", {"TYPE", "WRITTEN", "STATUS", "READ BACK", "STATION"}),
            (std::vector<std::string>{"u16", "1234", "ok", "1234", "1 (" + plant.Endpoint(1) + ", unit 1)"}));
  EXPECT_EQ(station.GetRegister(Area::kHoldingRegisters, 9), 1234);

  result = Toldex({"write", "0171001", "-12.75"});
  EXPECT_EQ(Cell(result.out, "0171001", "READ BACK"), "-12.75") << result.out;
  EXPECT_EQ(plcsim::FloatFromBits(station.GetPair(Area::kHoldingRegisters, 1000)), -12.75f);

  result = Toldex({"write", "--type", "i32", "0182001", "-123456"});
  EXPECT_EQ(Cell(result.out, "0182001", "READ BACK"), "-123456") << result.out;
  EXPECT_EQ(static_cast<int32_t>(station.GetPair(Area::kHoldingRegisters, 2000)), -123456);

  // Setting bit 0 of register 10 turns 10 into 11 and leaves the other bits alone.
  result = Toldex({"write", "01400110", "1"});  // bit 0 of register 10 (holds 10)
  EXPECT_EQ(Cell(result.out, "01400110", "READ BACK"), "1") << result.out;
  EXPECT_EQ(station.GetRegister(Area::kHoldingRegisters, 10), 11);

  // The value is given in hexadecimal but read back in decimal (0x55 = 85). Register 100 becomes
  // 0x0055: its high byte was already 0, and the low byte 0x64 is replaced.
  result = Toldex({"write", "01L0101", "0x55"});  // low byte of register 100 (holds 100 = 0x64)
  EXPECT_EQ(Cell(result.out, "01L0101", "READ BACK"), "85") << result.out;
  EXPECT_EQ(station.GetRegister(Area::kHoldingRegisters, 100), 0x0055);

  // "on" is accepted as the value 1 for a digital gate.
  result = Toldex({"write", "0100001", "on"});
  EXPECT_EQ(Cell(result.out, "0100001", "READ BACK"), "1") << result.out;
  EXPECT_TRUE(station.GetBit(Area::kCoils, 0));

  // Several values go to consecutive registers 20, 21 and 22, and all three are read back in the
  // READ BACK cell.
  result = Toldex({"write", "0140021", "7", "8", "9"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(Cell(result.out, "0140021", "READ BACK"), "7 8 9") << result.out;
  EXPECT_EQ(station.GetRegister(Area::kHoldingRegisters, 22), 9);

  // --block with a single value still writes coil 4.
  result = Toldex({"write", "--block", "0100005", "1"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_TRUE(station.GetBit(Area::kCoils, 4));
}

// Station 3 is stopped so that the comm-failure case has a station that does not answer.
TEST(ToldexWrite, RefusalsFailuresAndBadValues) {
  Plant plant;
  plant.Add(1);
  plant.Add(3);
  plant.Start();
  plant.Station(3).Stop();
  // Input registers can only be read, so the driver refuses the write with a level-8 line.
  ProgramResult result = Toldex({"write", "0130001", "5"});
  EXPECT_EQ(result.exitCode, kExitRefused);
  EXPECT_EQ(Cell(result.out, "0130001", "STATUS"), "refused") << result.out;
  EXPECT_TRUE(Contains(result.out, "    [8] TOLDEX: SingleWrite() not allowed for types 1,3,5 and 6")) << result.out;

  result = Toldex({"write", "$NUMCOMMS:01", "5"});
  EXPECT_EQ(result.exitCode, kExitRefused);
  EXPECT_TRUE(Contains(result.out, "[32] TOLDEX: DoWrite() Writing not allowed to tag '$NUMCOMMS:01'")) << result.out;

  result = Toldex({"write", "0340001", "5"});
  EXPECT_EQ(result.exitCode, kExitCommFailure) << result.out;
  EXPECT_EQ(Cell(result.out, "0340001", "STATUS"), "comm failure") << result.out;
  EXPECT_TRUE(Contains(result.out, "[8] TOLDEX: DoWrite() Comms fail writing to tag '0340001'")) << result.out;

  // A value out of range for the gate's type is a usage error, reported on stderr before anything
  // is sent.
  result = Toldex({"write", "0140001", "70000"});
  EXPECT_EQ(result.exitCode, kExitUsage);
  EXPECT_EQ(SplitLines(result.err).at(0), "toldex: write: '70000' is no u16 value (0 to 65535)");

  // Address 0000 has no register under one-based numbering, and the driver refuses it.
  result = Toldex({"write", "0140000", "1"});
  EXPECT_EQ(result.exitCode, kExitRefused);
  EXPECT_TRUE(Contains(result.out, "0140000: the driver refused the address")) << result.out;

  // A switch gate written through the driver is ignored, as the driver says,
  // and the value does not stay.
  result = Toldex({"write", "01BACKUP", "1"});
  EXPECT_EQ(result.exitCode, kExitRefused) << result.out;
  EXPECT_TRUE(Contains(result.out, "[32] TOLDEX: SingleWrite, writing on Plc Switch Tag that has id")) << result.out;
  EXPECT_EQ(Cell(result.out, "01BACKUP", "READ BACK"), "0") << result.out;
}

// Compares the JSON line only up to responseMs, because the response time varies from run to run.
TEST(ToldexWrite, JsonForScripts) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  const ProgramResult result = Toldex({"write", "--json", "0140010", "77"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  const std::string line = SplitLines(result.out).at(0);
  EXPECT_EQ(line.substr(0, line.find(",\"responseMs\":")),
            "{\"gate\":\"0140010\",\"type\":\"u16\",\"written\":77,\"status\":0,\"station\":1,\"address\":\"" +
                plant.Endpoint(1) + "\",\"unit\":1,\"failover\":false,\"readStatus\":0,\"readBack\":77,\"readBackMatches\":true,\"cause\":null,\"log\":[],\"attempts\":1");
}

// Removes the plant's initialisation file so that each setting comes only from --station and the
// options beside it.
TEST(ToldexStation, TheFilesOtherSettingsAreOptionsBesideTheStation) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  std::filesystem::remove(plant.folder().path() / "TOLDEX01.INT");
  const std::string endpoint = plant.Endpoint(1);
  // A word-swapped device: the low word of each pair first.
  float value = 1234567.5f;
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // Swaps the two 16-bit halves to store the low word first. 70000 is 0x00011170 and is stored as
  // 0x11700001.
  plant.Station(1).SetPair(Area::kHoldingRegisters, 1000, (bits << 16) | (bits >> 16));
  plant.Station(1).SetPair(Area::kHoldingRegisters, 2000, (70000u << 16) | (70000u >> 16));
  struct Case {
    std::vector<std::string> arguments;
    std::string gate;
    std::string value;
  };
  // With --jbus the gate address is the register number itself: 0171000 reads the float at 1000,
  // where 0171001 does without it. --line passes a raw file line and has the same effect as
  // --floatswap.
  const std::vector<Case> cases = {
      {{"--floatswap", "0171001"}, "0171001", "1234567.5"},
      {{"--swap", "0182001"}, "0182001", "70000"},
      // Hexadecimal base, J-BUS numbering: 0x0C is register 12, which holds 12.
      {{"--base", "H", "--jbus", "014000C"}, "014000C", "12"},
      {{"--no-parity", "--jbus", "--floatswap", "0171000"}, "0171000", "1234567.5"},
      {{"--line", "FLOATSWAP = YES", "0171001"}, "0171001", "1234567.5"},
      {{"--no-frame-check", "0140011"}, "0140011", "10"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"poll", "--station", endpoint};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult result = Toldex(arguments);
    EXPECT_EQ(result.exitCode, kExitOk) << c.gate << "\n" << result.out << result.err;
    EXPECT_EQ(Cell(result.out, c.gate, "VALUE"), c.value) << result.out << result.err;
  }
  // LONGADDR: one address per 32-bit value, sent as it is.
  EXPECT_EQ(Cell(Toldex({"parse", "--station", endpoint, "--longaddr", "0170501"}).out, "0170501", "READ REQUEST"),
            "fc 3, start 500, qty 2");
  // Without --station a setting would be dropped: the folder's file decides.
  const ProgramResult result = Toldex({"poll", "--swap", "0140001"});
  EXPECT_EQ(result.exitCode, kExitUsage);
  EXPECT_EQ(SplitLines(result.err).at(0), "toldex: poll: --swap needs --station");
  EXPECT_EQ(SplitLines(Toldex({"poll", "--station", endpoint, "--base", "X", "0140001"}).err).at(0),
            "toldex: poll: --base takes D (decimal), H (hexadecimal) or L (long decimal), not 'X'");
}

// A bare endpoint with no N= serves every PLC the gates name. One simulated PLC answers for both 1
// and 5, and each request carries its PLC number as the unit id.
TEST(ToldexStation, AStationOnTheCommandLineServesWithoutAFile) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  std::filesystem::remove(plant.folder().path() / "TOLDEX01.INT");
  const std::string endpoint = plant.Endpoint(1);
  // Without N= it serves every PLC the gates name: one simulated PLC answers for 1 and 5.
  ProgramResult result = Toldex({"poll", "-v", "--station", endpoint, "0149001", "0549001"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  const std::vector<std::string> read = {"TYPE", "STATUS", "VALUE", "STATION"};
  EXPECT_EQ(Cells(result.out, "0149001", read), (std::vector<std::string>{"u16", "ok", "1", "1 (" + endpoint + ", unit 1)"}));
  EXPECT_EQ(Cells(result.out, "0549001", read), (std::vector<std::string>{"u16", "ok", "1", "5 (" + endpoint + ", unit 5)"}));
  // The unit id each station's requests carry, with -v.
  EXPECT_TRUE(Contains(result.err, "toldex: station 5 at " + endpoint + ", requests carry unit id 5\n")) << result.err;
  const auto err = SplitLines(result.err);
  ASSERT_GE(err.size(), 3u) << result.err;
  // With -v the first stderr line reports the file written for --station, and the file's station
  // lines follow, indented.
  EXPECT_TRUE(Contains(err[0], "toldex: --station: wrote ")) << result.err;
  EXPECT_TRUE(Contains(result.err, "\n    1 127.0.0.1 " + std::to_string(plant.Station(1).Port()) + "\n")) << result.err;
  EXPECT_TRUE(Contains(result.err, "\n    5 127.0.0.1 " + std::to_string(plant.Station(1).Port()) + "\n")) << result.err;

  // "7=endpoint,1" names PLC 7 at the endpoint with unit id 1. Gate 0740100 is register 99, and
  // the simulator records unit 1 as the last one it saw.
  result = Toldex({"write", "--station", "7=" + endpoint + ",1", "0740100", "4321"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(plant.Station(1).GetRegister(Area::kHoldingRegisters, 99), 4321);
  EXPECT_EQ(plant.Station(1).Counters().lastUnitId, 1);
  EXPECT_EQ(Cell(result.out, "0740100", "STATION"), "7 (" + endpoint + ", unit 1)") << result.out;

  // Parse succeeds with an address where no simulated PLC listens.
  result = Toldex({"parse", "--station", "127.0.0.9", "0940001"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;

  // Usage errors: port 0, an octet of 256, PLC 300, unit 256, and --station together with --dir.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"poll", "--station", "127.0.0.1:0", "0140001"},
                                              {"poll", "--station", "127.0.0.256", "0140001"},
                                              {"poll", "--station", "300=127.0.0.1", "0140001"},
                                              {"poll", "--station", "127.0.0.1,256", "0140001"},
                                              {"poll", "--station", "127.0.0.1", "--dir", ".", "0140001"}}) {
    result = Toldex(bad);
    EXPECT_EQ(result.exitCode, kExitUsage) << bad[2] << "\n" << result.err;
  }
}

// When output is not a terminal, --watch prints each round as a plain frame with a gate table and
// a station table, and ends with response times.
TEST(ToldexWatch, ALiveViewOfTheGatesAndTheStationsPrintedAsFramesWhenNotATerminal) {
  Plant plant;
  plant.Add(1);
  plant.Add(2);
  plant.Start("BACKUP_1 = 2\n");
  ProgramResult result = Toldex({"poll", "--watch", "--interval", "0.1", "--repeat", "2", "0149001", "$ST_ONLINE:01"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_TRUE(Contains(result.out, "toldex poll --watch: round 1 at ")) << result.out;
  EXPECT_TRUE(Contains(result.out, "toldex poll --watch: round 2 at ")) << result.out;
  EXPECT_TRUE(Contains(result.out, "\nSTATION  ADDRESS ")) << result.out;
  // The master answered twice; its backup, never asked, shows it.
  EXPECT_EQ(Cell(result.out, "1", "ADDRESS"), plant.Endpoint(1)) << result.out;
  // The frames, without the response times that end the run: a row of each
  // station in each frame.
  const std::string frames = result.out.substr(0, result.out.find("\nResponse times ("));
  size_t backupRows = 0;
  // Counts station table rows for the backup, one per frame. Two rounds give two rows.
  for (const std::string& line : SplitLines(frames)) backupRows += line.rfind("2 ", 0) == 0 ? 1 : 0;
  ASSERT_EQ(backupRows, 2u) << result.out;
  // Keeps only the text from the last frame header onwards, so the counters checked are the final
  // ones.
  const std::string lastFrame = frames.substr(frames.rfind("toldex poll --watch: round "));
  struct Column {
    const char* heading;
    std::string master;
    std::string backup;
  };
  const Column columns[] = {
      {"ADDRESS", plant.Endpoint(1), plant.Endpoint(2)},
      {"ONLINE", "1", "1"},
      {"NUMCOMMS", "2", "0"},
      {"NUMSUCCESS", "2", "0"},
      {"NUMFAILS", "0", "0"},
      {"ERRORS", "0", "0"},
      {"COMMFAILS", "0", "0"},
  };
  for (const Column& column : columns) {
    EXPECT_EQ(Cell(lastFrame, "1", column.heading), column.master) << column.heading << "\n" << lastFrame;
    EXPECT_EQ(Cell(lastFrame, "2", column.heading), column.backup) << column.heading << "\n" << lastFrame;
  }
  EXPECT_TRUE(Contains(Cell(lastFrame, "1", "LAST ANSWER"), " UTC")) << lastFrame;
  EXPECT_EQ(Cell(lastFrame, "2", "LAST ANSWER"), "never") << lastFrame;

  // --watch cannot be combined with --csv or --json.
  result = Toldex({"poll", "--watch", "--csv", "0149001"});
  EXPECT_EQ(result.exitCode, kExitUsage);
  EXPECT_EQ(SplitLines(result.err).at(0), "toldex: poll: --watch shows a table: not with --csv or --json");
}

// The sim subcommand serves two stations for 0.2 s and writes TOLDEX01.INT into ".", the temporary
// folder. The file lists station 1's address and the backup line.
TEST(ToldexSim, ServesStationsAndWritesTheirInitialisationFile) {
  TempWorkDir folder;
  ProgramResult result = Toldex({"sim", "--station", "1=127.0.0.1", "--station", "2=127.0.0.1", "--backup", "1=2",
                                 "--ini", ".", "--duration", "0.2"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_TRUE(Contains(result.out, "station 1 listening on 127.0.0.1:")) << result.out;
  EXPECT_TRUE(Contains(result.out, "\nready\n")) << result.out;
  EXPECT_TRUE(Contains(result.out, "wrote ./TOLDEX01.INT")) << result.out;
  std::ifstream file(folder.path() / "TOLDEX01.INT");
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_TRUE(Contains(content.str(), "\n1 127.0.0.1 ")) << content.str();
  EXPECT_TRUE(Contains(content.str(), "\nBACKUP_1 = 2\n")) << content.str();

  // --run starts toldex poll against the simulated station 7, and register 9000 answers with that
  // station's number.
  result = Toldex({"sim", "--station", "7=127.0.0.1", "--ini", ".", "--driver", "7", "--run", "toldex", "poll", "--driver",
                   "7", "0749001"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(Cell(result.out, "0749001", "VALUE"), "7") << result.out;

  // A station address the simulator cannot serve on ends with kExitUnavailable.
  result = Toldex({"sim", "--station", "1=10.0.0.1"});
  EXPECT_EQ(result.exitCode, kExitUnavailable) << result.out << result.err;
  result = Toldex({"sim", "--bogus"});
  EXPECT_EQ(result.exitCode, kExitUsage) << result.out << result.err;
  // Backup PLC numbers must lie between 1 and 64.
  result = Toldex({"sim", "--backup", "1=99"});
  EXPECT_EQ(result.exitCode, kExitUsage);
  EXPECT_EQ(SplitLines(result.err).at(0), "toldex: sim: --backup takes P=B with PLC numbers 1 to 64, not '1=99'");
}

// Runs the demo for 4 s. Output that is not a terminal has no escape sequences, holds at least two
// frames headed "TOLDEX demo" and ends with a summary that reports both switches.
TEST(ToldexDemo, RunsToItsEndWithTheFailoverSeen) {
  TempWorkDir folder;
  const ProgramResult result = Toldex({"demo", "--duration", "4"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  // Not a terminal: plain successive frames, then the summary.
  EXPECT_EQ(result.out.find("\x1b["), std::string::npos);
  int frames = 0;
  for (const std::string& line : SplitLines(result.out)) frames += line.rfind("TOLDEX demo", 0) == 0 ? 1 : 0;
  EXPECT_GE(frames, 2) << result.out;
  EXPECT_TRUE(Contains(result.out, "Failover to the backup: seen. Back to the master: seen.")) << result.out;
  EXPECT_TRUE(Contains(result.out, "PLC 1 is served by station 2 (backup).")) << result.out;
  // The events, told from the driver's state in the demo's own words.
  EXPECT_TRUE(Contains(result.out, "PLC 1 switched from its master to its backup")) << result.out;
  EXPECT_TRUE(Contains(result.out, "PLC 1 switched from its backup back to its master")) << result.out;
  EXPECT_TRUE(Contains(result.out, "station 1 connected again")) << result.out;
  EXPECT_TRUE(result.err.empty()) << result.err;
}

}  // namespace
}  // namespace toldex

#endif  // TOLDEX_HAVE_PLCSIM
