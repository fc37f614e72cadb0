// The simulator's own Modbus server rules (used where libmodbus is not at
// hand, on Windows) against libmodbus's server (used on Linux): the same
// requests on the same register maps give the same reply bytes and leave the
// same maps, for every function the driver uses, the exceptions, frames
// shorter or longer than their counts, and requests no server should take.
#include <gtest/gtest.h>

#if TOLDEX_HAVE_PLCSIM

#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plcsim/chaos.h"
#include "plcsim/modbus_reply.h"
#include "plcsim/register_map.h"
#include "plcsim/reply_builder.h"

namespace plcsim {
namespace {

constexpr int kStationNumber = 7;
constexpr uint16_t kTransaction = 0x1A2B;
constexpr uint8_t kUnit = 0x11;

struct Case {
  const char* name;
  std::vector<uint8_t> pdu;  // function code and data
  int lengthAdjust = 0;      // added to the length field: a frame that says it is longer or shorter
  uint16_t protocol = 0;     // the protocol identifier of the request
};

// The bytes of a word, high first.
uint8_t Hi(int value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Lo(int value) { return static_cast<uint8_t>(value); }

std::vector<uint8_t> Values(uint8_t first, int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + i * 37));
  return bytes;
}

std::vector<uint8_t> Join(std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<Case> Cases() {
  return {
      // Reads, the four areas.
      {"read coils", {0x01, Hi(3), Lo(3), Hi(19), Lo(19)}},
      {"read coils, one", {0x01, 0x00, 0x00, 0x00, 0x01}},
      {"read coils, the most", {0x01, 0x00, 0x10, Hi(2000), Lo(2000)}},
      {"read coils, one too many", {0x01, 0x00, 0x10, Hi(2001), Lo(2001)}},
      {"read coils, none", {0x01, 0x00, 0x10, 0x00, 0x00}},
      {"read coils, past the last address", {0x01, 0xFF, 0xFF, 0x00, 0x02}},
      {"read coils, the last address", {0x01, 0xFF, 0xFF, 0x00, 0x01}},
      {"read discrete inputs", {0x02, Hi(100), Lo(100), Hi(37), Lo(37)}},
      {"read discrete inputs, too many", {0x02, 0x00, 0x00, 0xFF, 0xFF}},
      {"read holding registers", {0x03, Hi(1000), Lo(1000), 0x00, 0x04}},
      {"read holding registers, the most", {0x03, 0x00, 0x00, 0x00, 125}},
      {"read holding registers, one too many", {0x03, 0x00, 0x00, 0x00, 126}},
      {"read holding registers, none", {0x03, 0x00, 0x00, 0x00, 0x00}},
      {"read holding registers, past the end", {0x03, 0xFF, 0xF0, 0x00, 0x11}},
      {"read holding registers, station number", {0x03, Hi(9000), Lo(9000), 0x00, 0x01}},
      {"read input registers", {0x04, Hi(2000), Lo(2000), 0x00, 0x06}},
      {"read input registers, too many and past the end", {0x04, 0xFF, 0xFF, 0x00, 0x7F}},
      // Single writes.
      {"write coil on", {0x05, 0x00, 0x08, 0xFF, 0x00}},
      {"write coil off", {0x05, 0x00, 0x09, 0x00, 0x00}},
      {"write coil, bad value", {0x05, 0x00, 0x08, 0x12, 0x34}},
      {"write coil, 0x00FF", {0x05, 0x00, 0x08, 0x00, 0xFF}},
      {"write coil, the last address", {0x05, 0xFF, 0xFF, 0xFF, 0x00}},
      {"write register", {0x06, Hi(40), Lo(40), 0xBE, 0xEF}},
      {"write register, the last address", {0x06, 0xFF, 0xFF, 0x12, 0x34}},
      // Multiple writes.
      {"write coils", {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}},
      {"write coils, byte count too small", {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x01, 0xCD}},
      {"write coils, byte count larger", {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x03, 0xCD, 0x01, 0xFF}},
      {"write coils, none", {0x0F, 0x00, 0x13, 0x00, 0x00, 0x00}},
      {"write coils, the most", Join({0x0F, 0x00, 0x00, Hi(1968), Lo(1968), 246}, Values(0x5A, 246))},
      {"write coils, one too many", Join({0x0F, 0x00, 0x00, Hi(1969), Lo(1969), 247}, Values(0x5A, 247))},
      {"write coils, past the end", {0x0F, 0xFF, 0xFE, 0x00, 0x03, 0x01, 0x07}},
      {"write registers", Join({0x10, 0x00, 0x20, 0x00, 0x03, 0x06}, Values(0x11, 6))},
      {"write registers, the most", Join({0x10, 0x01, 0x00, 0x00, 123, 246}, Values(0x22, 246))},
      // 124 registers cannot travel whole in one frame of 260 bytes: the count
      // says one too many and the data stops where the frame must.
      {"write registers, one too many", Join({0x10, 0x01, 0x00, 0x00, 124, 248}, Values(0x22, 246))},
      {"write registers, byte count wrong", Join({0x10, 0x00, 0x20, 0x00, 0x03, 0x05}, Values(0x11, 5))},
      {"write registers, none", {0x10, 0x00, 0x20, 0x00, 0x00, 0x00}},
      {"write registers, past the end", Join({0x10, 0xFF, 0xFF, 0x00, 0x02, 0x04}, Values(0x33, 4))},
      // Functions the driver does not use, which a server still answers.
      {"mask write register", {0x16, 0x00, 0x04, 0xF2, 0xF2, 0x25, 0x25}},
      {"mask write register, short", {0x16, 0x00, 0x04, 0xF2, 0xF2}},
      {"mask write register, trailing bytes", {0x16, 0x00, 0x05, 0x00, 0xFF, 0x11, 0x00, 0x99}},
      {"write and read registers", Join({0x17, 0x00, 0x20, 0x00, 0x04, 0x00, 0x21, 0x00, 0x02, 0x04}, Values(1, 4))},
      {"write and read registers, write count too large",
       Join({0x17, 0x00, 0x20, 0x00, 0x04, 0x00, 0x21, 0x00, 122, 244}, Values(1, 242))},  // cut to 260 bytes
      {"write and read registers, write past the end",
       Join({0x17, 0x00, 0x20, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x02, 0x04}, Values(1, 4))},
      {"write and read registers, read past the end",
       Join({0x17, 0xFF, 0xFF, 0x00, 0x04, 0x00, 0x21, 0x00, 0x02, 0x04}, Values(1, 4))},
      {"read exception status (left unanswered)", {0x07}},
      {"unknown function 0x00", {0x00, 0x00, 0x01}},
      {"unknown function 0x2B", {0x2B, 0x0E, 0x01, 0x00}},
      {"unknown function 0x41", {0x41}},
      {"function with the exception bit", {0x83, 0x00, 0x00, 0x00, 0x01}},
      {"function 0xFF", {0xFF, 0x01, 0x02}},
      // Frames shorter than their counts: the rest reads as zeros.
      {"read holding registers, no count", {0x03, 0x00, 0x05}},
      {"read holding registers, no data", {0x03}},
      {"write coil, no value", {0x05, 0x00, 0x08}},
      {"write register, no value", {0x06, 0x00, 0x28}},
      {"write register, function only", {0x06}},
      {"write registers, values missing", {0x10, 0x00, 0x20, 0x00, 0x03, 0x06, 0x01, 0x02}},
      {"write coils, values missing", {0x0F, 0x00, 0x13, 0x00, 0x10, 0x02}},
      // Frames longer than their counts: the extra bytes are echoed where
      // the reply echoes the request, and ignored elsewhere.
      {"read holding registers, trailing bytes", {0x03, 0x00, 0x05, 0x00, 0x02, 0xAA, 0xBB}},
      {"write coil, trailing bytes", {0x05, 0x00, 0x08, 0xFF, 0x00, 0x01, 0x02, 0x03}},
      {"write register, trailing bytes", {0x06, 0x00, 0x28, 0x12, 0x34, 0x56}},
      {"write registers, trailing bytes", Join({0x10, 0x00, 0x20, 0x00, 0x01, 0x02}, Values(0x44, 9))},
      // Odd headers.
      {"a protocol identifier other than 0, read", {0x03, 0x00, 0x00, 0x00, 0x02}, 0, 0x1234},
      {"a protocol identifier other than 0, echoed write", {0x06, 0x00, 0x01, 0x00, 0x02}, 0, 0xABCD},
      {"length field one too long", {0x03, 0x00, 0x00, 0x00, 0x02}, 1},
      {"length field one too short", {0x06, 0x00, 0x01, 0x00, 0x02}, -1},
  };
}

// A map with the start pattern of a station and a few values of its own, so
// that writes and reads meet data that is neither zero nor regular.
RegisterMap StartMap() {
  RegisterMap map;
  FillStartPattern(map, kStationNumber);
  map.holdingRegisters[4] = 0x0012;
  map.coils[0xFFFF] = 1;
  return map;
}

// The whole frame in a buffer of the largest frame's size, zero after it, as
// the station hands it over. The length field counts the unit id and the PDU
// (plus the case's adjustment).
std::vector<uint8_t> Frame(const Case& c, int& length) {
  std::vector<uint8_t> buffer(toldex::kMaxTcpFrameSize, 0);
  const int counted = 1 + static_cast<int>(c.pdu.size()) + c.lengthAdjust;
  const uint8_t header[] = {Hi(kTransaction), Lo(kTransaction), Hi(c.protocol), Lo(c.protocol),
                            Hi(counted),      Lo(counted),      kUnit};
  if (sizeof header + c.pdu.size() > buffer.size()) {
    ADD_FAILURE() << c.name << ": longer than any frame a station hands over";
    length = 0;
    return buffer;
  }
  std::memcpy(buffer.data(), header, sizeof header);
  std::memcpy(buffer.data() + sizeof header, c.pdu.data(), c.pdu.size());
  length = static_cast<int>(sizeof header + c.pdu.size());
  return buffer;
}

std::string Hex(const uint8_t* bytes, int length) {
  std::ostringstream text;
  text << std::hex;
  for (int i = 0; i < length; ++i) text << (i ? " " : "") << static_cast<int>(bytes[i]);
  return text.str();
}

// The first address where two tables differ, or -1.
template <typename Table>
long FirstDifference(const Table& a, const Table& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

TEST(PlcsimReplies, OwnRulesAnswerAsLibmodbusDoes) {
  ReplyBuilder libmodbus;
  ASSERT_TRUE(libmodbus.Ready());
  std::mutex mapMutex;
  // One map pair for the whole table, so that each case also meets what the
  // writes before it left.
  RegisterMap theirs = StartMap();
  RegisterMap ours = StartMap();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    int length = 0;
    const std::vector<uint8_t> request = Frame(c, length);
    uint8_t theirReply[toldex::kMaxTcpFrameSize] = {};
    uint8_t ourReply[toldex::kMaxTcpFrameSize] = {};
    const int theirLength = libmodbus.Build(request.data(), length, theirs, mapMutex, theirReply);
    const int ourLength = BuildModbusReply(request.data(), length, ours, ourReply);
    EXPECT_EQ(Hex(ourReply, ourLength), Hex(theirReply, theirLength));
    EXPECT_EQ(FirstDifference(ours.coils, theirs.coils), -1) << "coils";
    EXPECT_EQ(FirstDifference(ours.discreteInputs, theirs.discreteInputs), -1) << "discrete inputs";
    EXPECT_EQ(FirstDifference(ours.holdingRegisters, theirs.holdingRegisters), -1) << "holding registers";
    EXPECT_EQ(FirstDifference(ours.inputRegisters, theirs.inputRegisters), -1) << "input registers";
  }
}

// The table must reach the writes: a case that wrote nothing in either map
// would compare two untouched maps.
TEST(PlcsimReplies, TheWritesOfTheTableChangeTheMap) {
  RegisterMap map = StartMap();
  const RegisterMap start = map;
  for (const Case& c : Cases()) {
    int length = 0;
    const std::vector<uint8_t> request = Frame(c, length);
    uint8_t reply[toldex::kMaxTcpFrameSize];
    BuildModbusReply(request.data(), length, map, reply);
  }
  EXPECT_NE(FirstDifference(map.coils, start.coils), -1);
  EXPECT_NE(FirstDifference(map.holdingRegisters, start.holdingRegisters), -1);
}

}  // namespace
}  // namespace plcsim

#else  // libmodbus's server, the reference, is at hand on Linux only

TEST(PlcsimReplies, ComparedOnLinuxOnly) { GTEST_SKIP() << "libmodbus's server is built for Linux only"; }

#endif
