// The command-line host as a program: its usage, help, exit statuses and the
// commands that need no PLC (info, parse, check-config, browse).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "support/driver_fixture.h"
#include "support/program_runner.h"
#include "support/toldex_output.h"

namespace toldex {
namespace {

using testing::BuiltProgram;
using testing::ProgramResult;
using testing::SplitLines;
using testing::TempWorkDir;
using testing::Contains;
using testing::LastCell;
using testing::Cell;
using testing::Row;
using testing::Toldex;

using namespace testing::exit_status;

TEST(ToldexUsage, WithoutACommandPrintsTheCommandsAndExits64) {
  // With no arguments the host prints its usage to stderr and returns the usage status.
  const ProgramResult result = Toldex({});
  EXPECT_EQ(result.exitCode, kExitUsage);
  EXPECT_TRUE(Contains(result.err, "Usage: toldex COMMAND")) << result.err;
  for (const char* command : {"poll", "write", "parse", "check-config", "info", "browse"}) {
    // Each command is looked for at the start of an indented line, "\n  poll ", so a command name
    // met inside another command's line does not count.
    EXPECT_TRUE(Contains(result.err, std::string("\n  ") + command + " ")) << command << "\n" << result.err;
  }
  EXPECT_TRUE(result.out.empty());
}

TEST(ToldexUsage, HelpGoesToStdoutAndExitsZero) {
  // All three spellings give the help on stdout with status 0, and that help also lists the exit
  // statuses, 64 among them.
  for (const char* word : {"--help", "-h", "help"}) {
    const ProgramResult result = Toldex({word});
    EXPECT_EQ(result.exitCode, kExitOk) << word;
    EXPECT_TRUE(Contains(result.out, "Commands:")) << word << "\n" << result.out;
    EXPECT_TRUE(Contains(result.out, "64 a bad command line")) << result.out;
  }
}

TEST(ToldexUsage, UnknownCommandIsAUsageError) {
  // "pol" is a prefix of "poll" and is still refused, since commands match whole words. The second
  // line points to the general help.
  const ProgramResult result = Toldex({"pol"});
  EXPECT_EQ(result.exitCode, kExitUsage);
  EXPECT_EQ(SplitLines(result.err).at(0), "toldex: unknown command 'pol'");
  EXPECT_EQ(SplitLines(result.err).at(1), "Try 'toldex --help'.");
}

TEST(ToldexUsage, VersionNamesTheProgram) {
  const ProgramResult result = Toldex({"--version"});
  EXPECT_EQ(result.exitCode, kExitOk);
  // rfind from position 0 only checks that stdout starts with "toldex ".
  EXPECT_EQ(result.out.rfind("toldex ", 0), 0u) << result.out;
}

TEST(ToldexUsage, EverySubcommandHasItsHelp) {
  // Every command the overview lists (demo and sim where the simulator is built).
  std::vector<std::string> commands;
  bool listing = false;
  // The command list is read from the help text itself, so a command listed there is checked
  // without changing this test.
  for (const std::string& line : SplitLines(Toldex({"--help"}).out)) {
    if (line == "Commands:") {
      listing = true;
    } else if (listing && line.rfind("  ", 0) == 0) {
      // An entry is a line indented by two blanks, and the command is the word from column 2 to
      // the next blank. For example, "  parse  ..." gives "parse".
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (listing) {
      // The first line without the indent ends the list, so later indented lines are not taken as
      // commands.
      break;
    }
  }
  // The list must hold at least the six commands the usage test names.
  ASSERT_GE(commands.size(), 6u);
  for (const std::string& command : commands) {
    const ProgramResult result = Toldex({command, "--help"});
    EXPECT_EQ(result.exitCode, kExitOk) << command << "\n" << result.err;
    EXPECT_TRUE(Contains(result.out, "Usage: toldex " + command)) << command << "\n" << result.out;
    EXPECT_TRUE(result.err.empty()) << command << "\n" << result.err;
  }
}

TEST(ToldexUsage, BadArgumentsAreNamedAndExit64) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each case gives the exact first stderr line. The ranges quoted, such as seconds 0.01 to
  // 604800, counts 1 to 2000, PLC 1 to 64, driver 0 to 99 and blocks 1 to 100000, are the limits
  // the host enforces on its options.
  const std::vector<Case> cases = {
      {{"poll", "--bogus", "0140001"}, "toldex: poll: unknown option --bogus"},
      {{"poll"}, "toldex: poll: name at least one gate address"},
      {{"poll", "--interval", "fast", "0140001"}, "toldex: poll: --interval takes seconds from 0.01 to 604800, not 'fast'"},
      {{"poll", "--interval"}, "toldex: poll: --interval needs a value (SECONDS)"},
      {{"poll", "--repeat", "3", "0140001"}, "toldex: poll: --repeat and --duration need --interval"},
      {{"poll", "--count", "0", "0140001"}, "toldex: poll: --count takes a whole number from 1 to 2000, not '0'"},
      {{"poll", "--type", "double", "0140001"}, "toldex: poll: unknown gate type 'double'"},
      {{"poll", "--switch", "65=1", "0140001"}, "toldex: poll: --switch takes PLC=0|1[@SECONDS] with PLC 1 to 64, not '65=1'"},
      {{"poll", "--switch", "1=1@2", "0140001"}, "toldex: poll: a switch at a later time needs --interval"},
      {{"poll", "--dir", "/no/such/folder", "0140001"}, "toldex: poll: --dir /no/such/folder is not a folder"},
      {{"poll", "--driver", "100", "0140001"}, "toldex: poll: --driver takes a whole number from 0 to 99, not '100'"},
      {{"poll", "--csv", "--json", "0140001"}, "toldex: poll: --csv and --json exclude each other"},
      {{"parse", "--json", "--csv", "0140001"}, "toldex: parse: --csv and --json exclude each other"},
      {{"write", "0140001"}, "toldex: write: name a gate and the value to write"},
      {{"parse"}, "toldex: parse: name at least one gate address"},
      {{"parse", "--block", "x", "0140001"}, "toldex: parse: --block takes a whole number from 1 to 100000, not 'x'"},
      {{"check-config", "a", "b"}, "toldex: check-config: name at most one file"},
      {{"check-config", "/no/such/file.int"}, "toldex: check-config: no such file: /no/such/file.int"},
      {{"info", "extra"}, "toldex: info: info takes no arguments"},
      {{"browse", "extra"}, "toldex: browse: browse takes no arguments"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Toldex(c.arguments);
    // Every refusal exits with the usage status. The second line names that subcommand's help,
    // built from the first argument, and stdout stays empty.
    EXPECT_EQ(result.exitCode, kExitUsage) << c.message;
    const auto lines = SplitLines(result.err);
    ASSERT_GE(lines.size(), 2u) << c.message << "\n" << result.err;
    EXPECT_EQ(lines[0], c.message);
    EXPECT_EQ(lines[1], "Try 'toldex " + c.arguments[0] + " --help'.");
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

TEST(ToldexUsage, ATimeOutBelowTheDriversStartFloorIsSaidNotIgnored) {
  TempWorkDir folder;
  // The file sets Modbus with a decimal base. "$NUMCOMMS:01" is a diagnostic gate answered from
  // memory, so poll succeeds with no PLC listening.
  folder.WriteFile("TOLDEX01.INT", "BUS=M,D\n");
  const ProgramResult result = Toldex({"poll", "--timeout", "300", "$NUMCOMMS:01"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  // A 300 ms time-out under the 1000 ms start floor is used, not refused: the status is OK, and
  // the first stderr line says the start connections wait 1000 ms.
  EXPECT_EQ(SplitLines(result.err).at(0),
            "toldex: the driver takes no time-out below 1000 ms at start: the stations connected at start wait 1000 ms, "
            "300 ms applies to the connections made later")
      << result.err;
  // At exactly the floor, 1000 ms, nothing is said.
  EXPECT_TRUE(Toldex({"poll", "--timeout", "1000", "$NUMCOMMS:01"}).err.empty());
}

TEST(ToldexUsage, ATimeOutTakesAUnitAndABareNumberBelowTenIsRefused) {
  TempWorkDir folder;
  folder.WriteFile("TOLDEX01.INT", "BUS=M,D\n");
  // The same 300 ms however it is written; 2 s is above the start floor.
  for (const char* time : {"300", "300ms", "0.3s"}) {
    // -t is taken as --timeout, and each spelling must give the same 300 ms note.
    const ProgramResult result = Toldex({"poll", "-t", time, "$NUMCOMMS:01"});
    EXPECT_EQ(result.exitCode, kExitOk) << time << "\n" << result.err;
    EXPECT_TRUE(Contains(result.err, "300 ms applies to the connections made later")) << time << "\n" << result.err;
  }
  EXPECT_TRUE(Toldex({"poll", "-t", "2s", "$NUMCOMMS:01"}).err.empty());
  struct Case {
    const char* time;
    std::string message;
  };
  // A bare "4" is refused because a bare number under 10 could mean seconds or milliseconds, and
  // the message shows how to write either. "700s" is above 600 s, and "fast" is no time at all.
  const std::vector<Case> cases = {
      {"4", "toldex: poll: --timeout takes a time from 1 ms to 600 s (500ms, 2s, or milliseconds from 10 on), not '4': "
            "a bare number is milliseconds; for 4 seconds write 4s, for 4 milliseconds 4ms"},
      {"700s", "toldex: poll: --timeout takes a time from 1 ms to 600 s (500ms, 2s, or milliseconds from 10 on), not '700s'"},
      {"fast", "toldex: poll: --timeout takes a time from 1 ms to 600 s (500ms, 2s, or milliseconds from 10 on), not 'fast'"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Toldex({"poll", "-t", c.time, "$NUMCOMMS:01"});
    EXPECT_EQ(result.exitCode, kExitUsage) << c.time;
    EXPECT_EQ(SplitLines(result.err).at(0), c.message);
  }
}

TEST(ToldexUsage, DashNIsANumberOfElementsWhereverItIsTaken) {
  TempWorkDir folder;
  // parse -n N and poll -n N: a block of N elements; write takes no -n.
  ProgramResult result = Toldex({"parse", "-n", "3", "0140001"});
  EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
  EXPECT_TRUE(Contains(result.out, "fc 3, start 0, qty 3")) << result.out;
  // write has no -n, so "-n" is an unknown option there, and "0140001" is never taken as its
  // value.
  result = Toldex({"write", "-n", "0140001", "5"});
  EXPECT_EQ(result.exitCode, kExitUsage) << result.out << result.err;
  EXPECT_EQ(SplitLines(result.err).at(0), "toldex: write: unknown option -n");
}

TEST(ToldexInfo, ShowsWhatTheLibraryAnswers) {
  const ProgramResult result = Toldex({"info"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.err;
  const auto lines = SplitLines(result.out);
  // info prints six lines. The library line differs by platform, .so or .DLL, and the instance
  // size line is checked by its label only.
  ASSERT_EQ(lines.size(), 6u) << result.out;
  EXPECT_TRUE(Contains(lines[0], "Library") && (Contains(lines[0], "libtoldexdr.so") || Contains(lines[0], "TOLDEXDR.DLL")))
      << lines[0];
  EXPECT_EQ(lines[1], "Driver name    Modicon Modbus TCP/IP");
  EXPECT_EQ(lines[2], "Banner         ModBus/J-BUS 32 Bit TCP/IP driver Installed.");
  EXPECT_EQ(lines[3].rfind("Instance size  ", 0), 0u);
  EXPECT_EQ(lines[4], "Info values    80, type 3, flags 1/0, bits 0x00880022");
}

TEST(ToldexInfo, JsonCarriesTheSameFields) {
  // --json puts the whole answer on one line, with infoBits as a hexadecimal string and status 0.
  const ProgramResult result = Toldex({"info", "--json"});
  ASSERT_EQ(result.exitCode, kExitOk) << result.err;
  EXPECT_TRUE(Contains(result.out, "\"driverName\":\"Modicon Modbus TCP/IP\"")) << result.out;
  EXPECT_TRUE(Contains(result.out, "\"driverBanner\":\"ModBus/J-BUS 32 Bit TCP/IP driver Installed.\"")) << result.out;
  EXPECT_TRUE(Contains(result.out, "\"infoBits\":\"0x00880022\"")) << result.out;
  EXPECT_TRUE(Contains(result.out, "\"status\":0")) << result.out;
  EXPECT_EQ(SplitLines(result.out).size(), 1u);
}

TEST(ToldexInfo, AMissingLibraryExits69WithTheReason) {
  TempWorkDir folder;
  // A library path in an empty folder cannot be loaded: the status is unavailable, and the message
  // names the file.
  const ProgramResult result = Toldex({"info", "--library", (folder.path() / "missing.so").string()});
  EXPECT_EQ(result.exitCode, kExitUnavailable);
  EXPECT_TRUE(Contains(result.err, "toldex: cannot load the driver library")) << result.err;
  EXPECT_TRUE(Contains(result.err, "missing.so")) << result.err;
}

TEST(ToldexInfo, ALibraryWithoutVpiMainIsRefused) {
  // The host library stand-in is a loadable library without the entry point.
#if defined(_WIN32)
  const auto other = BuiltProgram("QIRPRO").replace_extension(".dll");
#else
  // Outside Windows the library comes from the build's binary folder, given by TOLDEX_BIN_DIR.
  const auto other = std::filesystem::path(TOLDEX_BIN_DIR) / "libqirpro.so";
#endif
  // A library that loads but lacks the VpiMain export is refused with the same status as one that
  // cannot be loaded.
  const ProgramResult result = Toldex({"info", "--library", other.string()});
  EXPECT_EQ(result.exitCode, kExitUnavailable);
  EXPECT_TRUE(Contains(result.err, "has no export named VpiMain")) << result.err;
}

TEST(ToldexBrowse, WithoutATerminalThereIsNoAddress) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the dialog is a window; its tests drive it in a virtual display";
#endif
  TempWorkDir folder;
  // The program runs with its stdout and stderr captured, and the browse dialog answers status 53.
  // The host then exits with the refused status and prints no address.
  const ProgramResult result = Toldex({"browse"});
  EXPECT_EQ(result.exitCode, kExitRefused) << result.out << result.err;
  EXPECT_TRUE(Contains(result.err, "toldex: no address: the dialog was cancelled or is not available (status 53)"))
      << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
}


TEST(ToldexParse, ShowsTheParsedAddressOfEveryKind) {
  TempWorkDir folder;  // no initialisation file: Modbus, decimal base
  struct Case {
    std::string gate;
    std::vector<std::string> cells;  // TYPE RESULT KIND PLC MEMORY REGISTER BIT WIDTH REQUEST REFERENCE
  };
  // "0140010" is PLC 01, memory type 4 and register 0010. Modbus counts from 1, so the register
  // from 0 is 9 and the read is function code 3 from 9. Float and 32-bit types take two registers,
  // so "0151001" shows register 500, start 1000 and quantity 2. An eighth digit is a bit number,
  // as in "01400013" with bit 3. Switches and "$" diagnostics come from memory, with no request.
  const std::vector<Case> cases = {
      {"0140010", {"u16", "accepted", "gate", "1", "4 holding register", "9", "-", "16", "fc 3, start 9, qty 1", "40010 (4x00010)"}},
      {"0130001", {"u16", "accepted", "gate", "1", "3 input register", "0", "-", "16", "fc 4, start 0, qty 1", "30001 (3x00001)"}},
      {"0100001", {"digital", "accepted", "gate", "1", "0 coil", "0", "-", "1", "fc 1, start 0, qty 1", "00001 (0x00001)"}},
      {"0110003", {"digital", "accepted", "gate", "1", "1 discrete input", "2", "-", "1", "fc 2, start 2, qty 1", "10003 (1x00003)"}},
      {"0170001", {"float", "accepted", "gate", "1", "7 holding float", "0", "-", "32", "fc 3, start 0, qty 2", "40001 (4x00001)"}},
      {"0151001", {"float", "accepted", "gate", "1", "5 input float", "500", "-", "32", "fc 4, start 1000, qty 2", "31001 (3x01001)"}},
      {"0182001", {"u32", "accepted", "gate", "1", "8 holding 32-bit integer", "1000", "-", "32", "fc 3, start 2000, qty 2", "42001 (4x02001)"}},
      {"01400013", {"digital", "accepted", "gate", "1", "4 holding register", "0", "3", "16", "fc 3, start 0, qty 1", "40001 (4x00001)"}},
      {"01H00017", {"digital", "accepted", "gate", "1", "516 holding high byte", "0", "7", "1", "fc 3, start 0, qty 1", "40001 (4x00001)"}},
      {"01L0001", {"u16", "accepted", "gate", "1", "260 holding low byte", "0", "-", "16", "fc 3, start 0, qty 1", "40001 (4x00001)"}},
      {"07BACKUP", {"digital", "accepted", "switch", "7", "-", "-", "-", "-", "none (from memory)", "-"}},
      {"0340002_SCRUT", {"u16", "accepted", "_SCRUT", "3", "4 holding register", "1", "-", "16", "fc 3, start 1, qty 1", "40002 (4x00002)"}},
      {"$NUMCOMMS:07", {"u32", "accepted", "diagnostic", "7", "1000 NUMCOMMS counter", "-", "-", "-", "none (from memory)", "-"}},
      {"$ST_ONLINE:12", {"digital", "accepted", "diagnostic", "12", "1003 ST_ONLINE flag", "-", "-", "-", "none (from memory)", "-"}},
  };
  // All the gates go into one call, so every row must be found in a single output.
  std::vector<std::string> arguments = {"parse"};
  for (const Case& c : cases) arguments.push_back(c.gate);
  const ProgramResult result = Toldex(arguments);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // With no file, the first line reports the defaults: Modbus, decimal base, LONGADDR NO.
  EXPECT_EQ(SplitLines(result.out).at(0),
            "Configuration: Modbus, Decimal base, LONGADDR NO, parity checking YES (no initialisation file: defaults)");
  for (const Case& c : cases) {
    std::vector<std::string> expected = {c.gate};
    expected.insert(expected.end(), c.cells.begin(), c.cells.end());
    // Row gives the cells of the row that begins with the gate, which is why the expected vector
    // starts with the gate itself.
    EXPECT_EQ(Row(result.out, c.gate), expected) << c.gate << "\n" << result.out;
  }
}

TEST(ToldexParse, ARefusedAddressShowsTheDriversLinesAndExitsOne) {
  TempWorkDir folder;
  // One refused address does not stop the rest: "0140001" is still accepted, while the run as a
  // whole exits 1.
  const ProgramResult result = Toldex({"parse", "0140001", "0140000", "0170002", "6530001"});
  EXPECT_EQ(result.exitCode, 1);
  const std::string& out = result.out;
  EXPECT_EQ(Row(out, "0140000"), (std::vector<std::string>{"0140000", "u16", "refused"}));
  // Each driver line is indented four blanks under the refused row, with its level in brackets.
  // The "what to change" sentence follows the driver line it explains.
  EXPECT_NE(out.find("refused\n"
                     "    [8] TOLDEX: Parse() illegal addr. 0 for Modbus, '0140000 '\n"
                     "    what to change: Modbus numbering counts from 1: add 1 to the address, or number from 0 with "
                     "J-BUS (BUS=J,D)\n"
                     "    [8] TOLDEX: SingleAddressParser() exited #1, 1\n"),
            std::string::npos)
      << out;
  // "0170002" is a float at an even address, which Modbus refuses, and "6530001" names PLC 65,
  // beyond 64.
  EXPECT_NE(out.find("    [32] TOLDEX: Parse() 32 bit gates must have ODD address for MODBUS\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    [32] TolDEX : SingleAddressParser tag address 6530001 contains illegal Plc address 65, "
                     "valids are 1->64\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Cell(out, "0140001", "RESULT"), "accepted");
}

TEST(ToldexParse, TheDriversWordsAreKeptWithAPlainSentenceOfWhatToChange) {
  TempWorkDir folder;
  folder.WriteFile("TOLDEX01.INT", "1 127.0.0.1 1\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string driverLine;
    std::string plain;
  };
  // In "01x0001" the driver reports #2, counting from 0, and the sentence calls it character 3.
  // "01400" has 5 characters where bases D and H need 7.
  const std::vector<Case> cases = {
      {{"parse", "01400"}, "[8] TOLDEX: Parse() Wrong size of gas, '01400'",
       "the gate address has the wrong length: 7 characters (8 with a bit) in bases D and H"},
      {{"parse", "01x0001"}, "[8] TOLDEX: Parse() illegal char #2, x in '01x0001 '",
       "character 3 of the address (the driver counts from 0), 'x', is not allowed there"},
      {{"parse", "0140000"}, "[8] TOLDEX: Parse() illegal addr. 0 for Modbus, '0140000 '",
       "Modbus numbering counts from 1: add 1 to the address"},
      {{"write", "0130001", "5"}, "[8] TOLDEX: SingleWrite() not allowed for types 1,3,5 and 6",
       "memory types 1 (discrete input), 3 (input register), 5 (input float) and 6 (input 32-bit integer) are the "
       "PLC's inputs and cannot be written"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Toldex(c.arguments);
    // Both the parse refusals and the refused write of input register "0130001" exit with the
    // refused status.
    EXPECT_EQ(result.exitCode, kExitRefused) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "\n    " + c.driverLine + "\n    what to change: " + c.plain)) << result.out;
  }
}

TEST(ToldexAddress, AReferenceBecomesTheGateAddressAndBackInTheFilesNumbering) {
  TempWorkDir folder;
  struct Case {
    std::vector<std::string> arguments;
    std::string given;
    std::vector<std::string> cells;  // REFERENCE MEMORY FROM-0 GATE
  };
  // The cells read REFERENCE, MEMORY, FROM-0, GATE. "40010", the six-digit "400010" and the gate
  // "0140010" all name holding register 9 from 0. --plc 3 only changes the gate's first two
  // digits, giving "0340010".
  const std::vector<Case> cases = {
      {{"40010"}, "40010", {"40010 (4x00010)", "holding register", "9", "0140010"}},
      {{"400010"}, "400010", {"40010 (4x00010)", "holding register", "9", "0140010"}},
      {{"--plc", "3", "4x10"}, "4x10", {"40010 (4x00010)", "holding register", "9", "0340010"}},
      {{"00001"}, "00001", {"00001 (0x00001)", "coil", "0", "0100001"}},
      {{"0140010"}, "0140010", {"40010 (4x00010)", "holding register", "9", "0140010"}},
      {{"0151001"}, "0151001", {"31001 (3x01001)", "input float", "1000", "0151001"}},
      // J-BUS counts from 0; in the hexadecimal base the digits are hexadecimal.
      {{"--line", "BUS=J,D", "40010"}, "40010", {"40010 (4x00010)", "holding register", "9", "0140009"}},
      {{"--line", "BUS=M,H", "40017"}, "40017", {"40017 (4x00017)", "holding register", "16", "0140011"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"address"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult result = Toldex(arguments);
    EXPECT_EQ(result.exitCode, kExitOk) << result.out << result.err;
    std::vector<std::string> expected = {c.given};
    expected.insert(expected.end(), c.cells.begin(), c.cells.end());
    EXPECT_EQ(Row(result.out, c.given), expected) << result.out;
  }
  // A reference beyond the base's digits has no gate address there.
  const ProgramResult result = Toldex({"address", "410000"});
  EXPECT_EQ(result.exitCode, kExitRefused) << result.out;
  EXPECT_EQ(LastCell(result.out, "410000"), "none in this base") << result.out;
}

TEST(ToldexParse, TypeBlockAndExtraLinesChangeWhatIsAsked) {
  TempWorkDir folder;
  // A holding register taken as a float is refused by the driver's type check.
  ProgramResult result = Toldex({"parse", "--type", "float", "0140001"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("[32] TOLDEX: SingleParse() gate type should be 16-bit INTEGER"), std::string::npos) << result.out;
  // Blocks go through BlockAddressParser, with its limits.
  result = Toldex({"parse", "--block", "125", "0140001"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(Cell(result.out, "0140001", "READ REQUEST"), "fc 3, start 0, qty 125");
  result = Toldex({"parse", "--block", "126", "0140001"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("[32] TOLDEX: BlockParse(): Block length is too long"), std::string::npos) << result.out;
  // An extra initialisation-file line: hexadecimal base and J-BUS numbering.
  result = Toldex({"parse", "--line", "BUS=J,H", "1A3FFFF"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(SplitLines(result.out).at(0),
            "Configuration: J-Bus, Hexadecimal base, LONGADDR NO, parity checking YES (TOLDEX01.INT)");
  EXPECT_EQ(Cell(result.out, "1A3FFFF", "PLC/STATION"), "26");
  EXPECT_EQ(Cell(result.out, "1A3FFFF", "REGISTER"), "65535");
}

TEST(ToldexParse, TheFilesBaseAppliesAndTheFileIsNamed) {
  TempWorkDir folder;
  // BUS=M,L gives eight-character gates with a five-digit register, so "01312345" is register
  // 12345, or 12344 from 0.
  folder.WriteFile("TOLDEX01.INT", "BUS=M,L\nLONGADDR = YES\n");
  const ProgramResult result = Toldex({"parse", "01312345", "01800011"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(SplitLines(result.out).at(0),
            "Configuration: Modbus, Long Decimal base, LONGADDR YES, parity checking YES (TOLDEX01.INT)");
  EXPECT_EQ(Cell(result.out, "01312345", "REGISTER"), "12344");
  // Long word addressing: the address of a 32-bit gate is sent as it is
  // (Modbus address 11 is wire address 10), two registers per value.
  EXPECT_EQ(Cell(result.out, "01800011", "READ REQUEST"), "fc 3, start 10, qty 2");
}

TEST(ToldexParse, JsonAndCsvCarryTheFieldsAndTheLines) {
  TempWorkDir folder;
  // --json writes one object per gate per line. An accepted gate carries every field, with
  // bitNumber -1 when there is no bit and an empty log. A refused gate carries only its status,
  // accepted false and the log.
  ProgramResult result = Toldex({"parse", "--json", "0140010", "0140000"});
  EXPECT_EQ(result.exitCode, 1);
  const auto lines = SplitLines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0],
            "{\"gate\":\"0140010\",\"type\":\"u16\",\"gateType\":0,\"status\":0,\"accepted\":true,\"kind\":\"gate\","
            "\"number\":1,\"plcNumber\":1,\"memoryType\":4,\"memory\":\"holding register\",\"registerAddress\":9,"
            "\"bitNumber\":-1,\"bitWidth\":16,\"readRequest\":{\"functionCode\":3,\"start\":9,\"quantity\":1},\"reference\":\"40010\",\"log\":[]}");
  EXPECT_EQ(lines[1],
            "{\"gate\":\"0140000\",\"type\":\"u16\",\"gateType\":0,\"status\":1,\"accepted\":false,\"log\":["
            "{\"level\":8,\"text\":\"TOLDEX: Parse() illegal addr. 0 for Modbus, '0140000 '\"},"
            "{\"level\":8,\"text\":\"TOLDEX: SingleAddressParser() exited #1, 1\"}]}");
  // CSV starts with a header line. A refused row leaves the address fields empty and joins the
  // driver's lines with " | " in one quoted cell.
  result = Toldex({"parse", "--csv", "0170001", "0140000"});
  const auto csv = SplitLines(result.out);
  ASSERT_EQ(csv.size(), 3u) << result.out;
  EXPECT_EQ(csv[0], "gate,type,status,kind,plcNumber,memoryType,registerAddress,bitNumber,bitWidth,functionCode,start,quantity,log");
  EXPECT_EQ(csv[1], "0170001,float,0,gate,1,7,0,-1,32,3,0,2,");
  EXPECT_EQ(csv[2],
            "0140000,u16,1,,,,,,,,,,\"[8] TOLDEX: Parse() illegal addr. 0 for Modbus, '0140000 ' | [8] TOLDEX: "
            "SingleAddressParser() exited #1, 1\"");
}

TEST(ToldexCheckConfig, ShowsTheConfigurationEveryMessageAndTheSkippedLines) {
  TempWorkDir folder;
  folder.WriteFile("TOLDEX01.INT",
                   "[stations]\n"
                   "BUS=M,H\n"
                   "FLOATSWAP = YE\n"
                   "BUS = J,D\n"
                   "1 127.0.0.10\n"
                   "2 127.0.0.11 503,7\n"
                   "300 127.0.0.1\n"
                   "BACKUP_1 = 2\n"
                   "BACKUP_3 5\n");
  const ProgramResult result = Toldex({"check-config"});
  // Lines marked "!" need attention, four here; the [32] station line without "!" is not counted,
  // and any such line makes the exit status 1.
  EXPECT_EQ(result.exitCode, 1) << result.out;
  const std::string& out = result.out;
  for (const char* expected : {
           "Protocol                  Modbus\n",
           "Address base              Hexadecimal\n",
           "FLOATSWAP                 NO   (word swap of float gates)\n",
           "STATION  IP          PORT  UNIT ID\n"
           "1        127.0.0.10  502   (station number)\n"
           "2        127.0.0.11  503   7\n",
           "PLC  BACKUP\n1    2\n",
           "Messages of the driver (4 that need attention):\n",
           "  ! [32] TOLDEX: Illegal format of Int File:\n",
           "  ! [32] TOLDEX: Check for FLOATSWAP = in your int file. Assuming NO swap\n",
           "  ! [32] TOLDEX: InitFile: station number too big, line: 7\n",
           "  ! [32] TOLDEX: Illegal line in init file : BACKUP_3 5\n",
           "    [32] \tStation: 2   IP: 127.0.0.11 ,port = 503, force_address = 7\n",
           "Lines the driver skips without a message:\n  line 1: [stations]\n  line 4: BUS = J,D\n",
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << "missing:\n" << expected << "\nin:\n" << out;
  }
}

TEST(ToldexCheckConfig, AGoodFileExitsZeroAndAFileArgumentIsReadUnderTheDriversName) {
  TempWorkDir folder;
  // A backup line may come before the station it names, as BACKUP_5 = 6 does here. With nothing to
  // flag, the exit is 0 and no skipped-lines section appears, so "skips" is absent.
  folder.WriteFile("plant.ini", "BUS=J,D\n5 127.0.0.5 1502\nBACKUP_5 = 6\n6 127.0.0.6 1502\n");
  const ProgramResult result = Toldex({"check-config", "plant.ini"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("File: "), std::string::npos);
  EXPECT_NE(result.out.find("plant.ini\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Protocol                  J-Bus\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Messages of the driver (0 that need attention):\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("skips"), std::string::npos) << result.out;
}

TEST(ToldexCheckConfig, NoFileIsSaidAndExitsOne) {
  TempWorkDir folder;
  const ProgramResult result = Toldex({"check-config"});
  // Without a file, the driver's ColdStart line counts as needing attention, so the exit is 1.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("No initialisation file found (the driver tries TOLDEX01.INT, TOLDEX1.INT, TOLDEX.INT)"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("  ! [32] TOLDEX: ColdStart() no initfile found, defaults used\n"), std::string::npos)
      << result.out;
}

TEST(ToldexCheckConfig, TheDriverNumberAndFolderSelectTheFile) {
  TempWorkDir folder;
  std::filesystem::create_directory(folder.path() / "plant");
  std::ofstream(folder.path() / "plant" / "TOLDEX7.INT") << "3 127.0.0.3\n";
  // --dir is taken relative to the working folder, and --driver 7 selects TOLDEX7.INT there. With
  // no unit id written, JSON gives forceAddress null and the default port 502.
  const ProgramResult result = Toldex({"check-config", "--dir", "plant", "--driver", "7", "--json"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("TOLDEX7.INT\",\"protocol\":\"Modbus\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"stations\":[{\"station\":3,\"ip\":\"127.0.0.3\",\"port\":502,\"forceAddress\":null}]"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\"problems\":0"), std::string::npos) << result.out;
}

TEST(ToldexCheckConfig, LinesTheDriverReadsOtherwiseThanMeantAreWarnedOfAndExitOne) {
  struct Case {
    std::string file;
    std::string warning;  // the line's number and text, and the warning under it
  };
  // The numbers the messages give match the low 16 and 8 bits: 70000 − 65536 = 4464 and 300 − 256
  // = 44. "; " plus 300 dashes is 302 characters, which at 255 per read makes 2 lines.
  const std::vector<Case> cases = {
      {"1 127.0.0.1 70000\n",
       "  line 1: 1 127.0.0.1 70000\n      port 70000 is outside 1 to 65535: the driver connects station 1 to port 4464\n"},
      {"1 127.0.0.1 -1\n", "port -1 is outside 1 to 65535: the driver connects station 1 to port 1\n"},
      {"1 127.0.0.1 0\n", "port 0 is outside 1 to 65535: the driver connects station 1 to port 0\n"},
      {"1 127.0.0.1 1502,300\n", "unit id 300 is outside 0 to 255: the driver's requests to station 1 carry unit id 44\n"},
      {"BUS=M,D\n1 127.0.0.1:1502\n",
       "  line 2: 1 127.0.0.1:1502\n      the driver takes no IP:PORT: it connects station 1 to port 502; write the port "
       "after a blank, '1 127.0.0.1 1502'\n"},
      {"1 127.0.0.1.5\n", "'127.0.0.1.5' has 5 parts: the driver connects station 1 to 127.0.0.1 and ignores the rest\n"},
      {"1 999.999.999.999\n", "'999.999.999.999' is no IPv4 address (each part 0 to 255): the driver keeps it as "
                               "999.999.999.999 and every connect of station 1 fails\n"},
      {"1 127.0.0.1\n2 127.0.0.2\n1 127.0.0.3 1502\n",
       "  line 3: 1 127.0.0.3 1502\n      station 1 was given on line 1 already: the driver forgets that line and keeps "
       "127.0.0.3:1502\n"},
      {"1 127.0.0.1 503 7\n", "the driver reads no unit id from '7': it needs a comma after the port, as '503,7'\n"},
      {"1 127.0.0.1\nBACKUP_1 = 1\n", "PLC 1 is its own backup: a failover would go back to the same station\n"},
      {"SWAPP = YES\n", "  line 1: SWAPP = YES\n      unknown key SWAPP (SWAP?): the driver skips the line\n"},
      {"BUS = J,D\n", "the driver takes BUS only when written without blanks, as BUS=M,D: it skips this line\n"},
      {"\xEF\xBB\xBF" "BUS=J,D\n1 127.0.0.1\n",
       "  line 1: BUS=J,D\n      the file starts with a UTF-8 byte-order mark (Notepad writes one): the driver reads its "
       "three bytes as part of line 1 and does not recognise that line; save the file without it\n"},
      {"; " + std::string(300, '-') + "\n1 127.0.0.1\n",
       "the line is 302 characters long: the driver reads lines of 255 characters, so it reads this one as 2 lines, and "
       "counts them in the line numbers of its messages\n"},
      {std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0", 12) + "\x1B[2J 1 127.0.0.1\n",
       "  ! this is no text file (NUL bytes or mostly control characters): the driver reads it as lines all the same\n"},
      // A paste from a spreadsheet: the driver finds no blank after the address.
      {"1\t127.0.0.1\t1502\n",
       "  line 1: 1\t127.0.0.1\t1502\n      the driver connects station 1 to port 502, not to the 1502 written: the "
       "driver looks for a blank after the address, and a tab is none; separate the fields with blanks\n"},
      {"1 127.0.0.1\t1502,7\n",
       "      the driver's requests to station 1 carry unit id the station number 1, not 7 as written: the driver looks "
       "for a blank after the address, and a tab is none; separate the fields with blanks\n"},
      // Both remarks for a station given again with IP:PORT.
      {"1 127.0.0.1\n1 127.0.0.2:1502\n",
       "'1 127.0.0.2 1502'\n  line 2: 1 127.0.0.2:1502\n      station 1 was given on line 1 already: the driver "
       "forgets that line and keeps 127.0.0.2:502\n"},
      {"RECEIVED_FRAMES_CHECKING = NO\n",
       "Remarks:\n  RECEIVED_FRAMES_CHECKING = NO: replies are not matched to their requests, so a PLC that answers later "
       "than the time-out hands each gate the previous gate's value; keep YES unless the device never echoes the "
       "transaction identifier\n"},
      // Remarks count too: a backup whose station has no line.
      {"1 127.0.0.1\nBACKUP_1 = 2\n", "Remarks:\n  the backup of PLC 1, station 2, has no station line\n"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh folder, so no file is left over from another case. Remarks alone also
    // give the refused status.
    TempWorkDir folder;
    folder.WriteFile("TOLDEX01.INT", c.file);
    const ProgramResult result = Toldex({"check-config"});
    EXPECT_EQ(result.exitCode, kExitRefused) << c.file << "\n" << result.out;
    EXPECT_TRUE(Contains(result.out, c.warning)) << "missing:\n" << c.warning << "in:\n" << result.out;
    // Whatever the file holds, what reaches the terminal is text.
    for (char byte : result.out) {
      const auto code = static_cast<unsigned char>(byte);
      EXPECT_TRUE(code == '\n' || code == '\t' || (code >= 0x20 && code < 0x7F)) << "byte " << int(code) << " in\n" << result.out;
    }
  }
}

// True when every byte is one a terminal shows as it is (or a line end, a tab).
bool AllPrintable(const std::string& text) {
  // The rule is the same as in the check-config cases: 0x20 to 0x7E, plus newline and tab. An
  // empty text counts as printable.
  for (char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (!(code == '\n' || code == '\t' || (code >= 0x20 && code < 0x7F))) return false;
  }
  return true;
}

TEST(ToldexTerminal, TextFromTheFileOrTheCommandLineReachesTheTerminalPrintable) {
  TempWorkDir folder;
  // An escape sequence that sets a terminal's title, in a line the driver
  // quotes in its message; port 1: nobody listens there.
  folder.WriteFile("TOLDEX01.INT", "BUS=M,D\n1 127.0.0.1 1\nBACKUP_1 \x1B]0;PWNED\x07= x\n");
  // This gate argument carries a screen-clear sequence and a carriage return, so text from the
  // command line is tested as well as text from the file.
  const std::string gate = "01\x1B[2J\r40001";
  // With -v the driver's lines reach stderr, including the quoted BACKUP_1 line. Every case must
  // still print only printable bytes on both streams.
  const std::vector<std::vector<std::string>> cases = {
      {"parse", "-v", "0140001"}, {"parse", gate}, {"parse", "--csv", gate}, {"check-config", "-v"},
      {"poll", "-v", "0140001"},  {"poll", gate},  {"poll", "--csv", "-v", "0140001"},
      {"write", "-v", "0140001", "1"}, {"write", gate, "1"}, {"poll", "--type", gate, "0140001"},
  };
  for (const auto& arguments : cases) {
    const ProgramResult result = Toldex(arguments);
    EXPECT_TRUE(AllPrintable(result.out)) << arguments[0] << " " << arguments[1] << "\n" << result.out;
    EXPECT_TRUE(AllPrintable(result.err)) << arguments[0] << " " << arguments[1] << "\n" << result.err;
    // -v is the second argument or, as in "poll --csv -v", the third.
    if (arguments[1] == "-v" || (arguments.size() > 2 && arguments[2] == "-v")) {
      // The quoted line shows each control byte as a backslash, x and two hexadecimal digits, and
      // the file's "x" comes back as "X".
      EXPECT_TRUE(Contains(result.err, "BACKUP_1 \\x1B]0;PWNED\\x07= X")) << result.err;
    }
  }
}

TEST(ToldexCheckConfig, TheWarningsAreInTheJsonToo) {
  TempWorkDir folder;
  folder.WriteFile("TOLDEX01.INT", "1 127.0.0.1:1502\n");
  const ProgramResult result = Toldex({"check-config", "--json"});
  EXPECT_EQ(result.exitCode, kExitRefused) << result.out;
  // Each JSON warning carries the line's number, its text and the warning sentence the plain
  // output gives.
  EXPECT_TRUE(Contains(result.out, "\"warnings\":[{\"line\":1,\"text\":\"1 127.0.0.1:1502\",\"warning\":\"the driver takes "
                                   "no IP:PORT: it connects station 1 to port 502; write the port after a blank, "
                                   "'1 127.0.0.1 1502'\"}]"))
      << result.out;
}

}  // namespace
}  // namespace toldex
