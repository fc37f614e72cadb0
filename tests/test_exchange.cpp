// The Modbus TCP exchange: framing, expected lengths, exception texts, the
// attempt loop with its counters and log lines, on real loopback connections
// to a scripted peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "records/instance.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "support/build_speed.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_peer.h"
#include "support/station_setup.h"
#include "support/wine.h"
#include "transport/exchange.h"

namespace toldex {
namespace {

using testing::AnswerNormally;
using testing::Bytes;
using testing::ExceptionReply;
using testing::InstanceBlock;
using testing::LogCapture;
using testing::NormalReply;
using testing::PeerAction;
using testing::RegisterPattern;
using testing::ScriptedPeer;

// Short enough that a silent peer costs little, long enough for a loaded
// machine running the tests under Wine.
// Short enough to wait out silent peers, long enough for a healthy one to
// answer within it in this build.
constexpr int32_t kShortTimeoutMs = 400 * testing::kBuildSlowdown;
constexpr int kStation = 1;
constexpr char kTag[] = "0140010";

Bytes FrameOf(const uint8_t* frame, int length) { return Bytes(frame, frame + length); }

// --- Framing -------------------------------------------------------------------------

TEST(BuildTcpFrame, PutsTheHeaderBeforeUnitIdAndPdu) {
  // The request starts with the unit identifier (0x11) and then the PDU: function 3, start 9,
  // quantity 3. BuildTcpFrame puts a six-byte header in front: a two-byte transaction identifier,
  // protocol 0, and a length field of 6, which counts the unit byte and the PDU. So six request
  // bytes become twelve.
  const uint8_t request[] = {0x11, 0x03, 0x00, 0x09, 0x00, 0x03};
  uint8_t frame[kMaxFrameSize];
  int length = sizeof request;
  ASSERT_EQ(BuildTcpFrame(request, &length, frame), 0);
  ASSERT_EQ(length, 12);
  // The identifier comes from a counter the test cannot predict, so it is taken from the frame and
  // only its position is checked.
  const uint8_t id = frame[1];
  const Bytes expected = {0x00, id, 0x00, 0x00, 0x00, 0x06, 0x11, 0x03, 0x00, 0x09, 0x00, 0x03};
  EXPECT_EQ(FrameOf(frame, length), expected);
}

// The first frame fixes a starting identifier, and 256 more frames follow it. Each must carry the
// previous identifier plus one, modulo 256, and 255 must be followed by 0. After one full lap the
// 257th frame repeats the first frame's identifier.
TEST(BuildTcpFrame, IdentifiersCountUpByOneAndWrapAfter255) {
  const uint8_t request[] = {1, 3, 0, 0, 0, 1};
  uint8_t frame[kMaxFrameSize];
  int length = sizeof request;
  ASSERT_EQ(BuildTcpFrame(request, &length, frame), 0);
  const uint8_t first = frame[1];
  uint8_t previous = first;
  bool wrapped = false;
  // Frames 1 to 256 come after the first, so one complete lap of the 8-bit counter is made.
  for (int i = 1; i <= 256; ++i) {
    length = sizeof request;
    ASSERT_EQ(BuildTcpFrame(request, &length, frame), 0);
    EXPECT_EQ(frame[0], 0) << "the high byte of the identifier is always 0";
    EXPECT_EQ(frame[1], static_cast<uint8_t>(previous + 1)) << "frame " << i;
    if (previous == 255) {
      EXPECT_EQ(frame[1], 0);
      wrapped = true;
    }
    previous = frame[1];
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(previous, first) << "the 257th frame carries the first one's identifier again";
}

TEST(BuildTcpFrame, LongestRequestFitsAndLongerOnesAreRefusedWithoutTakingAnIdentifier) {
  // The request is longer than any allowed frame, so the refused lengths 256 to 299 read only real
  // bytes.
  uint8_t request[300];
  for (int i = 0; i < 300; ++i) request[i] = static_cast<uint8_t>(i);
  // The buffer is larger than kMaxFrameSize and is filled with 0xEE before each refused call. Any
  // byte written on a refusal would show up, and the writes stay inside the buffer.
  uint8_t frame[kMaxFrameSize + 64];

  // 255 bytes is the longest request accepted: 255 plus the six header bytes fills kMaxFrameSize
  // exactly.
  int length = 255;
  ASSERT_EQ(BuildTcpFrame(request, &length, frame), 0);
  EXPECT_EQ(length, kMaxFrameSize);
  // The length field counts only the request bytes, so its low byte reads 255.
  EXPECT_EQ(frame[5], 255);
  EXPECT_EQ(std::memcmp(frame + 6, request, 255), 0);
  const uint8_t id = frame[1];

  // A refusal returns 1, leaves `length` as it was and writes nothing into the frame.
  for (int refused : {256, 257, 299}) {
    std::memset(frame, 0xEE, sizeof frame);
    length = refused;
    EXPECT_EQ(BuildTcpFrame(request, &length, frame), 1) << refused;
    EXPECT_EQ(length, refused);
    EXPECT_EQ(frame[0], 0xEE) << "nothing is written";
    EXPECT_EQ(frame[1], 0xEE);
  }
  length = 6;
  ASSERT_EQ(BuildTcpFrame(request, &length, frame), 0);
  // The first frame after the refusals gets id + 1, so none of the three refused calls advanced
  // the counter.
  EXPECT_EQ(frame[1], static_cast<uint8_t>(id + 1)) << "a refused frame takes no identifier";
}

TEST(BuildTcpFrame, ThreadsFramingAtOnceNeverShareAnIdentifier) {
  constexpr int kThreads = 4;
  // 4 threads × 2560 frames = 10240 frames, which is 40 laps of the 256 identifiers.
  constexpr int kFramesPerThread = 256 * 10;
  // Each thread counts only in its own row, so the counting needs no lock. The rows are summed
  // only after every thread has joined.
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(256, 0));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint8_t request[] = {1, 3, 0, 0, 0, 1};
      uint8_t frame[kMaxFrameSize];
      for (int i = 0; i < kFramesPerThread; ++i) {
        int length = sizeof request;
        BuildTcpFrame(request, &length, frame);
        ++seen[t][frame[1]];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 10240 identifiers taken from a counter of 256 values: each exactly 40 times.
  for (int id = 0; id < 256; ++id) {
    int total = 0;
    for (int t = 0; t < kThreads; ++t) total += seen[t][id];
    // If two threads ever took the same counter value, some identifier would total more than 40
    // and another fewer.
    EXPECT_EQ(total, kThreads * kFramesPerThread / 256) << "identifier " << id;
  }
}

// --- Expected lengths and exception texts --------------------------------------------

TEST(ExpectedReplyLength, FollowsFunctionCodeAndQuantity) {
  // Read replies are 9 bytes plus the data: 6 header bytes, the unit, the function and a byte
  // count. Coil functions 1 and 2 pack eight bits per byte, so quantity 10 needs 2 bytes (11 in
  // total) and quantity 2000 needs 250 (259). Register functions 3 and 4 take two bytes each, so
  // quantity 3 gives 15. Write replies echo a fixed 12 bytes, whatever the quantity.
  struct Case {
    uint8_t function;
    uint16_t quantity;
    Flavour flavour;
    int expected;
  };
  const Case cases[] = {
      {1, 10, Flavour::kRead, 11},    {1, 8, Flavour::kRead, 10},     {1, 9, Flavour::kRead, 11},
      {2, 1, Flavour::kRead, 10},     {1, 2000, Flavour::kRead, 259}, {3, 3, Flavour::kRead, 15},
      {4, 125, Flavour::kRead, 259},  {3, 1, Flavour::kRead, 11},     {4, 0x0102, Flavour::kRead, 9 + 2 * 0x0102},
      {6, 1, Flavour::kWrite, 12},    {16, 123, Flavour::kWrite, 12}, {15, 1968, Flavour::kWrite, 12},
      {5, 0xFF00, Flavour::kWrite, 12},
  };
  for (const Case& c : cases) {
    // The framed request carries the case's function code and quantity. ExpectedReplyLength reads
    // them from the frame, together with the flavour.
    const Bytes frame = testing::ReadFrame(0, 1, c.function, 0, c.quantity);
    EXPECT_EQ(ExpectedReplyLength(frame.data(), c.flavour), c.expected)
        << "function " << int(c.function) << " quantity " << c.quantity;
  }
}

// Codes 1 to 6, 10 and 11 have names. Every other code, 0 and 7 to 9 included, is written into the
// caller's scratch buffer as two upper-case hex digits followed by 'h'.
TEST(ExceptionText, NamesTheKnownCodesAndShowsOthersInHex) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {1, "Illegal Function Code"}, {2, "Illegal Data Address"}, {3, "Illegal Data Value"},
      {4, "Server Failure"},        {5, "Acknowledge"},          {6, "Server Busy"},
      {10, "Gateway Problem"},      {11, "Gateway Problem"},     {0, "00h"},
      {7, "07h"},                   {8, "08h"},                  {9, "09h"},
      {12, "0Ch"},                  {0x7F, "7Fh"},               {0xAB, "ABh"},
      {255, "FFh"},
  };
  for (const Case& c : cases) {
    // This is the caller's buffer for the hex form of an unnamed code. Three characters and the
    // terminator fit in it.
    char scratch[8];
    EXPECT_STREQ(ExceptionText(static_cast<uint8_t>(c.code), scratch), c.text) << c.code;
  }
}

// --- The pass on a real connection ---------------------------------------------------

struct Counters {
  // A snapshot of the station's counters. `online` is kept as a state, not as a count.
  uint32_t numComms, numSuccess, numFails, errors, commFails;
  int32_t online;
  // Whole snapshots can then be compared in one EXPECT_EQ. The operator<< below prints them field
  // by field when a comparison fails.
  bool operator==(const Counters&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "{comms " << c.numComms << ", success " << c.numSuccess << ", fails "
             << c.numFails << ", errors " << c.errors << ", commFails " << c.commFails
             << ", online " << c.online << "}";
}

// The fields are taken in the same order as the delta tuples of kPassCases.
Counters CountersOf(const StationRecord& s) {
  return {s.numComms, s.numSuccess, s.numFails, s.errors, s.commFails, s.online};
}

// Each test gets a fresh instance with the short timeout. TearDown closes it, so the connections
// made in one test do not reach the next.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::PrepareInstance(record(), kShortTimeoutMs); }
  void TearDown() override { testing::CloseInstance(record()); }

  InstanceRecord& record() { return block_.record(); }
  StationRecord& station(int s = kStation) { return record().stations[s]; }
  // An attempt's deadline, as a pass takes it before its send.
  AttemptLimit deadline() { return StartAttempt(station().socketTimeoutMs); }

  // A failed connect stops the test and prints the captured log. No later expectation would mean
  // anything without the connection.
  void Connect(const ScriptedPeer& peer, int s = kStation) {
    ASSERT_EQ(testing::ConnectStation(record(), s, peer.ip(), peer.port()), 0) << log_.Dump();
  }

  // Frames `request` and runs one pass and the closing bookkeeping, as an
  // operation with one pass does.
  int32_t Operation(Flavour flavour, const Bytes& request, int blockSize, ExchangeResult& result,
                    int s = kStation) {
    // The frame is kept in lastFrame_. Tests compare it with what the peer received and with the
    // reply, and take its identifier from it.
    uint8_t frame[kMaxFrameSize];
    int length = static_cast<int>(request.size());
    EXPECT_EQ(BuildTcpFrame(request.data(), &length, frame), 0);
    lastFrame_ = FrameOf(frame, length);
    const ExchangeCall call{record(), s, flavour, kTag, blockSize};
    VpiTcpSendRcv(call, frame, length, result);
    // An aborted pass skips the closing bookkeeping, as a real operation would.
    if (!result.aborted) FinishExchange(call, result);
    return result.status;
  }

  // The closing bookkeeping of an operation on kStation that ended with
  // `status` and `reply`.
  void Finish(Flavour flavour, int32_t status, const uint8_t (&reply)[kReplyCapacity], int blockSize) {
    // Only the status and the reply are filled in. This lets FinishExchange's counting and logging
    // be tested with no connection at all.
    ExchangeResult result{};
    result.status = status;
    std::memcpy(result.reply, reply, sizeof result.reply);
    FinishExchange(ExchangeCall{record(), kStation, flavour, kTag, blockSize}, result);
  }

  int32_t ReadRegisters(uint16_t start, uint16_t quantity, ExchangeResult& result,
                        int s = kStation) {
    // Function 3 on unit 1, with the start and the quantity in big-endian order. For example,
    // start 9 and quantity 3 give {1, 3, 0, 9, 0, 3}. The quantity doubles as the block size shown
    // in the log lines.
    const Bytes request = {1, 3, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                           static_cast<uint8_t>(quantity >> 8), static_cast<uint8_t>(quantity)};
    return Operation(Flavour::kRead, request, quantity, result, s);
  }

  int32_t WriteRegister(uint16_t address, uint16_t value, ExchangeResult& result) {
    // Function 6 writes one register, so the block size is always 1.
    const Bytes request = {1, 6, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return Operation(Flavour::kWrite, request, 1, result);
  }

  // Owns the instance record that every helper of the fixture works on.
  InstanceBlock block_;
  // Captures the driver's log lines. Tests clear it just before the part they check.
  LogCapture log_;
  Bytes lastFrame_;
};

// A reply to `request` changed by `edit`.
Bytes Edited(const Bytes& request, void (*edit)(Bytes&)) {
  Bytes reply = NormalReply(request);
  edit(reply);
  return reply;
}

// One row is one pass against a scripted peer. It holds the expected status, the counter changes,
// the number of attempts the peer sees, and the log lines with their counts.
struct PassCase {
  const char* name;
  Flavour flavour;
  // Copied into the record's receivedFramesChecking. With 0, a reply with another transaction
  // identifier is accepted, as the AcceptedWhenNotChecked row shows.
  int32_t receivedFramesChecking;
  // The peer's answer to the k-th request of the pass.
  PeerAction (*answer)(const Bytes& request, int k);
  // 0 for an accepted reply, 1 for an error or exception reply, and 2 when every attempt failed.
  int32_t status;
  Counters delta;  // after the pass and the closing bookkeeping
  size_t requests;
  std::vector<std::string> lines;  // each present exactly as many times as listed
};

PeerAction Normal(const Bytes& r, int) { return PeerAction::Reply(NormalReply(r)); }
// Flips bit 0x40 of the identifier's low byte, so the reply names another transaction.
PeerAction OtherTransaction(const Bytes& r, int) {
  return PeerAction::Reply(Edited(r, [](Bytes& b) { b[1] ^= 0x40; }));
}
// Flips the lowest bit of the unit byte at offset 6.
PeerAction OtherUnit(const Bytes& r, int) {
  return PeerAction::Reply(Edited(r, [](Bytes& b) { b[6] ^= 0x01; }));
}
// Replaces the function byte with 4, which the read (3) and write (6) requests never send.
PeerAction OtherFunction(const Bytes& r, int) {
  return PeerAction::Reply(Edited(r, [](Bytes& b) { b[7] = 4; }));
}
PeerAction OtherUnitOnce(const Bytes& r, int k) {
  return k == 0 ? OtherUnit(r, k) : Normal(r, k);
}
PeerAction OtherTransactionThrice(const Bytes& r, int k) {
  return k < 3 ? OtherTransaction(r, k) : Normal(r, k);
}
PeerAction Exception02(const Bytes& r, int) { return PeerAction::Reply(ExceptionReply(r, 2)); }
PeerAction Exception07(const Bytes& r, int) { return PeerAction::Reply(ExceptionReply(r, 7)); }
PeerAction Exception11(const Bytes& r, int) { return PeerAction::Reply(ExceptionReply(r, 11)); }
// The exception reply comes from another unit. Its nine bytes still end the pass as exception 04,
// and no mismatch is reported.
PeerAction NineBytesOtherUnit(const Bytes& r, int) {
  // Nine bytes end the pass as an error response before the echo is checked.
  Bytes reply = ExceptionReply(r, 4);
  reply[6] ^= 0x01;
  return PeerAction::Reply(reply);
}
PeerAction Silent(const Bytes&, int) { return PeerAction::Silence(); }
// One byte short of the expected length. The receive keeps waiting until the attempt times out,
// which is why the ReadShortReply row shows status 2.
PeerAction Short(const Bytes& r, int) {
  Bytes reply = NormalReply(r);
  reply.resize(reply.size() - 1);
  return PeerAction::Reply(reply);
}
// Sent in three pieces (3, 5 and the rest), so the receive has to gather them into one reply.
PeerAction SplitInThree(const Bytes& r, int) {
  const Bytes reply = NormalReply(r);
  return PeerAction::Split({Bytes(reply.begin(), reply.begin() + 3),
                            Bytes(reply.begin() + 3, reply.begin() + 8),
                            Bytes(reply.begin() + 8, reply.end())},
                           20);
}
// Split after seven bytes, before the function byte. The receive cannot see the exception bit
// until the second piece arrives.
PeerAction SplitException(const Bytes& r, int) {
  const Bytes reply = ExceptionReply(r, 3);
  return PeerAction::Split({Bytes(reply.begin(), reply.begin() + 7),
                            Bytes(reply.begin() + 7, reply.end())},
                           20);
}
PeerAction SilentThenNormal(const Bytes& r, int k) { return k == 0 ? Silent(r, k) : Normal(r, k); }

const Flavour kRead = Flavour::kRead;
const Flavour kWrite = Flavour::kWrite;

// Delta order: numComms, numSuccess, numFails, errors, commFails, online. Reads make four attempts
// and count one failure per failed attempt. Write rows count each failed attempt and also each
// retry: four failures with three retries give 7, and one failure with one retry gives 2. Status 1
// adds one error and leaves online at 1. Status 2 adds one commFail and leaves online at 0.
const PassCase kPassCases[] = {
    {"ReadAnswered", kRead, 1, Normal, 0, {1, 1, 0, 0, 0, 1}, 1, {}},
    {"WriteAnswered", kWrite, 1, Normal, 0, {1, 1, 0, 0, 0, 1}, 1, {}},
    {"ReadSplitReply", kRead, 1, SplitInThree, 0, {1, 1, 0, 0, 0, 1}, 1, {}},
    {"ReadException02",
     kRead, 1, Exception02, 1, {1, 0, 0, 1, 0, 1}, 1,
     {"TOLDEX: DoBlockRead() error response",
      "TOLDEX: DoBlockRead() failed. Tag '0140010' Blocksize 3 Errcode 02h - Illegal Data Address"}},
    {"ReadException07",
     kRead, 1, Exception07, 1, {1, 0, 0, 1, 0, 1}, 1,
     {"TOLDEX: DoBlockRead() failed. Tag '0140010' Blocksize 3 Errcode 07h - 07h"}},
    {"ReadException03SplitAfterSevenBytes",
     kRead, 1, SplitException, 1, {1, 0, 0, 1, 0, 1}, 1,
     {"TOLDEX: DoBlockRead() failed. Tag '0140010' Blocksize 3 Errcode 03h - Illegal Data Value"}},
    {"WriteException11",
     kWrite, 1, Exception11, 1, {1, 0, 0, 1, 0, 1}, 1,
     {"TOLDEX: DoWrite() writing tag '0140010' Blocksize 1 failed. Errorcode: 0Bh - Gateway Problem"}},
    {"ReadNineBytesFromAnotherUnit",
     kRead, 1, NineBytesOtherUnit, 1, {1, 0, 0, 1, 0, 1}, 1,
     {"TOLDEX: DoBlockRead() error response",
      "TOLDEX: DoBlockRead() failed. Tag '0140010' Blocksize 3 Errcode 04h - Server Failure"}},
    {"ReadOtherTransactionFourTimes",
     kRead, 1, OtherTransaction, 2, {4, 0, 4, 0, 1, 0}, 4,
     {"TOLDEX: DoBlockRead() reading tag '0140010' Blocksize 3 retry 1",
      "TOLDEX: DoBlockRead() reading tag '0140010' Blocksize 3 retry 2",
      "TOLDEX: DoBlockRead() reading tag '0140010' Blocksize 3 retry 3",
      "TOLDEX: DoBlockRead() reading tag '0140010' Blocksize 3 failed rc = 2"}},
    {"ReadOtherTransactionAcceptedWhenNotChecked", kRead, 0, OtherTransaction, 0,
     {1, 1, 0, 0, 0, 1}, 1, {}},
    {"ReadOtherTransactionThriceThenRight", kRead, 1, OtherTransactionThrice, 0,
     {4, 1, 3, 0, 0, 1}, 4, {}},
    {"WriteOtherTransactionFourTimes",
     kWrite, 1, OtherTransaction, 2, {4, 0, 7, 0, 1, 0}, 4,
     {"TOLDEX: DoWrite() writing tag '0140010' Blocksize 1 retry 3",
      "TOLDEX: DoWrite() Comms fail writing to tag '0140010'"}},
    {"ReadOtherUnitFourTimes",
     kRead, 1, OtherUnit, 1, {4, 0, 4, 1, 0, 1}, 4,
     {"TOLDEX: DoBlockRead() Request /Reply mismatch", "TOLDEX: DoBlockRead() Request /Reply mismatch",
      "TOLDEX: DoBlockRead() Request /Reply mismatch", "TOLDEX: DoBlockRead() Request /Reply mismatch"}},
    {"ReadOtherFunctionFourTimes", kRead, 1, OtherFunction, 1, {4, 0, 4, 1, 0, 1}, 4, {}},
    {"WriteOtherUnitFourTimes",
     kWrite, 1, OtherUnit, 1, {4, 0, 7, 1, 0, 1}, 4,
     {"TOLDEX: DoWrite() Request /Reply mismatch", "TOLDEX: DoWrite() Request /Reply mismatch",
      "TOLDEX: DoWrite() Request /Reply mismatch", "TOLDEX: DoWrite() Request /Reply mismatch"}},
    {"ReadOtherUnitOnce", kRead, 1, OtherUnitOnce, 0, {2, 1, 1, 0, 0, 1}, 2,
     {"TOLDEX: DoBlockRead() reading tag '0140010' Blocksize 3 retry 1"}},
    {"WriteOtherUnitOnce", kWrite, 1, OtherUnitOnce, 0, {2, 1, 2, 0, 0, 1}, 2,
     {"TOLDEX: DoWrite() writing tag '0140010' Blocksize 1 retry 1"}},
    {"ReadSilent",
     kRead, 1, Silent, 2, {4, 0, 4, 0, 1, 0}, 4,
     {"TOLDEX: RecvStr() failed. Sock errorcode = 10060", "TOLDEX: RecvStr() failed. Sock errorcode = 10060",
      "TOLDEX: RecvStr() failed. Sock errorcode = 10060", "TOLDEX: RecvStr() failed. Sock errorcode = 10060",
      "TOLDEX: DoBlockRead() failed on RecvStr() Socket Error",
      "TOLDEX: DoBlockRead() failed on RecvStr() Socket Error",
      "TOLDEX: DoBlockRead() failed on RecvStr() Socket Error",
      "TOLDEX: DoBlockRead() failed on RecvStr() Socket Error",
      "TOLDEX: DoBlockRead() reading tag '0140010' Blocksize 3 failed rc = 2"}},
    {"WriteSilent",
     kWrite, 1, Silent, 2, {4, 0, 7, 0, 1, 0}, 4,
     {"TOLDEX: DoBlockWrite() failed on RecvStr() Socket Error",
      "TOLDEX: DoBlockWrite() failed on RecvStr() Socket Error",
      "TOLDEX: DoBlockWrite() failed on RecvStr() Socket Error",
      "TOLDEX: DoBlockWrite() failed on RecvStr() Socket Error",
      "TOLDEX: DoWrite() writing tag '0140010' Blocksize 1 retry 1",
      "TOLDEX: DoWrite() writing tag '0140010' Blocksize 1 retry 2",
      "TOLDEX: DoWrite() writing tag '0140010' Blocksize 1 retry 3",
      "TOLDEX: DoWrite() Comms fail writing to tag '0140010'"}},
    {"ReadShortReply", kRead, 1, Short, 2, {4, 0, 4, 0, 1, 0}, 4, {}},
    {"ReadSilentOnceThenAnswered", kRead, 1, SilentThenNormal, 0, {2, 1, 1, 0, 0, 1}, 2, {}},
};

// The same fixture runs once per row of kPassCases.
class PassTest : public ExchangeTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassTest, StatusCountersAndLines) {
  const PassCase& c = GetParam();
  record().receivedFramesChecking = c.receivedFramesChecking;
  ScriptedPeer peer;
  // Numbers the peer's answers, so a responder can answer the k-th attempt differently from the
  // others.
  std::atomic<int> k{0};
  peer.SetResponder([&](const Bytes& request) { return c.answer(request, k++); });
  Connect(peer);
  // Taken after connecting, so the delta holds only what the pass and its bookkeeping counted.
  const Counters before = CountersOf(station());
  log_.Clear();

  ExchangeResult result;
  const int32_t status = c.flavour == kRead ? ReadRegisters(9, 3, result) : WriteRegister(9, 0x1234, result);
  EXPECT_EQ(status, c.status) << log_.Dump();
  EXPECT_FALSE(result.aborted);
  const Counters after = CountersOf(station());
  // Every field is a difference except online, which is compared as it stands after the pass.
  const Counters delta = {after.numComms - before.numComms, after.numSuccess - before.numSuccess,
                          after.numFails - before.numFails, after.errors - before.errors,
                          after.commFails - before.commFails, after.online};
  EXPECT_EQ(delta, c.delta) << log_.Dump();
  // Waits up to 2000 for the peer to have recorded every attempt before the requests are counted.
  ASSERT_TRUE(peer.WaitForRequests(c.requests, 2000));
  const std::vector<Bytes> requests = peer.Requests();
  EXPECT_EQ(requests.size(), c.requests);
  for (const Bytes& request : requests) {
    // A retry resends the identical frame, identifier included. It does not frame the request
    // again.
    EXPECT_EQ(request, lastFrame_) << "every attempt sends the same frame, identifier included";
  }

  // Each distinct listed line must appear exactly as many times as it is listed. Lines the row
  // does not list are not checked here.
  std::vector<std::string> distinct;
  for (const std::string& line : c.lines) {
    if (std::find(distinct.begin(), distinct.end(), line) == distinct.end()) distinct.push_back(line);
  }
  for (const std::string& line : distinct) {
    const int wanted = static_cast<int>(std::count(c.lines.begin(), c.lines.end(), line));
    EXPECT_EQ(log_.Count(line), wanted) << line << "\n" << log_.Dump();
  }
  if (status == 0) {
    const Bytes reply(result.reply, result.reply + result.receivedLength);
    // With checking off, the accepted reply may carry another identifier, so it would not equal
    // NormalReply of the frame.
    if (c.receivedFramesChecking == 1) {
      EXPECT_EQ(reply, NormalReply(lastFrame_));
    }
  }
  // The retries are numbered 1 to attempts - 1, and only failures are retried.
  const std::string retryPrefix = c.flavour == kRead ? "TOLDEX: DoBlockRead() reading tag '0140010' Blocksize 3 retry "
                                                     : "TOLDEX: DoWrite() writing tag '0140010' Blocksize 1 retry ";
  // A pass with n attempts logs retries 1 to n − 1. A pass answered at once logs none;
  // ReadOtherTransactionFourTimes logs three.
  EXPECT_EQ(log_.CountContaining(retryPrefix), static_cast<int>(c.requests) - 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PassTest, ::testing::ValuesIn(kPassCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every attempt gets a reply with a flipped identifier. The read and the write each log one line
// per attempt that names both identifiers, at level 8. For example, query 5 is answered as 5 ^
// 0x40 = 69.
TEST_F(ExchangeTest, ReplyLinesCarryBothIdentifiersAndTheRightLevels) {
  ScriptedPeer peer;
  peer.SetResponder([](const Bytes& r) { return OtherTransaction(r, 0); });
  Connect(peer);
  log_.Clear();
  ExchangeResult result;
  ReadRegisters(0, 1, result);
  // The identifier's low byte sits at offset 1 of the frame, and the high byte is always 0.
  const int query = lastFrame_[1];
  const int reply = query ^ 0x40;
  EXPECT_EQ(log_.Count("TOLDEX: VpiTcpSendRcv() answer is not related to the query : Query iId= " +
                           std::to_string(query) + ", reponse = " + std::to_string(reply),
                       8),
            4)
      << log_.Dump();
  EXPECT_EQ(log_.Count("TOLDEX: DoBlockRead() reading tag '0140010' Blocksize 1 failed rc = 2", 8), 1);

  log_.Clear();
  WriteRegister(0, 1, result);
  const int writeQuery = lastFrame_[1];
  EXPECT_EQ(log_.Count("TOLDEX: DoWrite() anwser is not related to the query. iId query = " +
                           std::to_string(writeQuery) + ", iId response = " +
                           std::to_string(writeQuery ^ 0x40),
                       8),
            4)
      << log_.Dump();
  // Both passes, including their final failure lines, log only at level 8.
  for (const testing::LogLine& line : log_.Lines()) {
    EXPECT_EQ(line.level, 8) << line.text;
  }
}

// After an orderly close the receive fails with socket error 0. All four attempts fail, the pass
// ends with status 2, and the station goes offline.
TEST_F(ExchangeTest, PeerThatClosesGivesStatusTwoWithErrorZero) {
  ScriptedPeer peer;
  peer.Queue(PeerAction::Close());
  Connect(peer);
  log_.Clear();
  ExchangeResult result;
  EXPECT_EQ(ReadRegisters(0, 2, result), 2);
  const std::vector<testing::LogLine> lines = log_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "TOLDEX: RecvStr() failed. Sock errorcode = 0") << log_.Dump();
  EXPECT_EQ(lines[1].text, "TOLDEX: DoBlockRead() failed on RecvStr() Socket Error");
  const StationRecord& s = station();
  EXPECT_EQ(s.numComms, 4u);
  EXPECT_EQ(s.numFails, 4u);
  EXPECT_EQ(s.commFails, 1u);
  EXPECT_EQ(s.online, 0);
  // The exchange leaves the handle set even after four failed attempts on a closed connection.
  EXPECT_NE(s.socket, platform::kNoSocket) << "the exchange never closes the connection";
  EXPECT_EQ(s.happened.socketErrors, 4u) << "each failed attempt is one socket error in the record";
}

TEST_F(ExchangeTest, TheStationRecordKeepsTheLastSocketErrorAndWhereItHappened) {
  // A silent peer: every attempt times out at the receive.
  ScriptedPeer peer;
  peer.SetResponder([](const Bytes& r) { return Silent(r, 0); });
  Connect(peer);
  // Only the increase is checked, so errors counted before the pass do not matter.
  const uint32_t before = station().happened.socketErrors;
  ExchangeResult result;
  EXPECT_EQ(ReadRegisters(0, 1, result), 2);
  EXPECT_EQ(station().happened.socketErrors - before, 4u);
  // The record keeps the code and the step of the most recent socket error.
  EXPECT_EQ(station().happened.lastSocketError, platform::kSockErrTimedOut);
  EXPECT_EQ(station().happened.lastSocketStep, static_cast<int32_t>(SocketStep::kReceive));
  EXPECT_EQ(station().happened.connectError, 0) << "the station did connect";
}

TEST_F(ExchangeTest, PeerThatResetsIsReportedAsAResetWithStationAndTag) {
  ScriptedPeer peer;
  peer.Queue(PeerAction::Reset());
  Connect(peer);
  log_.Clear();
  ExchangeResult result;
  EXPECT_EQ(ReadRegisters(0, 2, result), 2);
  const char* const resetOnReceive =
      "TOLDEX: DoBlockRead() Connection reset on recv(). IP: '127.0.0.1' Sock errcode: 10054 Tag "
      "'0140010' Blocksize 2";
  // If the reset shows at the receive, the else branch checks its lines. Under Wine it may show at
  // a later send instead.
  if (testing::RunningUnderWine() && log_.Count(resetOnReceive, 32) == 0) {
    // Windows fails the receive with 10054. Wine at times lets the receive
    // read the peer's reset as an orderly close (0), as test_platform also
    // meets; the reset then shows at the next attempt's send.
    EXPECT_EQ(log_.Count("TOLDEX: RecvStr() failed. Sock errorcode = 0", 8), 1) << log_.Dump();
    EXPECT_GE(log_.Count("TOLDEX: DoBlockRead() Connection reset on send() IP: '127.0.0.1' Sock "
                         "errcode: 10054 Tag '0140010' Blocksize 2",
                         32),
              1)
        << log_.Dump();
  } else {
    EXPECT_EQ(log_.Count("TOLDEX: RecvStr() failed. Sock errorcode = 10054", 8), 1) << log_.Dump();
    EXPECT_EQ(log_.Count(resetOnReceive, 32), 1) << log_.Dump();
  }
  // The later attempts find the connection gone, at the send or the receive.
  EXPECT_EQ(station().numComms, 4u);
  EXPECT_EQ(station().numFails, 4u);
  EXPECT_EQ(station().commFails, 1u);

  // The same on a write, with the write's own line.
  ScriptedPeer second;
  second.Queue(PeerAction::Reset());
  Connect(second);
  log_.Clear();
  EXPECT_EQ(WriteRegister(0, 1, result), 2);
  EXPECT_GE(log_.Count("TOLDEX: DoBlockWrite() Connection has been reset, tag concerned '0140010' "
                       "Blocksize 1",
                       32),
            1)
      << log_.Dump();
}

// The station has an address but was never connected. Every attempt fails at the send with 10038
// and no receive is tried. As in the pass table, the write counts 7 failures for four attempts and
// the read 4.
TEST_F(ExchangeTest, StationWithoutSocketFailsEveryAttemptAtTheSend) {
  struct Case {
    Flavour flavour;
    uint32_t fails;
  };
  for (const Case& c : {Case{kRead, 4}, Case{kWrite, 7}}) {
    // Re-preparing the instance resets the station, so the second case starts from zero counters.
    testing::PrepareInstance(record(), kShortTimeoutMs);
    std::strcpy(station().ip, "127.0.0.1");
    log_.Clear();
    ExchangeResult result;
    const int32_t status = c.flavour == kRead ? ReadRegisters(0, 1, result) : WriteRegister(0, 1, result);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(station().numComms, 4u);
    EXPECT_EQ(station().numFails, c.fails);
    EXPECT_EQ(station().commFails, 1u);
    EXPECT_EQ(station().online, 0);
    EXPECT_EQ(log_.Count("TOLDEX: SendStr() failed. Sock errorcode = 10038", 8), 4) << log_.Dump();
    EXPECT_EQ(log_.Count("TOLDEX: DoBlockRead() failed on SendStr() Socket Error", 8),
              c.flavour == kRead ? 4 : 0);
    // The send fails, so no receive is ever attempted.
    EXPECT_EQ(log_.CountContaining("RecvStr"), 0);
    EXPECT_EQ(station().happened.socketErrors, 4u);
    EXPECT_EQ(station().happened.lastSocketError, platform::kSockErrNotSocket);
    EXPECT_EQ(station().happened.lastSocketStep, static_cast<int32_t>(SocketStep::kSend));
  }
}

// FinishExchange never touches numComms, which stays 0 here. Status 0 counts a success and sets
// online. Status 1 counts an error. Status 2 counts a commFail and sets online to 0 only when it
// was 1.
TEST_F(ExchangeTest, FinishExchangeCountsAndClearsOnlineOnlyOnStatusTwo) {
  StationRecord& s = station();
  // An all-zero reply has no exception bit in its function byte, so status 1 is counted as an
  // error without an exception line.
  uint8_t reply[kReplyCapacity] = {};
  Finish(kRead, 0, reply, 1);
  EXPECT_EQ(CountersOf(s), (Counters{0, 1, 0, 0, 0, 1}));
  Finish(kWrite, 1, reply, 1);
  EXPECT_EQ(CountersOf(s), (Counters{0, 1, 0, 1, 0, 1}));
  EXPECT_TRUE(log_.Lines().empty()) << "a mismatch without the exception bit logs nothing";
  EXPECT_EQ(s.happened.exceptionReplies, 0u) << "and is no exception reply";
  Finish(kWrite, 2, reply, 1);
  EXPECT_EQ(CountersOf(s), (Counters{0, 1, 0, 1, 1, 0}));
  s.online = 7;  // only a 1 is cleared
  Finish(kRead, 2, reply, 1);
  EXPECT_EQ(s.online, 7);
  EXPECT_EQ(s.commFails, 2u);

  // The counters wrap at 2^32.
  s.numSuccess = 0xFFFFFFFFu;
  Finish(kRead, 0, reply, 1);
  EXPECT_EQ(s.numSuccess, 0u);
}

TEST_F(ExchangeTest, FinishExchangeShowsEveryExceptionCode) {
  for (int code = 0; code < 256; ++code) {
    // Header bytes, then unit 1 at offset 6, then function 3 with the exception bit (0x83), then
    // the code at offset 8.
    uint8_t reply[kReplyCapacity] = {0, 0, 0, 0, 0, 3, 1, 0x83, static_cast<uint8_t>(code)};
    char scratch[8];
    const std::string text = ExceptionText(static_cast<uint8_t>(code), scratch);
    char hex[8];
    // Two upper-case hex digits, the same form ExceptionText uses for unnamed codes.
    std::snprintf(hex, sizeof hex, "%02X", code);
    log_.Clear();
    // The block size is logged as 16 bits: 70000 − 65536 = 4464.
    Finish(kRead, 1, reply, 70000);
    EXPECT_TRUE(log_.Has(std::string("TOLDEX: DoBlockRead() failed. Tag '0140010' Blocksize 4464 Errcode ") +
                             hex + "h - " + text,
                         8))
        << log_.Dump();
    EXPECT_EQ(station().happened.lastExceptionCode, code);
    log_.Clear();
    Finish(kWrite, 1, reply, 2);
    EXPECT_TRUE(log_.Has(std::string("TOLDEX: DoWrite() writing tag '0140010' Blocksize 2 failed. Errorcode: ") +
                             hex + "h - " + text,
                         8))
        << log_.Dump();
  }
  // 256 codes × 2 calls (a read and a write) give 512, each counted once as an error and once as
  // an exception reply.
  EXPECT_EQ(station().errors, 512u);
  EXPECT_EQ(station().happened.exceptionReplies, 512u);
}

// --- Stale bytes -------------------------------------------------------------------

TEST_F(ExchangeTest, LateReplyIsDiscardedAndNeverTakenForTheNextOne) {
  // Without the identifier check a stale reply would pass every other check.
  record().receivedFramesChecking = 0;
  ScriptedPeer peer;
  Connect(peer);
  ExchangeResult result;
  // Four silent attempts fail. The reply to this frame then arrives late.
  EXPECT_EQ(ReadRegisters(100, 3, result), 2);  // the peer is silent
  const Bytes firstFrame = lastFrame_;

  // The reply to the first read arrives after the pass gave up on it.
  Bytes late = NormalReply(firstFrame);
  // The data bytes are replaced with 0xEE. If the late reply were taken for the next one, the
  // comparison with NormalReply would fail.
  for (size_t i = 9; i < late.size(); ++i) late[i] = 0xEE;
  ASSERT_TRUE(peer.Inject(late));
  // Gives the injected bytes time to reach the driver's socket before the next send.
  platform::SleepMilliseconds(100);  // let it land in the driver's socket

  peer.SetResponder(AnswerNormally());
  log_.Clear();
  EXPECT_EQ(ReadRegisters(100, 3, result), 0) << log_.Dump();
  EXPECT_EQ(Bytes(result.reply, result.reply + result.receivedLength), NormalReply(lastFrame_));
  // The late reply for three registers is 9 + 2 × 3 = 15 bytes. SendStr drops all of them before
  // it sends.
  EXPECT_EQ(log_.Count("TOLDEX: SendStr() discarded 15 stale bytes", 8), 1) << log_.Dump();
  // Four failed attempts plus one answered attempt make five. Discarding the stale bytes does not
  // count as an attempt.
  EXPECT_EQ(station().numComms, 5u) << "the discard costs no attempt";
}

TEST_F(ExchangeTest, SurplusBytesOfALongReplyAreDiscardedBeforeTheNextSend) {
  ScriptedPeer peer;
  peer.SetResponder([](const Bytes& r) {
    Bytes reply = NormalReply(r);
    reply.insert(reply.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});
    return PeerAction::Reply(reply);
  });
  Connect(peer);
  ExchangeResult result;
  ASSERT_EQ(ReadRegisters(7, 2, result), 0);
  // Two registers give 9 + 4 = 13 bytes. The five extra bytes stay unread in the socket.
  EXPECT_EQ(result.receivedLength, 13) << "the receive stops at the expected length";
  EXPECT_EQ(Bytes(result.reply, result.reply + 13), NormalReply(lastFrame_));

  peer.SetResponder(AnswerNormally());
  // Lets the five surplus bytes arrive before the next send, which discards them.
  platform::SleepMilliseconds(50);
  log_.Clear();
  ASSERT_EQ(ReadRegisters(8, 1, result), 0);
  EXPECT_EQ(Bytes(result.reply, result.reply + result.receivedLength), NormalReply(lastFrame_));
  EXPECT_EQ(log_.Count("TOLDEX: SendStr() discarded 5 stale bytes", 8), 1) << log_.Dump();
}

TEST_F(ExchangeTest, NothingStaleNoLine) {
  ScriptedPeer peer;
  peer.SetResponder(AnswerNormally());
  Connect(peer);
  ExchangeResult result;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ReadRegisters(static_cast<uint16_t>(i), 2, result), 0);
  // With every reply exactly as long as expected, no send finds stale bytes, so no discard line is
  // logged.
  EXPECT_EQ(log_.CountContaining("stale"), 0) << log_.Dump();
}

// --- Threads ----------------------------------------------------------------------

TEST_F(ExchangeTest, FourThreadsOnOneStationAndTwoOnOthersEachGetTheirOwnReplies) {
  // No identifier check: only the station's serialisation keeps replies apart.
  record().receivedFramesChecking = 0;
  // Three peers on separate loopback addresses, one for each of stations 1, 2 and 3.
  ScriptedPeer shared("127.0.0.1");
  ScriptedPeer second("127.0.0.2");
  ScriptedPeer third("127.0.0.3");
  // The peers take their time, so that unserialised exchanges would overlap.
  auto slowly = [](const Bytes& request) {
    // Byte 9 of the frame is the start address's low byte. Every third start makes its reply wait,
    // so overlapping exchanges on a station would mix replies.
    const int pause = (request[9] % 3 == 0) ? 1 : 0;
    return PeerAction::Reply(NormalReply(request), pause);
  };
  for (ScriptedPeer* peer : {&shared, &second, &third}) peer->SetResponder(slowly);
  Connect(shared, 1);
  Connect(second, 2);
  Connect(third, 3);
  log_.Clear();

  constexpr int kReadsPerThread = 150;
  // Threads 0 to 3 share station 1, thread 4 uses station 2 and thread 5 station 3.
  const int stations[] = {1, 1, 1, 1, 2, 3};
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const int s = stations[t];
      for (int i = 0; i < kReadsPerThread; ++i) {
        // Each thread asks for registers no other thread asks for.
        const uint16_t start = static_cast<uint16_t>(t * 1000 + i);
        const uint16_t quantity = static_cast<uint16_t>(1 + (i % 4));
        const Bytes request = {1, 3, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                               0, static_cast<uint8_t>(quantity)};
        uint8_t frame[kMaxFrameSize];
        int length = static_cast<int>(request.size());
        BuildTcpFrame(request.data(), &length, frame);
        ExchangeResult result;
        const ExchangeCall call{record(), s, Flavour::kRead, kTag, quantity};
        VpiTcpSendRcv(call, frame, length, result);
        FinishExchange(call, result);
        // A read of q registers must come back as 9 + 2q bytes.
        if (result.status != 0 || result.receivedLength != 9 + 2 * quantity) {
          ++failed;
          continue;
        }
        for (uint16_t k = 0; k < quantity; ++k) {
          // Register k of the reply is big-endian, at offsets 9 + 2k and 10 + 2k.
          const uint16_t value =
              static_cast<uint16_t>((result.reply[9 + 2 * k] << 8) | result.reply[10 + 2 * k]);
          if (value != RegisterPattern(static_cast<uint16_t>(start + k))) {
            ++wrong;
            break;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0) << log_.Dump();
  EXPECT_EQ(wrong.load(), 0);
  // 4 × 150 = 600 attempts for 600 successes, so no read on the shared station needed a retry.
  EXPECT_EQ(station(1).numComms, 4u * kReadsPerThread);
  EXPECT_EQ(station(1).numSuccess, 4u * kReadsPerThread);
  EXPECT_EQ(station(2).numSuccess, 1u * kReadsPerThread);
  EXPECT_EQ(station(3).numSuccess, 1u * kReadsPerThread);
  EXPECT_EQ(station(1).numFails + station(2).numFails + station(3).numFails, 0u);
  // The peer saw exactly one request per read, so no read was ever resent.
  EXPECT_EQ(shared.RequestCount(), 4u * kReadsPerThread);
  EXPECT_EQ(log_.CountContaining("stale"), 0);
}

// --- RecvStr and SendStr on their own -------------------------------------------

TEST_F(ExchangeTest, RecvStrAsksForNoMoreThanTheCapacityAndStopsOnAnException) {
  ScriptedPeer peer;
  Connect(peer);
  // SendStr and RecvStr are called directly on the station's socket, without the attempt loop.
  const platform::SocketHandle socket = station().socket;
  const Bytes request = testing::ReadFrame(9, 1, 3, 0, 10);
  int error = -1;

  // Expected length 0: one receive, whatever it brings.
  peer.Queue(PeerAction::Reply(Bytes{1, 2, 3}));
  // SendStr returns the number of bytes sent: the twelve-byte frame.
  ASSERT_EQ(SendStr(socket, static_cast<int>(request.size()), request.data(), deadline(), &error),
            12);
  EXPECT_EQ(error, 0);
  uint8_t buffer[kReplyCapacity + 8];
  std::memset(buffer, 0x77, sizeof buffer);
  // With an expected length of 0, a single receive returns whatever has arrived: here three bytes.
  EXPECT_EQ(RecvStr(socket, 0, kReplyCapacity, buffer, deadline(), &error), 3);

  // Expected beyond the capacity: the capacity bounds the receive.
  Bytes big(20, 0x42);
  peer.Queue(PeerAction::Reply(big));
  ASSERT_EQ(SendStr(socket, static_cast<int>(request.size()), request.data(), deadline(), &error),
            12);
  std::memset(buffer, 0x77, sizeof buffer);
  // The expected length 25 is larger than the capacity 10, so only 10 of the 20 bytes are read.
  EXPECT_EQ(RecvStr(socket, 25, 10, buffer, deadline(), &error), 10);
  EXPECT_EQ(buffer[10], 0x77) << "nothing beyond the capacity is written";

  // An exception reply ends the receive at nine bytes, before the expected length.
  peer.Queue(PeerAction::Reply(ExceptionReply(request, 2)));
  ASSERT_EQ(SendStr(socket, static_cast<int>(request.size()), request.data(), deadline(), &error),
            12);
  // The exception bit ends the receive at nine bytes, although 29 were expected.
  EXPECT_EQ(RecvStr(socket, 29, kReplyCapacity, buffer, deadline(), &error), 9) << log_.Dump();
  EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace toldex
