// The two address operations through VpiMain: SingleAddressParser with its
// type checks, diagnostic gates and _SCRUT hand-over, BlockAddressParser with
// its size and span checks, the hand-over of switch and _SCRUT gates to the
// notification thread, and the checked examples of docs/gate-addresses.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addressing/gate_address.h"
#include "records/registration_queue.h"
#include "records/instance.h"
#include "records/operations.h"
#include "support/address_fixture.h"
#include "support/parse_messages.h"
#include "support/doc_examples.h"

namespace toldex {
namespace {

using testing::AddressConfig;
using testing::AddressInstance;
using testing::AddressResult;
using testing::kUntouched;
using namespace testing::address_setups;
using namespace testing::parse_messages;

// Both exit lines end the log of a refusal by Parse or by the size check. The tests expect each
// one as the last line, after the line that names the cause.
const std::string kSingleExit = "[8] TOLDEX: SingleAddressParser() exited #1, 1";
const std::string kBlockExit = "[8] TOLDEX: BlockAddressParser() exited #1, 1";

// Builds the line the single-gate type check logs when the gate type does not fit the memory area.
// For example, TypeMessage("FLOAT") gives the line that ends in "should be FLOAT".
std::string TypeMessage(const std::string& type) {
  return "[32] TOLDEX: SingleParse() gate type should be " + type;
}

// Nothing logged where `message` is empty, else that line alone.
void ExpectLogged(const AddressResult& r, const std::string& message) {
  // GoogleTest evaluates the streamed r.log[0] only when the expectation fails, which is when the
  // log is not empty.
  if (message.empty()) {
    EXPECT_TRUE(r.log.empty()) << r.log[0];
  } else {
    // Comparing the whole vector also checks that no other line was logged before or after the
    // expected one.
    EXPECT_EQ(r.log, std::vector<std::string>{message});
  }
}

// ---------------------------------------------------------------------------
// SingleParse: gate types against memory types

TEST(SingleAddressParser, GateTypesAgainstMemoryTypes) {
  // Each case names the gate types from 0 to 6 that the address accepts. Every other type must
  // give status 1 and, where the message is not empty, exactly that one line.
  struct Case {
    std::string address;
    std::vector<int32_t> accepted;  // of the types 0 to 6
    std::string message;            // for every other type
  };
  const std::string digital = TypeMessage("DIGITAL");
  const std::string integer16 = TypeMessage("16-bit INTEGER");
  const std::string floating = TypeMessage("FLOAT");
  const std::string integer32 = TypeMessage("32-bit INTEGER");
  const std::string longArea =
      "[32] TOLDEX: SingleParse() no digital gates allowed from long memory area";
  // Example: "0130001" accepts types 0, 1 and 2 and logs the 16-bit INTEGER line for 3, 4, 5 and
  // 6. The eight-character addresses with a trailing bit digit accept only the digital type 6.
  const Case cases[] = {
      {"0100001", {6}, digital},
      {"0110001", {6}, digital},
      {"0130001", {0, 1, 2}, integer16},
      {"0140001", {0, 1, 2}, integer16},
      {"0150001", {3}, floating},
      {"0170001", {3}, floating},
      {"0160001", {4, 5}, integer32},
      {"0180001", {4, 5}, integer32},
      {"01300013", {6}, digital},
      {"01400013", {6}, digital},
      {"01L00017", {6}, digital},
      {"01H00010", {6}, digital},
      {"07BACKUP", {6}, ""},  // Parse refuses the others
  };
  // The test uses one instance per address for all seven types, so refusals of earlier types share
  // that instance with later ones.
  for (const Case& c : cases) {
    AddressInstance instance;
    for (int32_t type = 0; type <= 6; ++type) {
      SCOPED_TRACE(c.address + " type " + std::to_string(type));
      const AddressResult r = instance.Single(c.address, type);
      const bool accepted =
          std::find(c.accepted.begin(), c.accepted.end(), type) != c.accepted.end();
      EXPECT_EQ(r.status, accepted ? 0 : 1);
      if (accepted) {
        EXPECT_TRUE(r.log.empty()) << r.log[0];
      } else if (!c.message.empty()) {
        // The long-area line replaces the case's message only for type 6 on an address whose third
        // character is '5' to '8'. For example, "0150001" with type 6 expects longArea, while
        // "0130001" with type 6 expects the 16-bit INTEGER line.
        const bool longDigital = type == 6 && (c.address[2] >= '5' && c.address[2] <= '8');
        EXPECT_EQ(r.log, std::vector<std::string>{longDigital ? longArea : c.message});
      }
    }
  }
}

// Addresses with 'L' or 'H' in the third place accept only type 0. Types 1 and 2 get the "UNSIGNED
// 16" line. Every other value, including 7 and -1 outside the range 0 to 6, gets the 16-bit
// INTEGER line.
TEST(SingleAddressParser, BytesTakeUnsigned16Only) {
  AddressInstance instance;
  for (const char* address : {"01L0001", "01H0001"}) {
    EXPECT_EQ(instance.Single(address, 0).status, 0);
    for (int32_t type : {1, 2}) {
      const AddressResult r = instance.Single(address, type);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.log, std::vector<std::string>{TypeMessage("UNSIGNED 16")});
    }
    for (int32_t type : {3, 4, 5, 6, 7, -1}) {
      const AddressResult r = instance.Single(address, type);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.log, std::vector<std::string>{TypeMessage("16-bit INTEGER")});
    }
  }
}

TEST(SingleAddressParser, WidthsAfterTheTypeCheck) {
  AddressInstance instance;
  // A bit of a holding register stays 16 bits wide; of an input register it is 1.
  AddressResult r = instance.Single("01400013", 6);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.gate.bitNumber, 3);
  EXPECT_EQ(r.gate.bitWidth, 16);
  r = instance.Single("01300013", 6);
  EXPECT_EQ(r.gate.bitNumber, 3);
  EXPECT_EQ(r.gate.bitWidth, 1);
  r = instance.Single("01L00013", 6);
  EXPECT_EQ(r.gate.bitWidth, 1);
  // A switch gate such as "07BACKUP" gets bitWidth 16 but leaves memoryType at kUntouched.
  r = instance.Single("07BACKUP", 6);
  EXPECT_EQ(r.gate.bitWidth, 16);
  EXPECT_EQ(r.gate.memoryType, kUntouched);
}

TEST(SingleAddressParser, ParseRejectionsAddTheExitLine) {
  AddressInstance instance;
  // The expected AddressZero line is built from the text with a trailing space, "0140000 ", not
  // from the address as passed.
  AddressResult r = instance.Single("0140000", 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.log, (std::vector<std::string>{AddressZero("0140000 "), kSingleExit}));
  // Station 65 is refused by Parse, and the IllegalPlc line carries that number, followed by the
  // exit line.
  r = instance.Single("6530001", 0);
  EXPECT_EQ(r.log, (std::vector<std::string>{IllegalPlc("6530001", 65), kSingleExit}));
}

TEST(SingleAddressParser, UnderscoresOutsideSuffixAndDiagnosticsAreRefused) {
  AddressInstance instance;
  // An underscore anywhere except in an upper-case "_SCRUT" suffix is refused with the "Tag ... is
  // invalid" line alone, with no exit line. The lower-case "_scrut" is refused as well.
  for (const char* address : {"01_30001", "_", "0130001_", "0130001_scrut"}) {
    const AddressResult r = instance.Single(address, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log, std::vector<std::string>{"[32] TOLDEX: Parse faild. Tag " +
                                              std::string(address) + " is invalid."});
  }
  // TakeScrutRegistrations fills the array and returns how many it took, so 0 shows that none of
  // the refused texts reached the _SCRUT queue.
  Registration taken[kScrutRegistrationCapacity];
  EXPECT_EQ(TakeScrutRegistrations(instance.record(), taken), 0);
}

TEST(SingleAddressParser, TextsLongerThan255CharactersAreRefusedByTheirSize) {
  AddressInstance instance;
  // Four oversized texts, each at least 256 characters long: a _SCRUT text followed by padding, a
  // diagnostic text with trailing spaces, one of underscores only, and one of 100000 digits.
  for (const std::string& address :
       {"0130001_SCRUT" + std::string(250, 'x'), "$NUMCOMMS:07" + std::string(300, ' '),
        std::string(256, '_'), std::string(100000, '0')}) {
    const AddressResult r = instance.Single(address, 5);
    EXPECT_EQ(r.status, 1);
    // The WrongSize line quotes only the first 255 characters. plcNumber stays kUntouched, so the
    // size check runs before any field is written.
    EXPECT_EQ(r.log, (std::vector<std::string>{WrongSize(address.substr(0, 255)), kSingleExit}));
    EXPECT_EQ(r.gate.plcNumber, kUntouched);
  }
  // None of the oversized texts was queued, even the one that contains "_SCRUT".
  Registration taken[kScrutRegistrationCapacity];
  EXPECT_EQ(TakeScrutRegistrations(instance.record(), taken), 0);
  // 255 characters are still examined as usual.
  const std::string longest = "0130001_SCRUT" + std::string(242, 'x');
  ASSERT_EQ(longest.size(), 255u);
  const AddressResult r = instance.Single(longest, 0);
  // At 255 characters the text is still refused with WrongSize and the exit line, but only after
  // it was handed to the _SCRUT queue, as the take below shows.
  EXPECT_EQ(r.log, (std::vector<std::string>{WrongSize(longest), kSingleExit}));
  ASSERT_EQ(TakeScrutRegistrations(instance.record(), taken), 1);
  EXPECT_STREQ(taken[0].text, longest.c_str());
}

// The request is built by hand so that address can be a null pointer. Both operations must return
// status 1 for it.
TEST(SingleAddressParser, ANullAddressIsAnEmptyOne) {
  AddressInstance instance;
  GateAddress gate{};
  gate.address = nullptr;
  gate.gateType = 0;
  DriverRequest request{};
  request.instance = &instance.record();
  request.op = kOpSingleAddressParser;
  request.params = &gate;
  EXPECT_EQ(SingleAddressParser(&request), 1);
  // The same GateAddress is reused, with only the operation changed, to check the block path as
  // well.
  request.op = kOpBlockAddressParser;
  EXPECT_EQ(BlockAddressParser(&request), 1);
}

// ---------------------------------------------------------------------------
// Diagnostic gates

TEST(SingleAddressParser, DiagnosticGates) {
  // For every diagnostic case, registerAddress, bitNumber and bitWidth must stay kUntouched. Only
  // plcNumber and memoryType may be written.
  struct Case {
    AddressConfig config;
    std::string address;
    int32_t gateType;
    int32_t status;
    int32_t plcNumber;
    int32_t memoryType;
    std::string message;
  };
  const std::string unsigned32 = "Type must be 'Unsigned 32'";
  const std::string digital = "Type must be 'Digital'";
  // Trace: in decimal, "$NUMCOMMS:07" gives plcNumber 1000 + 7 = 1007. Each name has its own
  // memoryType from 1000 to 1005. Only two digits after the colon are read, so "$NUMCOMMS:123"
  // gives 1012. In hex, "FF" gives 1000 + 255 = 1255.
  const Case cases[] = {
      {kDecimal, "$NUMCOMMS:07", 5, 0, 1007, 1000, ""},
      {kDecimal, "$NUMSUCCESS:07", 5, 0, 1007, 1001, ""},
      {kDecimal, "$NUMFAILS:07", 5, 0, 1007, 1002, ""},
      {kDecimal, "$ERRORS:07", 5, 0, 1007, 1004, ""},
      {kDecimal, "$COMMFAILS:07", 5, 0, 1007, 1005, ""},
      {kDecimal, "$ST_ONLINE:07", 6, 0, 1007, 1003, ""},
      {kDecimal, "$NUMCOMMS:00", 5, 0, 1000, 1000, ""},
      {kDecimal, "$NUMCOMMS:99", 5, 0, 1099, 1000, ""},
      {kDecimal, "$NUMCOMMS:7", 5, 0, 1007, 1000, ""},
      {kDecimal, "$NUMCOMMS: 7", 5, 0, 1007, 1000, ""},
      {kDecimal, "$NUMCOMMS:123", 5, 0, 1012, 1000, ""},  // two digits; the rest is ignored
      {kDecimal, "$NUMCOMMS:07 spare", 5, 0, 1007, 1000, ""},
      {kDecimal, "$NUMCOMMS:1F", 5, 0, 1001, 1000, ""},  // decimal base: "1" and a rest
      {kLong, "$ERRORS:64", 5, 0, 1064, 1004, ""},
      {kHex, "$NUMCOMMS:1F", 5, 0, 1031, 1000, ""},
      {kHex, "$ERRORS:FF", 5, 0, 1255, 1004, ""},
      {kHex, "$ERRORS:ff", 5, 0, 1255, 1004, ""},
      {kHex, "$ST_ONLINE:0A", 6, 0, 1010, 1003, ""},
      {kDecimal, "$NUMCOMMS:07", 6, 1, 7, kUntouched,
       "[32] TOLDEX: Parse failed. Tag '$NUMCOMMS:07'. " + unsigned32},
      {kDecimal, "$COMMFAILS:07", 4, 1, 7, kUntouched,
       "[32] TOLDEX: Parse failed. Tag '$COMMFAILS:07'. " + unsigned32},
      {kDecimal, "$ST_ONLINE:07", 5, 1, 7, kUntouched,
       "[32] TOLDEX: Parse failed. Tag '$ST_ONLINE:07'. " + digital},
      {kDecimal, "$NUMBER:07", 5, 1, kUntouched, kUntouched,
       "[32] TOLDEX: Parse failed. Invalid Tag address '$NUMBER:07'"},
      {kDecimal, "$numcomms:07", 5, 1, kUntouched, kUntouched,
       "[32] TOLDEX: Parse failed. Invalid Tag address '$numcomms:07'"},
      {kDecimal, "$NUMCOMMS:", 5, 1, kUntouched, kUntouched,
       "[32] TOLDEX: Parse failed. Invalid Tag address '$NUMCOMMS:'"},
      {kDecimal, "$NUMCOMMS:-1", 5, 1, -1, kUntouched,
       "[32] TOLDEX: Parse failed. Invalid Tag address '$NUMCOMMS:-1'"},
      {kDecimal, "$", 5, 1, kUntouched, kUntouched,
       "[32] TOLDEX: Parse failed. Invalid Tag address '$'"},
      {kDecimal, "$ST_ONLINE:07_SCRUT", 6, 0, 1007, 1003, ""},
  };
  for (const Case& c : cases) {
    // The trace includes the base, because the same text, such as "$NUMCOMMS:1F", reads
    // differently in decimal and in hex.
    SCOPED_TRACE(c.address + " base " + c.config.base);
    AddressInstance instance(c.config);
    const AddressResult r = instance.Single(c.address, c.gateType);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.gate.plcNumber, c.plcNumber);
    EXPECT_EQ(r.gate.memoryType, c.memoryType);
    EXPECT_EQ(r.gate.registerAddress, kUntouched);
    EXPECT_EQ(r.gate.bitNumber, kUntouched);
    EXPECT_EQ(r.gate.bitWidth, kUntouched);
    ExpectLogged(r, c.message);
  }
}

// A diagnostic text given to BlockAddressParser gets the WrongSize line and the block exit line.
TEST(BlockAddressParser, DiagnosticGatesAreNoBlocks) {
  AddressInstance instance;
  const AddressResult r = instance.Block("$NUMCOMMS:07", 1, 5);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.log, (std::vector<std::string>{WrongSize("$NUMCOMMS:07"), kBlockExit}));
}

// ---------------------------------------------------------------------------
// _SCRUT gates

TEST(SingleAddressParser, ScrutGatesAreHandedOverBeforeAnyCheck) {
  // For each case the test checks the status, the plcNumber written, and the station number the
  // registration carries.
  struct Case {
    AddressConfig config;
    std::string address;
    int32_t gateType;
    int32_t status;
    int32_t plcNumber;
    int32_t queuedNumber;  // -1: not queued
  };
  // Accepted gates get plcNumber 200000 plus the station, so hex "1A" gives 200026. A type refusal
  // keeps 200001, while a Parse refusal leaves 200000 yet still queues the station, such as 65 or
  // hex 255. A non-numeric station queues nothing.
  const Case cases[] = {
      {kDecimal, "0130001_SCRUT", 0, 0, 200001, 1},
      {kDecimal, "0030001_SCRUT", 0, 0, 200000, 0},
      {kDecimal, "6440001_SCRUT", 1, 0, 200064, 64},
      {kHex, "1A30001_SCRUT", 0, 0, 200026, 26},
      {kHex, "0A30001_SCRUT", 0, 0, 200010, 10},
      {kLong, "01300001_SCRUT", 0, 0, 200001, 1},
      {kDecimal, "0130001_SCRUT", 6, 1, 200001, 1},   // refused by the type check
      {kDecimal, "6530001_SCRUT", 0, 1, 200000, 65},  // refused by Parse, still handed over
      {kHex, "FF30001_SCRUT", 0, 1, 200000, 255},
      {kDecimal, "XX30001_SCRUT", 0, 1, 200000, -1},  // no station number: nothing to register
      {kDecimal, "-130001_SCRUT", 0, 1, 200000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A fresh instance per case keeps each take limited to the registrations of that one address.
    AddressInstance instance(c.config);
    const AddressResult r = instance.Single(c.address, c.gateType);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.gate.plcNumber, c.plcNumber);
    Registration taken[kScrutRegistrationCapacity];
    const int count = TakeScrutRegistrations(instance.record(), taken);
    if (c.queuedNumber < 0) {
      EXPECT_EQ(count, 0);
    } else {
      ASSERT_EQ(count, 1);
      // The queued text is the whole address including "_SCRUT", and number is the station alone.
      EXPECT_STREQ(taken[0].text, c.address.c_str());
      EXPECT_EQ(taken[0].number, c.queuedNumber);
    }
  }
}

TEST(SingleAddressParser, ScrutGatesGiveTheOrdinaryResultOnTheirOwnStation) {
  AddressInstance instance;
  const AddressResult plain = instance.Single("0170003", 3);
  const AddressResult scrut = instance.Single("0170003_SCRUT", 3);
  EXPECT_EQ(scrut.status, 0);
  // The test expects the same fields as the plain address, with plcNumber raised by 200000.
  EXPECT_EQ(scrut.gate.plcNumber, 200000 + plain.gate.plcNumber);
  EXPECT_EQ(scrut.gate.memoryType, plain.gate.memoryType);
  EXPECT_EQ(scrut.gate.registerAddress, plain.gate.registerAddress);
  EXPECT_EQ(scrut.gate.bitNumber, plain.gate.bitNumber);
  EXPECT_EQ(scrut.gate.bitWidth, plain.gate.bitWidth);
}

TEST(BlockAddressParser, ScrutBlocksArePresetLikeSingleOnes) {
  // Whatever plcNumber the host left in the GateAddress, whether 0, kUntouched, 200000 or
  // negative, the block operation overwrites it.
  for (int32_t leftByHost : {0, kUntouched, 200000, -5}) {
    AddressInstance instance;
    GateAddress gate{};
    const std::string address = "0540001_SCRUT";
    gate.address = address.c_str();
    gate.blockLength = 10;
    gate.plcNumber = leftByHost;
    DriverRequest request{};
    request.instance = &instance.record();
    request.op = kOpBlockAddressParser;
    request.params = &gate;
    EXPECT_EQ(BlockAddressParser(&request), 0);
    // The expected values are station 05 as plcNumber 200005 and registerAddress 0. Unlike a
    // single _SCRUT gate, the block queues nothing.
    EXPECT_EQ(gate.plcNumber, 200005);
    EXPECT_EQ(gate.registerAddress, 0);
    Registration taken[kScrutRegistrationCapacity];
    EXPECT_EQ(TakeScrutRegistrations(instance.record(), taken), 0);
  }
}

// ---------------------------------------------------------------------------
// Blocks

TEST(BlockAddressParser, SizeAndSpan) {
  struct Case {
    AddressConfig config;
    std::string address;
    int32_t blockLength;
    std::string message;  // empty: accepted
  };
  const std::string tooLong = "[32] TOLDEX: BlockParse(): Block length is too long";
  const std::string overlap =
      "[32] TOLDEX: BlockParse(): Block length is too long, the start address + the block "
      "length is overlapping the maximum adress that can be reached";
  // Length limits: "0140001" allows 125 registers, "0100001" allows 2000 and "0170001" allows 62,
  // and one more gives tooLong. Span example: "0149990" fits 10 elements, but 11 reach past the
  // top and give overlap.
  const Case cases[] = {
      {kDecimal, "0140001", 125, ""},
      {kDecimal, "0140001", 126, tooLong},
      {kDecimal, "0130001", 125, ""},
      {kDecimal, "01L0001", 125, ""},
      {kDecimal, "01L0001", 126, tooLong},
      {kDecimal, "0100001", 2000, ""},
      {kDecimal, "0100001", 2001, tooLong},
      {kDecimal, "0110001", 2000, ""},
      {kDecimal, "0170001", 62, ""},
      {kDecimal, "0170001", 63, tooLong},
      {kDecimal, "0180001", 62, ""},
      {kDecimal, "0149990", 10, ""},
      {kDecimal, "0149990", 11, overlap},
      {kDecimal, "0179997", 1, ""},  // registers 9997 and 9998
      {kDecimal, "0179999", 1, overlap},
      {kDecimal, "0109999", 1, ""},
      {kDecimal, "0109999", 2, overlap},
      {kDecimal, "0140001", 0, ""},  // an empty block fits
      {kDecimal, "0140001", -1, overlap},
      {kDecimal, "0140001", INT32_MIN, overlap},
      {kDecimal, "0140001", INT32_MAX, tooLong},
      {kDecimal, "0100001", INT32_MAX, tooLong},
      {kDecimal, "0170001", 1 << 30, tooLong},
      {kDecimalJbus, "0149999", 1, ""},
      {kDecimalJbus, "0149999", 2, overlap},
      {kDecimalJbus, "0170000", 62, ""},
      {kDecimalJbus, "0179998", 1, ""},
      {kDecimalJbus, "0179998", 2, overlap},
      {kDecimalNoParity, "0179998", 1, ""},  // odd start: registers 9998 and 9999
      {kDecimalNoParity, "0179998", 2, overlap},
      {kDecimalNoParity, "0170002", 62, ""},
      {kDecimalLongAddr, "0179999", 1, ""},  // one address per value
      {kDecimalLongAddr, "0179999", 2, overlap},
      {kDecimalLongAddr, "0170001", 62, ""},
      {kDecimalLongAddr, "0170001", 63, tooLong},
      {kHex, "014FFFF", 1, ""},
      {kHex, "014FFFF", 2, overlap},
      {kHex, "014FF83", 125, ""},
      {kHexJbus, "014FFFF", 1, ""},
      {kHexJbus, "014FFFF", 2, overlap},
      {kLong, "01499999", 1, ""},
      {kLong, "01499999", 2, overlap},
      {kLong, "01099999", 1, ""},
      {kLongJbus, "01499999", 1, ""},
      {kLongJbus, "01499998", 3, overlap},
      {kDecimal, "01400013", 1, "[32] TOLDEX: BlockParse() no spec. digital gates as block!"},
      {kDecimal, "01L00013", 1, "[32] TOLDEX: BlockParse() no spec. digital gates as block!"},
  };
  for (const Case& c : cases) {
    // The trace names both base and protocol, because JBUS, parity and long-address options shift
    // where the span ends.
    SCOPED_TRACE(c.address + " x " + std::to_string(c.blockLength) + " base " + c.config.base +
                 " protocol " + c.config.protocol);
    AddressInstance instance(c.config);
    const AddressResult r = instance.Block(c.address, c.blockLength, 3);  // no type check
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1);
    ExpectLogged(r, c.message);
  }
}

TEST(BlockAddressParser, SwitchGatesAreRefusedWithOnlyTheExitLine) {
  AddressInstance instance;
  // A switch gate offered as a block logs only the exit line, with no line naming a cause.
  const AddressResult r = instance.Block("07BACKUP", 1, 6);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.log, std::vector<std::string>{kBlockExit});
  Registration taken[kSwitchRegistrationCapacity];
  // The refused switch gate must not reach the switch queue either.
  EXPECT_EQ(TakeSwitchRegistrations(instance.record(), taken), 0);
}

TEST(BlockAddressParser, ParseRejectionsAddTheExitLine) {
  AddressInstance instance;
  // On the block path, the AddressZero line again quotes the text with a trailing space, followed
  // by kBlockExit.
  const AddressResult r = instance.Block("0140000", 1);
  EXPECT_EQ(r.log, (std::vector<std::string>{AddressZero("0140000 "), kBlockExit}));
  // No '_' test on this path: Parse refuses such a text like any other.
  const AddressResult underscore = instance.Block("01_30001", 1);
  // The single path logged "Tag ... is invalid" for this same text, but here Parse's IllegalChar
  // line names position 2 and '_'.
  EXPECT_EQ(underscore.log,
            (std::vector<std::string>{IllegalChar(2, '_', "01_30001"), kBlockExit}));
}

// ---------------------------------------------------------------------------
// The hand-over to the notification thread

TEST(Registrations, SixtyFourSwitchGatesAndAHundredScrutGatesInARow) {
  // The test fills the switch queue with "01BACKUP" to "64BACKUP" and then parses 100 _SCRUT gates
  // whose stations cycle through 1 to 64.
  AddressInstance instance;
  std::vector<std::string> scrutTexts;
  for (int plc = 1; plc <= 64; ++plc) {
    char text[16];
    std::snprintf(text, sizeof text, "%02dBACKUP", plc);
    ASSERT_EQ(instance.Single(text, 6).status, 0) << text;
  }
  for (int i = 0; i < 100; ++i) {
    char text[32];
    // Example: i = 64 gives station 64 % 64 + 1 = 1 and register 65, so the text is
    // "0140065_SCRUT".
    std::snprintf(text, sizeof text, "%02d4%04d_SCRUT", i % 64 + 1, i + 1);
    scrutTexts.push_back(text);
    ASSERT_EQ(instance.Single(text, 0).status, 0) << text;
  }

  Registration switches[kSwitchRegistrationCapacity];
  // Registrations come back in the order they were parsed, so entry plc - 1 holds station plc.
  ASSERT_EQ(TakeSwitchRegistrations(instance.record(), switches), 64);
  for (int plc = 1; plc <= 64; ++plc) {
    char text[16];
    std::snprintf(text, sizeof text, "%02dBACKUP", plc);
    EXPECT_STREQ(switches[plc - 1].text, text);
    EXPECT_EQ(switches[plc - 1].number, plc);
  }
  Registration scruts[kScrutRegistrationCapacity];
  // The _SCRUT queue holds all 100 texts, and several of them share a station number.
  ASSERT_EQ(TakeScrutRegistrations(instance.record(), scruts), 100);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(scruts[i].text, scrutTexts[i]);
    EXPECT_EQ(scruts[i].number, i % 64 + 1);
  }
  // Taken means gone.
  EXPECT_EQ(TakeSwitchRegistrations(instance.record(), switches), 0);
  EXPECT_EQ(TakeScrutRegistrations(instance.record(), scruts), 0);
}

// Each of the two texts is parsed three times but queued once, as the takes of 1 show.
TEST(Registrations, AGateAlreadyWaitingIsNotQueuedTwice) {
  AddressInstance instance;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(instance.Single("07BACKUP", 6).status, 0);
    EXPECT_EQ(instance.Single("0130001_SCRUT", 0).status, 0);
  }
  // One array serves both takes here, so its size must cover at least one registration of each
  // kind.
  Registration taken[kScrutRegistrationCapacity];
  EXPECT_EQ(TakeSwitchRegistrations(instance.record(), taken), 1);
  EXPECT_EQ(TakeScrutRegistrations(instance.record(), taken), 1);
  // Once taken, parsing it again hands it over again.
  EXPECT_EQ(instance.Single("07BACKUP", 6).status, 0);
  EXPECT_EQ(TakeSwitchRegistrations(instance.record(), taken), 1);
}

TEST(Registrations, AFullQueueRefusesNewGatesButTheAddressStaysAccepted) {
  AddressInstance instance;
  for (int plc = 1; plc <= 64; ++plc) {
    char text[16];
    std::snprintf(text, sizeof text, "%02dBACKUP", plc);
    ASSERT_EQ(instance.Single(text, 6).status, 0);
  }
  // With the switch queue full, the extra gate is still accepted and writes plcNumber 100007, but
  // exactly one line starting with "[32] " is logged.
  const AddressResult r = instance.Single("07backup", 6);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.gate.plcNumber, 100007);
  ASSERT_EQ(r.log.size(), 1u);
  // rfind with position 0 finds the prefix only at the start of the line, so it serves as a
  // starts-with test.
  EXPECT_EQ(r.log[0].rfind("[32] ", 0), 0u) << r.log[0];
  Registration taken[kSwitchRegistrationCapacity];
  ASSERT_EQ(TakeSwitchRegistrations(instance.record(), taken), 64);
  // Entry 6 still holds the upper-case text queued by the loop for station 7.
  EXPECT_STREQ(taken[6].text, "07BACKUP");  // nothing overwritten
}

// Four threads each parse 16 switch gates and 16 _SCRUT gates for stations t*16+1 to t*16+16. For
// example, thread 2 covers 33 to 48, so together they cover 1 to 64 with no overlap.
TEST(Registrations, GatesParsedOnSeveralThreadsAtOnceAllArrive) {
  AddressInstance instance;
  DriverRequest base{};
  base.instance = &instance.record();
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 16; ++i) {
        const int plc = t * 16 + i + 1;
        char switchText[32];
        std::snprintf(switchText, sizeof switchText, "%02dBACKUP", plc);
        char scrutText[32];
        std::snprintf(scrutText, sizeof scrutText, "%02d30001_SCRUT", plc);
        for (const char* text :
             {static_cast<const char*>(switchText), static_cast<const char*>(scrutText)}) {
          // Each iteration has its own GateAddress and its own copy of the base request, so the
          // threads share only the instance.
          GateAddress gate{};
          gate.address = text;
          // The pointer comparison gives type 6 to the switch text and type 0 to the _SCRUT text.
          gate.gateType = text == switchText ? 6 : 0;
          DriverRequest request = base;
          request.op = kOpSingleAddressParser;
          request.params = &gate;
          EXPECT_EQ(SingleAddressParser(&request), 0);
        }
      }
    });
  }
  // All threads are joined before anything is taken, so every parse has finished.
  for (std::thread& thread : threads) thread.join();
  Registration taken[kScrutRegistrationCapacity];
  std::set<int32_t> numbers;
  ASSERT_EQ(TakeSwitchRegistrations(instance.record(), taken), 64);
  for (int i = 0; i < 64; ++i) numbers.insert(taken[i].number);
  // Sixty-four distinct numbers show that no registration was lost or doubled under concurrent
  // parsing.
  EXPECT_EQ(numbers.size(), 64u);
  numbers.clear();
  ASSERT_EQ(TakeScrutRegistrations(instance.record(), taken), 64);
  for (int i = 0; i < 64; ++i) numbers.insert(taken[i].number);
  EXPECT_EQ(numbers.size(), 64u);
}

// ---------------------------------------------------------------------------
// The examples of docs/gate-addresses.md. The name of each checked table says
// how the instance is set up: base, protocol and options.

AddressConfig ConfigOf(const std::string& name) {
  // The table's name sets the configuration. The search is for "long-" with the hyphen, so a name
  // containing "longaddr" sets the option without switching the base to 'L'.
  AddressConfig config;
  if (name.find("hexadecimal") != std::string::npos) config.base = 'H';
  if (name.find("long-") != std::string::npos) config.base = 'L';
  if (name.find("jbus") != std::string::npos) config.protocol = 'J';
  if (name.find("noparity") != std::string::npos) config.parityAddrChecking = 0;
  if (name.find("longaddr") != std::string::npos) config.options = kOptionLongAddr;
  return config;
}

int32_t FieldOf(const std::string& cell) {
  const std::string text = testing::Unquoted(cell);
  // A cell holding "—" expects kUntouched. Any other cell is read by CellNumber and narrowed to
  // int32_t.
  return text == "—" ? kUntouched : static_cast<int32_t>(testing::CellNumber(text));
}

// What the rows of a kind of checked table hold. Column 0 is the address and
// column 1 the gate type (or a block's number of elements); then come either
// the fields the operation writes, in the order of kGateFields, or the lines
// it logs.
enum class Outcome {
  kAccepted,  // status 0, nothing logged, the fields as the columns say
  kRefused,   // status 1, the lines of column 2
  kAsLogged,  // status 1 where column 2 has lines, else 0
};

struct DocumentTables {
  std::string prefix;  // of the tables' names
  size_t fewest;       // tables of the kind the page has at least
  size_t most;         // and at the most
  size_t columns;
  bool block;          // BlockAddressParser, else SingleAddressParser
  // A value of 2, for instance, checks plcNumber and memoryType and leaves the remaining fields
  // unchecked.
  size_t fields;       // of kGateFields, in columns 2 on
  Outcome outcome;
};

// Each field pairs its name, for failure messages, with a member pointer, so the loop over columns
// can read GateAddress fields by index.
struct GateField {
  const char* name;
  int32_t GateAddress::*member;
};
// The order must match the order of the document's columns, because column 2 + f is compared with
// entry f.
constexpr GateField kGateFields[] = {
    {"plcNumber", &GateAddress::plcNumber},
    {"memoryType", &GateAddress::memoryType},
    {"registerAddress", &GateAddress::registerAddress},
    {"bitNumber", &GateAddress::bitNumber},
    {"bitWidth", &GateAddress::bitWidth},
};

TEST(GateAddressDocument, EveryCheckedTable) {
  const std::string document = testing::ReadDocument("gate-addresses.md");
  // Accepted tables have 8 columns, of which columns 2 to 6 are checked. Diagnostic tables have 4
  // columns and check plcNumber and memoryType. Refused and block tables have 3 columns, with the
  // logged lines in column 2.
  const DocumentTables kinds[] = {
      {"accepted-", 6, SIZE_MAX, 8, false, 5, Outcome::kAccepted},
      {"diagnostic-", 2, 2, 4, false, 2, Outcome::kAccepted},
      {"refused-", 2, 2, 3, false, 0, Outcome::kRefused},
      {"block-", 1, 1, 3, true, 0, Outcome::kAsLogged},
  };
  for (const DocumentTables& kind : kinds) {
    const auto names = testing::MarkersOf(document, kind.prefix);
    // The bounds on the number of tables catch a marker prefix that matches too few or too many
    // tables on the page.
    EXPECT_GE(names.size(), kind.fewest) << kind.prefix;
    EXPECT_LE(names.size(), kind.most) << kind.prefix;
    for (const std::string& name : names) {
      // One instance per table, set up from the table's name, serves every row of that table.
      AddressInstance instance(ConfigOf(name));
      for (const auto& row : testing::TableAfter(document, name)) {
        if (row.size() != kind.columns) {  // the other tables are still checked
          ADD_FAILURE() << name << ": a row of " << row.size() << " columns, not " << kind.columns;
          continue;
        }
        const std::string address = testing::Unquoted(row[0]);
        SCOPED_TRACE(name + ": " + address + " with " + row[1]);
        // Column 1 feeds the gate type of a single gate or the element count of a block, both read
        // by FieldOf.
        const AddressResult r = kind.block ? instance.Block(address, FieldOf(row[1]))
                                           : instance.Single(address, FieldOf(row[1]));
        // Refused and block kinds have fields set to 0, so only status and log are checked for
        // them.
        for (size_t f = 0; f < kind.fields; ++f) {
          EXPECT_EQ(r.gate.*kGateFields[f].member, FieldOf(row[2 + f])) << kGateFields[f].name;
        }
        if (kind.outcome == Outcome::kAccepted) {
          EXPECT_EQ(r.status, 0);
          EXPECT_TRUE(r.log.empty()) << r.log[0];
          continue;
        }
        const auto messages = testing::CellLines(row[2]);
        // For kAsLogged, an empty cell means the row is accepted with status 0. For kRefused, the
        // status is always 1.
        EXPECT_EQ(r.status, kind.outcome == Outcome::kRefused || !messages.empty() ? 1 : 0);
        EXPECT_EQ(r.log, messages);
      }
    }
  }
}

}  // namespace
}  // namespace toldex
