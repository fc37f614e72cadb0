// The command-line host must never report a wrong result silently: numbers as
// a person writes them, values checked against their gate before anything is
// sent, the station that really took a write, rounds that keep their spacing,
// Ctrl-C, files it must not overwrite, and causes said in words.
#include <gtest/gtest.h>

#if TOLDEX_HAVE_PLCSIM

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/scripted_peer.h"
#include "support/toldex_plant.h"

namespace toldex {
namespace {

using plcsim::Area;
using testing::Cell;
using testing::Cells;
using testing::Contains;
using testing::Plant;
using testing::ProgramResult;
using testing::LastCell;
using testing::Row;
using testing::RunningProgram;
using testing::SplitLines;
using testing::Toldex;

using namespace testing::exit_status;

// Each case writes the text through gate 0140050 and reads station 1's holding register 49. "0777"
// must store 777 and "09" must store 9, so a leading zero never switches to octal; only the "0x"
// prefix gives base 16, as in "0x10" storing 16.
TEST(ToldexNumbers, ALeadingZeroIsDecimalAndHexadecimalNeedsItsPrefix) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  struct Case {
    const char* text;
    uint16_t stored;
  };
  // "-0" is accepted and stores 0, so a minus sign on zero is not refused as a negative value for
  // an unsigned register.
  for (const Case& c : {Case{"010", 10}, Case{"0777", 777}, Case{"09", 9}, Case{"0x10", 16}, Case{"-0", 0}}) {
    const ProgramResult result = Toldex({"write", "0140050", c.text});
    EXPECT_EQ(result.exitCode, kExitOk) << c.text << "\n" << result.out << result.err;
    EXPECT_EQ(plant.Station(1).GetRegister(Area::kHoldingRegisters, 49), c.stored) << c.text;
  }
  // Ten values are expected, so "--count 010" must be read as decimal 10; read as octal it would
  // be 8 and the list would stop at 7.
  const ProgramResult result = Toldex({"poll", "--count", "010", "0140001"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(testing::BlockValues(result.out), "0 1 2 3 4 5 6 7 8 9") << result.out;
}

// std::memcpy copies the float's four bytes into an integer, giving its IEEE bit pattern without a
// pointer cast; for example, 1.0f gives 0x3F800000.
uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Every form of output must carry the shortest text that parses back to the same float: the table,
// CSV and JSON, and the write's read back. For example, 0.1f prints "0.1", not its longer decimal
// expansion, and 16777216.0f prints with no fraction.
TEST(ToldexFloats, EveryOutputShowsTheShortestTextThatReadsBackAsTheSameFloat) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  struct Case {
    float value;
    const char* text;
  };
  // Holding float pair at 1000, high word first.
  for (const Case& c : {Case{1234567.5f, "1234567.5"}, Case{16777216.0f, "16777216"}, Case{0.1f, "0.1"},
                        Case{-1.5e-30f, "-1.5e-30"}, Case{3.4028235e38f, "3.4028235e+38"}}) {
    plant.Station(1).SetPair(Area::kHoldingRegisters, 1000, FloatBits(c.value));
    ProgramResult result = Toldex({"poll", "0171001"});
    EXPECT_EQ(Cell(result.out, "0171001", "VALUE"), c.text) << result.out;
    result = Toldex({"poll", "--csv", "0171001"});
    // The value sits in a fixed place among the CSV fields, so the match also fails if the gate,
    // the type or the neighbouring fields shift.
    EXPECT_TRUE(Contains(result.out, ",0171001,float,0," + std::string(c.text) + ",1,")) << result.out;
    result = Toldex({"poll", "--json", "0171001"});
    EXPECT_TRUE(Contains(result.out, "\"value\":" + std::string(c.text) + ",")) << result.out;
    // Written and read back: the row shows the value as it stays, not rounded.
    plant.Station(1).SetPair(Area::kHoldingRegisters, 1000, 0);
    result = Toldex({"write", "0171001", c.text});
    ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
    EXPECT_EQ(Cell(result.out, "0171001", "READ BACK"), c.text) << result.out;
    // A bitwise comparison shows that the text the program parsed gives exactly the float of the
    // case, not just a nearby one.
    EXPECT_EQ(plant.Station(1).GetPair(Area::kHoldingRegisters, 1000), FloatBits(c.value)) << c.text;
  }
}

// The typed text may use forms that JSON forbids, such as a leading plus sign, leading zeros, a
// bare leading or trailing point, an exponent or hexadecimal. Both "written" and "readBack" must
// appear in JSON's own form, so "+2.5e1" comes out as 25 and "0x10" as 16.
TEST(ToldexJson, AWrittenValueIsANumberInJsonsOwnFormAndAnythingElseIsRefused) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  struct Case {
    const char* gate;
    const char* typed;
    const char* json;
  };
  for (const Case& c : {Case{"0140050", "+5", "5"}, Case{"0140050", "010", "10"}, Case{"0171001", ".5", "0.5"},
                        Case{"0171001", "5.", "5"}, Case{"0171001", "+2.5e1", "25"}, Case{"0140050", "0x10", "16"}}) {
    const ProgramResult result = Toldex({"write", "--json", c.gate, c.typed});
    ASSERT_EQ(result.exitCode, kExitOk) << c.typed << "\n" << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "\"written\":" + std::string(c.json) + ",")) << c.typed << "\n" << result.out;
    EXPECT_TRUE(Contains(result.out, "\"readBack\":" + std::string(c.json) + ",")) << c.typed << "\n" << result.out;
  }
  // A value with anything but a number in it never reaches the PLC.
  const uint64_t before = plant.Station(1).Counters().requestsReceived;
  // The refused texts are embedded newlines, leading or trailing blanks, a hexadecimal float, nan,
  // an exponent with no digits and a lone point. Each is tried on a float gate and on a register
  // gate, and must end with the usage status and nothing on stdout.
  for (const char* typed : {"5\n", "\n5", " 5", "5 ", "0x1p3", "nan", "1e", "."}) {
    for (const char* gate : {"0171001", "0140050"}) {
      const ProgramResult result = Toldex({"write", "--json", gate, typed});
      EXPECT_EQ(result.exitCode, kExitUsage) << gate << " '" << typed << "'\n" << result.out << result.err;
      EXPECT_TRUE(result.out.empty()) << result.out;
    }
  }
  // Station 1's received-request counter must not have moved, so every refusal happened before any
  // frame was sent.
  EXPECT_EQ(plant.Station(1).Counters().requestsReceived, before) << "a value that is no number reached the PLC";
}

// The refused texts are a doubled prefix, a prefix with no digits, a sign after the prefix and a
// blank after the prefix. Each must end with the usage status and send no request.
TEST(ToldexNumbers, ASecondHexadecimalPrefixAndAnOutOfRangeTimeAreRefused) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  const uint64_t before = plant.Station(1).Counters().requestsReceived;
  for (const char* typed : {"0x0x10", "-0x0x0", "0x", "0x-5", "0x 5"}) {
    const ProgramResult result = Toldex({"write", "0140050", typed});
    EXPECT_EQ(result.exitCode, kExitUsage) << typed << "\n" << result.out << result.err;
  }
  EXPECT_EQ(plant.Station(1).Counters().requestsReceived, before);
  // The same number parsing applies to option values: a doubled prefix in --count is a usage error
  // as well.
  ProgramResult result = Toldex({"poll", "--count", "0x0x2", "0140001"});
  EXPECT_EQ(result.exitCode, kExitUsage) << result.out << result.err;
  // "1e300" is a well-formed number, but it is far above the 604800 limit that the message states.
  // Both --stop and --start must refuse it with the same wording, naming the option.
  for (const char* option : {"--stop", "--start"}) {
    result = Toldex({"sim", "--station", "1=127.0.0.1", option, "1@1e300", "--run", "true"});
    EXPECT_EQ(result.exitCode, kExitUsage) << option << "\n" << result.out << result.err;
    EXPECT_EQ(SplitLines(result.err).at(0),
              "toldex: sim: " + std::string(option) + " takes N@SECONDS with SECONDS from 0 to 604800, not '1@1e300'")
        << result.err;
  }
}

// Each case gives the arguments after "write" and the first line expected on stderr. The limits
// follow the gate's type: 32768 is one above the i16 maximum, 2147483648 is one above the i32
// maximum, and -1 is below the u32 minimum. The same "2" is a digital value on some gates and a
// bit value when it is a second value.
TEST(ToldexValues, AValueTheGateWouldNotStoreAsGivenIsRefusedBeforeAnythingIsSent) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"0100001", "2"}, "'2' is no digital value (0, 1, on, off)"},
      {{"01400013", "2"}, "'2' is no digital value (0, 1, on, off)"},
      {{"$ST_ONLINE:01", "2"}, "'2' is no digital value (0, 1, on, off)"},
      {{"01L0001", "256"}, "'256' is no byte value (0 to 255)"},
      {{"01H0001", "-1"}, "'-1' is no byte value (0 to 255)"},
      {{"0171001", "1e40"}, "'1e40' is no float value (finite, at most 3.4028235e+38 either way)"},
      {{"0171001", "inf"}, "'inf' is no float value (finite, at most 3.4028235e+38 either way)"},
      {{"--type", "i16", "0140001", "32768"}, "'32768' is no i16 value (-32768 to 32767)"},
      {{"--type", "i32", "0182001", "2147483648"}, "'2147483648' is no i32 value (-2147483648 to 2147483647)"},
      {{"0182001", "-1"}, "'-1' is no u32 value (0 to 4294967295)"},
      {{"0100001", "1", "2"}, "'2' is no bit value (0 or 1)"},
  };
  // The counter is read once, before all the cases, so a single refused value that reaches the PLC
  // anywhere in the loop fails the check at the end.
  const uint64_t before = plant.Station(1).Counters().requestsReceived;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"write"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult result = Toldex(arguments);
    EXPECT_EQ(result.exitCode, kExitUsage) << c.message << "\n" << result.out << result.err;
    // Every refusal message starts with "toldex: write: "; at(0) also fails the test if stderr is
    // empty.
    EXPECT_EQ(SplitLines(result.err).at(0), "toldex: write: " + c.message);
  }
  EXPECT_EQ(plant.Station(1).Counters().requestsReceived, before) << "a refused value reached the PLC";
}

// The write is acknowledged, so STATUS is "ok", yet the value read back is 0, not the 1 written.
// The exit status must be kRefused so that a script notices the value did not stay.
TEST(ToldexValues, AReadBackThatDiffersIsSaidAndExitsOne) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  // The driver ignores a write of the switch gate: the value does not stay.
  ProgramResult result = Toldex({"write", "01BACKUP", "1"});
  EXPECT_EQ(result.exitCode, kExitRefused) << result.out;
  EXPECT_EQ(Cell(result.out, "01BACKUP", "STATUS"), "ok") << result.out;
  EXPECT_TRUE(Contains(result.out, "\n    read back 0, not the 1 written\n")) << result.out;
  result = Toldex({"write", "--json", "01BACKUP", "1"});
  EXPECT_EQ(result.exitCode, kExitRefused) << result.out;
  EXPECT_TRUE(Contains(result.out, "\"readBack\":0,\"readBackMatches\":false")) << result.out;
  // In JSON mode the mismatch is written on stderr as well, with the same wording as the table's
  // note.
  EXPECT_EQ(SplitLines(result.err).at(0), "toldex: read back 0, not the 1 written") << result.err;
  // What stays as written is a success, in whatever form it was given.
  result = Toldex({"write", "01L0101", "0x55"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out;
}

// "BACKUP_1 = 2" makes station 2 the backup of station 1. Station 1 is stopped before any write,
// so every write must land on station 2 and be reported as a failover.
TEST(ToldexFailover, AWriteNamesTheStationThatTookTheValueAndSaysItFailedOver) {
  Plant plant;
  plant.Add(1);
  plant.Add(2);
  plant.Start("BACKUP_1 = 2\n");
  plant.Station(1).Stop();
  for (const bool json : {false, true}) {
    // Register 49 of station 2 is reset on each pass, so finding 77 there proves that this pass's
    // write reached it, not the previous pass's.
    plant.Station(2).SetRegister(Area::kHoldingRegisters, 49, 0);
    std::vector<std::string> arguments = {"write", "0140050", "77"};
    // "--json" goes directly after "write", before the gate and the value.
    if (json) arguments.insert(arguments.begin() + 1, "--json");
    const ProgramResult result = Toldex(arguments);
    ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
    EXPECT_EQ(plant.Station(2).GetRegister(Area::kHoldingRegisters, 49), 77);
    if (json) {
      // The JSON names the station that took the value, its endpoint and unit, and
      // "failover":true, all in this order.
      EXPECT_TRUE(Contains(result.out, "\"station\":2,\"address\":\"" + plant.Endpoint(2) + "\",\"unit\":2,\"failover\":true"))
          << result.out;
    } else {
      // The table's STATION cell has the form "N (endpoint, unit N)", naming the station that
      // actually took the write.
      EXPECT_EQ(Cell(result.out, "0140050", "STATION"), "2 (" + plant.Endpoint(2) + ", unit 2)") << result.out;
      EXPECT_TRUE(Contains(result.out, "\n    failover: station 1 stopped answering, station 2 took the value\n"))
          << result.out;
    }
  }
}

// The station is silent until it has dropped one request. The waker thread then makes it answer
// again, so the read succeeds on its second attempt.
TEST(ToldexTiming, ARowSaysHowManyAttemptsTheReadTookAndHowLong) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  // The first attempt goes unanswered (a reply later than the time-out), the
  // second is answered.
  plcsim::Station& station = plant.Station(1);
  for (const bool json : {false, true}) {
    station.SetSilent(true);
    // This snapshot is taken before the program starts. The waker therefore waits for a drop from
    // this pass, not for one counted in the previous pass.
    const uint64_t dropped = station.Counters().requestsDropped;
    std::thread waker([&station, dropped] {
      // The 20000 ms limit ends the waker's wait even if no request is ever dropped, so the join
      // below cannot hang forever.
      station.WaitFor([dropped](const plcsim::StationCounters& counters) { return counters.requestsDropped > dropped; },
                      20000);
      station.SetSilent(false);
    });
    std::vector<std::string> arguments = {"poll", "0140010"};
    if (json) arguments.insert(arguments.begin() + 1, "--json");
    const ProgramResult result = Toldex(arguments);
    // The thread is joined only after the program has ended, whatever its outcome; a joinable
    // thread that is destroyed would terminate the test.
    waker.join();
    ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
    if (json) {
      EXPECT_TRUE(Contains(result.out, "\"attempts\":2,\"responseMs\":")) << result.out;
    } else {
      const std::string response = Cell(result.out, "0140010", "RESPONSE");
      EXPECT_TRUE(Contains(response, " ms, 2 attempts")) << result.out;
      // One unanswered attempt took the whole time-out (1000 ms, with a margin
      // for a coarse clock).
      EXPECT_GE(std::stod(response), 900.0) << result.out;
    }
  }
}

// Station 2 delays every reply by 300 ms. Three rounds of the three gates, 0.05 s apart, must end
// with a summary per gate and per station.
TEST(ToldexTiming, APollingRunEndsWithTheResponseTimesOfEachGateAndStationAndASuggestedTimeOut) {
  Plant plant;
  plant.Add(1);
  plant.Add(2);
  plant.Start();
  plant.Station(2).SetReplyDelay(300);
  // "$NUMCOMMS:01" is polled with the other gates so that the summary can be checked for leaving
  // it out.
  const ProgramResult result = Toldex({"poll", "--interval", "0.05", "--repeat", "3", "0140010", "0240010", "$NUMCOMMS:01"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  ASSERT_TRUE(Contains(result.out, "\nResponse times (")) << result.out;
  // The summary is cut from the output so that the Cell look-ups below cannot match the rows of
  // the rounds.
  const std::string summary = result.out.substr(result.out.find("\nResponse times ("));
  EXPECT_EQ(Cells(summary, "0140010", {"ROUNDS", "FAILURES"}), (std::vector<std::string>{"3", "0"})) << summary;
  // An empty cell gives -1 instead of passing "" to std::stod, which would throw. A missing cell
  // then fails the comparisons that follow.
  const auto slow = [&summary](const char* heading) {
    const std::string cell = Cell(summary, "0240010", heading);
    return cell.empty() ? -1.0 : std::stod(cell);
  };
  // The slow station's minimum is its delay; the time-out suggested leaves room above it.
  EXPECT_GE(slow("MIN MS"), 290.0) << summary;
  // The suggested time-out must be at least twice the slow station's delay.
  EXPECT_GE(slow("SUGGESTED TIME-OUT"), 600.0) << summary;
  EXPECT_LE(slow("MIN MS"), slow("MEDIAN")) << summary;
  EXPECT_LE(slow("MEDIAN"), slow("MAX")) << summary;
  // A gate whose value comes from memory sends no frame, so it must have no row in the summary at
  // all.
  EXPECT_EQ(Row(summary, "$NUMCOMMS:01").size(), 0u) << "a gate answered from memory has no response time\n" << summary;
  // Station rows are keyed by the station number and name the station's endpoint, without a unit.
  EXPECT_EQ(Cell(summary, "2", "STATION"), "2 (" + plant.Endpoint(2) + ")") << summary;
  // A single read has no summary.
  EXPECT_FALSE(Contains(Toldex({"poll", "0140010"}).out, "Response times")) << result.out;
}

// The elapsed seconds of each CSV line of a poll.
std::vector<double> RowTimes(const std::string& csv) {
  std::vector<double> times;
  for (const std::string& line : SplitLines(csv)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos || line.rfind("time,", 0) == 0) continue;
    times.push_back(std::stod(line.substr(comma + 1)));
  }
  return times;
}

// The first round waits through two dropped requests before the station answers again. The rounds
// missed meanwhile must be skipped, not run one after another to catch up.
TEST(ToldexInterval, ASlowRoundSkipsTheRoundsItMissedInsteadOfRunningThemInABurst) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  // The first round waits through two unanswered attempts (a second each),
  // then the station answers again: ten rounds of 0.2 s went by meanwhile.
  plcsim::Station& station = plant.Station(1);
  station.SetSilent(true);
  std::thread waker([&station] {
    station.WaitFor([](const plcsim::StationCounters& counters) { return counters.requestsDropped >= 2; }, 20000);
    station.SetSilent(false);
  });
  // The program polls for 3.5 s at 0.2 s intervals and writes CSV, so each data row carries its
  // elapsed time.
  const ProgramResult result = Toldex({"poll", "--interval", "0.2", "--duration", "3.5", "--csv", "0149001"});
  waker.join();
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  const std::vector<double> times = RowTimes(result.out);
  ASSERT_GE(times.size(), 3u) << result.out;
  // Rounds start at least an interval apart once the slow one is over; one
  // late round may follow it at once. Reads of a fast station take far less
  // than an interval, so no window of an interval holds three rows.
  for (size_t i = 2; i + 2 < times.size(); ++i) {
    EXPECT_GE(times[i + 2] - times[i], 0.2) << "rows " << i << " to " << i + 2 << " in a burst\n" << result.out;
  }
}

// Gate rows of a CSV poll.
size_t GateRows(const std::string& csv) { return RowTimes(csv).size(); }

TEST(ToldexInterrupt, TheFirstCtrlCStopsAfterTheCallInProgressTheSecondAtOnce) {
  // The skip happens before the plant is started, so nothing is set up when the signal cannot
  // reach the child program.
  if (!platform::InterruptReachesChildren()) {
    GTEST_SKIP() << "this test runs without a console: Ctrl-Break reaches only a program that shares one with it";
  }
  Plant plant;
  plant.Add(1);
  plant.Start();
  // Every read of a silent station takes four attempts of a second each.
  plcsim::Station& station = plant.Station(1);
  // Being silent makes each read run through all its attempts. A read is therefore still under way
  // when the interrupts arrive.
  station.SetSilent(true);
  struct Case {
    int interrupts;
    int exitCode;
    size_t rows;
  };
  // One interrupt lets the read in progress finish as a failure: one CSV row and exit status 2.
  // Two interrupts stop the program at once: no row and exit status 130.
  for (const Case& c : {Case{1, 2, 1}, Case{2, 130, 0}}) {
    const uint64_t dropped = station.Counters().requestsDropped;
    RunningProgram program({testing::BuiltProgram("toldex").string(), "poll", "--interval", "1", "--csv", "0140001",
                            "0140002", "0140003", "0140004"});
    ASSERT_TRUE(program.started());
    // The first read is under way once the station has its request.
    ASSERT_TRUE(station.WaitFor([&](const plcsim::StationCounters& counters) { return counters.requestsDropped > dropped; },
                                20000));
    for (int k = 0; k < c.interrupts; ++k) {
      // Apart, so that the program takes them as two.
      if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(program.Interrupt());
    }
    // Finish waits for the program to end and collects its exit status and both output streams.
    const ProgramResult result = program.Finish();
    EXPECT_EQ(result.exitCode, c.exitCode) << c.interrupts << "\n" << result.out << result.err;
    EXPECT_EQ(GateRows(result.out), c.rows) << c.interrupts << "\n" << result.out;
  }
}

// A one-shot poll of three gates is interrupted during the first read. Both the table and the CSV
// form must name the two gates that were never read.
TEST(ToldexInterrupt, ASingleReadCutShortNamesTheGatesItDidNotReadAndExits130) {
#if defined(_WIN32)
  GTEST_SKIP() << "Ctrl-Break reaches only a program that shares a console with the test";
#endif
  Plant plant;
  plant.Add(1);
  plant.Start();
  plcsim::Station& station = plant.Station(1);
  station.SetSilent(true);
  for (const bool csv : {false, true}) {
    const uint64_t dropped = station.Counters().requestsDropped;
    std::vector<std::string> arguments = {testing::BuiltProgram("toldex").string(), "poll", "0140001", "0140002", "0140003"};
    // "--csv" is inserted after "poll"; the program path comes first in these arguments.
    if (csv) arguments.insert(arguments.begin() + 2, "--csv");
    RunningProgram program(arguments);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(station.WaitFor([&](const plcsim::StationCounters& counters) { return counters.requestsDropped > dropped; },
                                20000));
    ASSERT_TRUE(program.Interrupt());
    const ProgramResult result = program.Finish();
    EXPECT_EQ(result.exitCode, 130) << result.out << result.err;
    // The stderr line lists the gates that were not read in the order in which they were given.
    EXPECT_TRUE(Contains(result.err, "toldex: interrupted: not read: 0140002 0140003\n")) << result.err;
    if (csv) {
      EXPECT_EQ(GateRows(result.out), 1u) << result.out;
    } else {
      // The gate whose read was cut off is reported as "comm failure". The gates after it are
      // reported as "not read", not as failures.
      EXPECT_EQ(Cell(result.out, "0140001", "STATUS"), "comm failure") << result.out;
      EXPECT_EQ(Cell(result.out, "0140002", "STATUS"), "not read") << result.out;
      EXPECT_EQ(Cell(result.out, "0140003", "STATUS"), "not read") << result.out;
    }
  }
}

// Four causes are expected: a silent station (time-out), a stopped station and a port with no
// listener (refusal), and a station number missing from the file. The expected texts carry the
// Windows Sockets error numbers on every platform that runs this test.
TEST(ToldexCauses, AFailureSaysItsCauseInWordsWithTheSocketsNumber) {
  Plant plant;
  plant.Add(1);
  plant.Add(2);
  plant.Start("3 127.0.0.1 1\n");  // port 1: nobody listens there
  plant.Station(1).SetSilent(true);
  plant.Station(2).Stop();
  struct Case {
    std::string gate;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"0140001", "no answer from " + plant.Endpoint(1) + " within 1000 ms (Windows Sockets error 10060)"},
      {"0240001", "connection refused by " + plant.Endpoint(2) + " (Windows Sockets error 10061) at connect; without a "
                  "connection every send fails with 10038"},
      {"0340001", "connection refused by 127.0.0.1:1 (Windows Sockets error 10061) at connect; without a connection "
                  "every send fails with 10038"},
      {"0440001", "station 4 is not configured"},
  };
  for (const Case& c : cases) {
    ProgramResult result = Toldex({"poll", c.gate});
    // Each of these communication failures ends with exit status 2.
    EXPECT_EQ(result.exitCode, 2) << result.out;
    EXPECT_TRUE(Contains(result.out, "comm failure")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\n    cause: " + c.cause + "\n")) << c.gate << "\n" << result.out;
    result = Toldex({"poll", "--json", c.gate});
    // In JSON the cause comes directly before the "log" array, so the match also checks the order
    // of the fields.
    EXPECT_TRUE(Contains(result.out, "\"cause\":\"" + c.cause + "\",\"log\":[{\"level\":")) << c.gate << "\n" << result.out;
  }
}

TEST(ToldexCauses, AnExceptionReplyIsNamedWithItsCodeAndAGatewaysSaysToCheckTheUnitId) {
  testing::TempWorkDir folder;
  testing::ScriptedPeer peer;
  // The ",7" after the port makes the driver send unit id 7, as the expected causes say.
  folder.WriteFile("TOLDEX01.INT", "BUS=M,D\n1 127.0.0.1 " + std::to_string(peer.port()) + ",7\n");
  struct Case {
    uint8_t code;
    std::string status;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {0x02, "exception 02h Illegal Data Address", "the PLC answered with exception 02h Illegal Data Address"},
      {0x0A, "exception 0Ah Gateway Path Unavailable",
       "the PLC answered with exception 0Ah Gateway Path Unavailable: a gateway could not reach the unit behind it "
       "(check the unit id, 7 was sent)"},
      {0x0B, "exception 0Bh Gateway Target Device Failed to Respond",
       "the PLC answered with exception 0Bh Gateway Target Device Failed to Respond: a gateway could not reach the unit "
       "behind it (check the unit id, 7 was sent)"},
  };
  for (const Case& c : cases) {
    // The code is copied into a local and captured by value, so the responder keeps its own byte
    // after the loop moves on to the next case.
    const uint8_t code = c.code;
    peer.SetResponder([code](const testing::Bytes& request) {
      return testing::PeerAction::Reply(testing::ExceptionReply(request, code));
    });
    ProgramResult result = Toldex({"poll", "0140001"});
    EXPECT_EQ(result.exitCode, kExitRefused) << result.out << result.err;
    EXPECT_EQ(Cell(result.out, "0140001", "STATUS"), c.status) << result.out;
    EXPECT_TRUE(Contains(result.out, "\n    cause: " + c.cause + "\n")) << result.out;
    result = Toldex({"poll", "--json", "0140001"});
    // The JSON gives the exception code in decimal, so 0x0A appears as "exception":10 and 0x0B as
    // 11.
    EXPECT_TRUE(Contains(result.out, "\"cause\":\"" + c.cause + "\",\"exception\":" + std::to_string(code) + ",")) << result.out;
    // A write that is answered with the same exception shows the same status and cause as the
    // read.
    result = Toldex({"write", "0140001", "5"});
    EXPECT_EQ(result.exitCode, kExitRefused) << result.out << result.err;
    EXPECT_EQ(Cell(result.out, "0140001", "STATUS"), c.status) << result.out;
    EXPECT_TRUE(Contains(result.out, "\n    cause: " + c.cause + "\n")) << result.out;
  }
}

TEST(ToldexCauses, WhenBothStationsOfAPairFailTheCauseNamesBoth) {
  Plant plant;
  plant.Add(1);
  plant.Add(2);
  plant.Start("BACKUP_1 = 2\n");
  plant.Station(1).Stop();
  plant.Station(2).Stop();
  const ProgramResult result = Toldex({"poll", "0140001"});
  EXPECT_EQ(result.exitCode, 2) << result.out;
  // The cause names the primary station's refusal first, then the backup's, which is marked "(its
  // backup)".
  EXPECT_TRUE(Contains(result.out, "connection refused by " + plant.Endpoint(1))) << result.out;
  EXPECT_TRUE(Contains(result.out, "(its backup): connection refused by " + plant.Endpoint(2) + " (Windows Sockets error "
                                   "10061) at connect\n"))
      << result.out;
}

TEST(ToldexScan, TheUnitIdsThatAnswerAreListedWithTheirAnswerAndALateReplyIsNotTakenForTheNext) {
  testing::ScriptedPeer peer;
  peer.SetResponder([](const testing::Bytes& request) {
    // Byte 6 of a Modbus TCP request is the unit identifier, so the peer's answer depends on the
    // unit id being asked.
    switch (request.at(6)) {
      case 7: return testing::PeerAction::Reply(testing::NormalReply(request));
      case 9: return testing::PeerAction::Reply(testing::ExceptionReply(request, 0x0B));
      // Later than the time-out: the reply comes while unit 12 is asked.
      case 11: return testing::PeerAction::Reply(testing::NormalReply(request), 600);
      case 12: return testing::PeerAction::Reply(testing::ExceptionReply(request, 0x02));
      default: return testing::PeerAction::Silence();
    }
  });
  const std::string endpoint = peer.ip() + ":" + std::to_string(peer.port());
  // The range 6-12 gives seven unit ids: 7, 9 and 12 answer, while 6, 8, 10 and 11 do not, which
  // matches the counts checked below.
  const ProgramResult result = Toldex({"scan", "--units", "6-12", "--timeout", "400ms", endpoint});
  ASSERT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(LastCell(result.out, "7"), "ok, register 0 holds " + std::to_string(testing::RegisterPattern(0))) << result.out;
  EXPECT_EQ(LastCell(result.out, "9"), "exception 0Bh Gateway Target Device Failed to Respond") << result.out;
  EXPECT_EQ(LastCell(result.out, "12"), "exception 02h Illegal Data Address") << result.out;
  // Unit 11 answered only after its time-out, so it must have no row.
  EXPECT_TRUE(Row(result.out, "11").empty()) << result.out;
  EXPECT_TRUE(Contains(result.out, "7 unit ids asked at " + endpoint + " in ")) << result.out;
  EXPECT_TRUE(Contains(result.out, ": 3 answered, 4 did not within 400 ms.\n")) << result.out;
  // Nobody there: said, and exit status 2.
  const ProgramResult none = Toldex({"scan", "127.0.0.1:1"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_TRUE(Contains(none.err, "toldex: cannot connect: connection refused by 127.0.0.1:1")) << none.err;
}

TEST(ToldexCauses, NoInitialisationFileIsSaidBeforeAnyResult) {
  testing::TempWorkDir folder;
  // The folder is read after TempWorkDir has been made, and its normalised form is what the
  // program's message must name.
  const std::string where = std::filesystem::current_path().lexically_normal().string();
  const ProgramResult result = Toldex({"poll", "0140001"});
  EXPECT_EQ(result.exitCode, 2) << result.out;
  // The same text appears twice: once on stderr before any result, and again inside the gate's
  // cause on stdout.
  const std::string missing = "no TOLDEX01.INT (nor TOLDEX1.INT, TOLDEX.INT) in " + where + ": the driver starts without stations";
  EXPECT_EQ(SplitLines(result.err).at(0), "toldex: " + missing) << result.err;
  EXPECT_TRUE(Contains(result.out, "\n    cause: station 1 is not configured: " + missing + "\n")) << result.out;
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ToldexSimFiles, AnExistingInitialisationFileIsKeptUnlessForced) {
  testing::TempWorkDir folder;
  folder.WriteFile("TOLDEX01.INT", "; mine\n5 127.0.0.5 1502\n");
  ProgramResult result = Toldex({"sim", "--station", "1=127.0.0.1", "--ini", ".", "--duration", "0.2"});
  EXPECT_EQ(result.exitCode, kExitUsage) << result.out << result.err;
  EXPECT_EQ(SplitLines(result.err).at(0),
            "toldex: sim: ./TOLDEX01.INT exists; --force overwrites it, or give --ini another folder");
  // The refused run must leave the file byte for byte as it was.
  EXPECT_EQ(FileText(folder.path() / "TOLDEX01.INT"), "; mine\n5 127.0.0.5 1502\n");
  result = Toldex({"sim", "--station", "1=127.0.0.1", "--ini", ".", "--force", "--duration", "0.2"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_TRUE(Contains(FileText(folder.path() / "TOLDEX01.INT"), "\n1 127.0.0.1 ")) << FileText(folder.path() / "TOLDEX01.INT");
  // A folder that does not exist yet is made.
  result = Toldex({"sim", "--station", "1=127.0.0.1", "--ini", "plant", "--duration", "0.2"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_TRUE(Contains(FileText(folder.path() / "plant" / "TOLDEX01.INT"), "\n1 127.0.0.1 "));
  // One number, two simulated PLCs: the file could name only one of them.
  result = Toldex({"sim", "--station", "1=127.0.0.1", "--station", "1=127.0.0.2", "--ini", "other", "--duration", "0.2"});
  EXPECT_EQ(result.exitCode, kExitUsage) << result.out << result.err;
  EXPECT_EQ(SplitLines(result.err).at(0), "toldex: sim: station 1 is given twice");
}

TEST(ToldexSimFiles, ALinkOfTheFilesNameIsNeverFollowed) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#endif
  testing::TempWorkDir folder;
  const std::filesystem::path file = folder.path() / "TOLDEX01.INT";
  const std::filesystem::path target = folder.path() / "elsewhere.txt";
  // A dangling link: the name exists, what it points to does not.
  std::filesystem::create_symlink(target, file);
  ProgramResult result = Toldex({"sim", "--station", "1=127.0.0.1", "--ini", ".", "--duration", "0.2"});
  EXPECT_EQ(result.exitCode, kExitUsage) << result.out << result.err;
  EXPECT_FALSE(std::filesystem::exists(target)) << "written through the link: " << FileText(target);
  // With --force the link is replaced by the file; what it pointed to stays as it was.
  {
    // The target is filled with text so that the check below can tell whether --force wrote
    // through the link or replaced it.
    std::ofstream out(target, std::ios::binary);
    out << "someone's file\n";
  }
  result = Toldex({"sim", "--station", "1=127.0.0.1", "--ini", ".", "--force", "--duration", "0.2"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(FileText(target), "someone's file\n");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_TRUE(Contains(FileText(file), "\n1 127.0.0.1 ")) << FileText(file);
  // The same with --run, which writes the file before the program starts.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(target, file);
  result = Toldex({"sim", "--station", "1=127.0.0.1", "--ini", ".", "--force", "--run", "true"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_EQ(FileText(target), "someone's file\n");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
}


// The trace lines of a run without their times ("trace   12.3 ms  ").
std::vector<std::string> TraceLines(const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(err)) {
    // Only lines that start with "trace " and contain " ms  " are kept, cut after that marker, so
    // the elapsed time of each line is never compared.
    const auto ms = line.find(" ms  ");
    if (line.rfind("trace ", 0) == 0 && ms != std::string::npos) lines.push_back(line.substr(ms + 5));
  }
  return lines;
}

TEST(ToldexTrace, EveryFrameTheDriverSentAndGotIsShownInHexadecimalAndDecoded) {
  Plant plant;
  plant.Add(1);
  plant.Start();
  // Registers 0 to 3 hold 123, 257, 258 and 259, which the trace shows as 00 7B and 01 01 to 01
  // 03.
  plant.Station(1).SetRegister(Area::kHoldingRegisters, 0, 123);
  for (uint16_t r = 1; r < 4; ++r) plant.Station(1).SetRegister(Area::kHoldingRegisters, r, static_cast<uint16_t>(0x100 + r));
  const std::string connected = "station 1 connected to " + plant.Endpoint(1);
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> trace;
  };
  // In these frames the transaction id counts up from 0 in each run. The length field counts the
  // bytes from the unit id onwards: 06 for a request, and 0B (eleven bytes) for a reply with eight
  // data bytes.
  const std::vector<Case> cases = {
      {{"poll", "--trace", "0140001"},
       {connected,
        "station 1 -> 00 00 00 00 00 06 01 03 00 00 00 01 | tid 0, unit 1, fc 03 read holding registers, address 0, count 1",
        "station 1 <- 00 00 00 00 00 05 01 03 02 00 7B | tid 0, unit 1, fc 03 read holding registers, values 123"}},
      {{"poll", "--trace", "--count", "4", "0140001"},
       {connected,
        "station 1 -> 00 00 00 00 00 06 01 03 00 00 00 04 | tid 0, unit 1, fc 03 read holding registers, address 0, count 4",
        "station 1 <- 00 00 00 00 00 0B 01 03 08 00 7B 01 01 01 02 01 03 | tid 0, unit 1, fc 03 read holding registers, "
        "values 123 257 258 259"}},
      // The write, then the read back.
      {{"write", "--trace", "0100002", "0"},
       {connected,
        "station 1 -> 00 00 00 00 00 06 01 05 00 01 00 00 | tid 0, unit 1, fc 05 write single coil, address 1, value OFF (00 00)",
        "station 1 <- 00 00 00 00 00 06 01 05 00 01 00 00 | tid 0, unit 1, fc 05 write single coil, address 1, value OFF (00 00)",
        "station 1 -> 00 01 00 00 00 06 01 01 00 01 00 01 | tid 1, unit 1, fc 01 read coils, address 1, count 1",
        "station 1 <- 00 01 00 00 00 04 01 01 01 00 | tid 1, unit 1, fc 01 read coils, bits 00000000"}},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Toldex(c.command);
    EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
    EXPECT_EQ(TraceLines(result.err), c.trace) << result.err;
  }
  // The coil must really be off on the station, not only in the decoded trace.
  EXPECT_FALSE(plant.Station(1).GetBit(Area::kCoils, 1));
  // The table is unchanged on stdout, the trace apart on stderr.
  const ProgramResult result = Toldex({"poll", "--trace", "--csv", "0140001"});
  EXPECT_TRUE(Contains(result.out, ",0140001,u16,0,123,1,")) << result.out;
  EXPECT_FALSE(Contains(result.out, "trace")) << result.out;
}

TEST(ToldexTrace, AnExceptionReplyAndAReplyInPiecesAreEachShownWhole) {
  testing::TempWorkDir folder;
  testing::ScriptedPeer peer;
  folder.WriteFile("TOLDEX01.INT", "BUS=M,D\n1 127.0.0.1 " + std::to_string(peer.port()) + ",7\n");
  peer.SetResponder([](const testing::Bytes& request) {
    const testing::Bytes reply = testing::ExceptionReply(request, 0x02);
    // The exception reply is sent in two pieces 50 ms apart, cut after its fourth byte, inside the
    // header.
    return testing::PeerAction::Split({testing::Bytes(reply.begin(), reply.begin() + 4), testing::Bytes(reply.begin() + 4, reply.end())}, 50);
  });
  const ProgramResult result = Toldex({"poll", "--trace", "0140001"});
  EXPECT_EQ(result.exitCode, kExitRefused) << result.out << result.err;
  // The reply appears as one whole line: length 03 counts the unit id, function code and exception
  // code, and fc 83 is 03 with the exception bit set.
  const std::vector<std::string> expected = {
      "station 1 connected to 127.0.0.1:" + std::to_string(peer.port()),
      "station 1 -> 00 00 00 00 00 06 07 03 00 00 00 01 | tid 0, unit 7, fc 03 read holding registers, address 0, count 1",
      "station 1 <- 00 00 00 00 00 03 07 83 02 | tid 0, unit 7, fc 83 exception 02h Illegal Data Address"};
  EXPECT_EQ(TraceLines(result.err), expected) << result.err;
}

}  // namespace
}  // namespace toldex

#endif  // TOLDEX_HAVE_PLCSIM
