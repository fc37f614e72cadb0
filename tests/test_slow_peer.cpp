// A peer that sends its reply a byte at a time, each byte inside the socket's
// time-out: a read or write still ends within one pass's worst case (four
// attempts of one time-out each, each counted from the attempt's send), and so
// does an EndVpi that waits for it. A reply whose pieces all come within the
// time-out is still taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "records/host_records.h"
#include "records/instance.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "qirpro.h"
#include "support/access_bench.h"
#include "support/build_speed.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_peer.h"

namespace toldex {
namespace {

using testing::Bytes;
using testing::InstanceBlock;
using testing::LogCapture;
using testing::MakeGate;
using testing::NormalReply;
using testing::PeerAction;
using testing::ScriptedPeer;
using testing::TempWorkDir;

constexpr char kLoopback[] = "127.0.0.1";
constexpr int32_t kTimeoutCs = 100;  // the shortest time-out ColdStart gives: one second
constexpr uint64_t kTimeoutMs = 1000;
constexpr uint64_t kPassMs = 4 * kTimeoutMs;
// Room for a busy machine (or Wine) on top of a pass's four time-outs.
constexpr uint64_t kMarginMs = 1500 * testing::kBuildSlowdown;
// A byte every this often keeps each receive inside its time-out.
constexpr int kSlowByteMs = 600;
// A byte every this often brings a 12-byte reply whole within the time-out.
constexpr int kQuickByteMs = 20;
constexpr int kStation = 1;
constexpr int32_t kHoldingRegisters = 4;

// The reply to each request, one byte per piece.
testing::Responder Trickle(int pauseMs) {
  return [pauseMs](const Bytes& request) {
    std::vector<Bytes> pieces;
    for (uint8_t byte : NormalReply(request)) pieces.push_back(Bytes{byte});
    return PeerAction::Split(pieces, pauseMs);
  };
}

struct Operation {
  const char* name;
  int32_t op;
  int32_t count;  // registers
};

const Operation kOperations[] = {
    {"single read", kOpSingleRead, 1},
    {"block read of 125 registers", kOpBlockRead, 125},
    {"single write", kOpSingleWrite, 1},
};

class SlowPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    QirCtlReset();
    dir_.WriteFile("TOLDEX01.INT", std::to_string(kStation) + " " + kLoopback + " " +
                                       std::to_string(peer_.port()) + "\n");
    ColdStartParams params{};
    params.startMode = 1;
    params.timeoutCs = kTimeoutCs;
    ASSERT_EQ(block_.Call(kOpColdStart, &params), 0);
    ASSERT_NE(block_.record().stations[kStation].socket, platform::kNoSocket) << log_.Dump();
  }
  void TearDown() override {
    block_.Call(kOpEndVpi, nullptr);
    QirCtlReset();
  }

  int32_t Run(const Operation& operation) {
    values_.assign(2 * 125, 0);
    gate_ = MakeGate(kStation, kHoldingRegisters, 0, -1, 16, operation.count, values_.data());
    return block_.Call(operation.op, &gate_);
  }

  ScriptedPeer peer_{kLoopback};
  TempWorkDir dir_;
  LogCapture log_;
  InstanceBlock block_;
  std::vector<uint8_t> values_;
  GateIo gate_{};
};

TEST_F(SlowPeer, AReplyTrickledInsideEachReceiveTimeOutEndsThePassWithinFourTimeOuts) {
  peer_.SetResponder(Trickle(kSlowByteMs));
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    const StationRecord& station = block_.record().stations[kStation];
    const uint32_t commsBefore = station.numComms;
    const uint32_t commFailsBefore = station.commFails;
    log_.Clear();
    const uint64_t start = platform::MonotonicMilliseconds();
    EXPECT_EQ(Run(operation), kStatusCommFailure);
    const uint64_t spent = platform::MonotonicMilliseconds() - start;
    EXPECT_LE(spent, kPassMs + kMarginMs);
    // Each attempt ran out as a time-out, with the usual lines and counters.
    EXPECT_EQ(station.numComms - commsBefore, 4u);
    EXPECT_EQ(station.commFails - commFailsBefore, 1u);
    EXPECT_EQ(log_.CountContaining("TOLDEX: RecvStr() failed. Sock errorcode = 10060"), 4)
        << log_.Dump();
  }
}

TEST_F(SlowPeer, AReplyWhosePiecesAllComeWithinTheTimeOutIsTaken) {
  peer_.SetResponder(Trickle(kQuickByteMs));
  for (const Operation& operation : {kOperations[0], kOperations[2]}) {
    SCOPED_TRACE(operation.name);
    log_.Clear();
    EXPECT_EQ(Run(operation), kStatusOk) << log_.Dump();
    EXPECT_EQ(log_.CountContaining("RecvStr() failed"), 0);
  }
}

TEST_F(SlowPeer, EndVpiDuringATrickledReplyReturnsWithinFourTimeOuts) {
  peer_.SetResponder(Trickle(kSlowByteMs));
  for (int i = 0; i < 2; ++i) {
    const Operation& operation = kOperations[i];
    SCOPED_TRACE(operation.name);
    if (i > 0) {
      // Started again after the first case's EndVpi.
      ColdStartParams params{};
      params.startMode = 1;
      params.timeoutCs = kTimeoutCs;
      ASSERT_EQ(block_.Call(kOpColdStart, &params), 0);
    }
    const size_t requestsBefore = peer_.RequestCount();
    auto call = std::async(std::launch::async, [&] { return Run(operation); });
    ASSERT_TRUE(peer_.WaitForRequests(requestsBefore + 1));
    const uint64_t start = platform::MonotonicMilliseconds();
    EXPECT_EQ(block_.Call(kOpEndVpi, nullptr), 0);
    EXPECT_LE(platform::MonotonicMilliseconds() - start, kPassMs + kMarginMs);
    // EndVpi waited for the call: it has returned already.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(call.get(), kStatusCommFailure);
  }
}

}  // namespace
}  // namespace toldex
