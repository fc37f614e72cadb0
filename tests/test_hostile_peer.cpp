// A peer on a station's port that streams bytes without end: every read and
// write on the station still returns, as a failure, and its station is free
// again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "access/value_codec.h"
#include "records/host_records.h"
#include "records/instance.h"
#include "platform/socket.h"
#include "support/access_bench.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_peer.h"
#include "support/station_setup.h"
#include "support/wait_for.h"

namespace toldex {
namespace {

using testing::InstanceBlock;
using testing::LogCapture;
using testing::MakeGate;

constexpr int32_t kTimeoutMs = 200;
constexpr char kFloodLine[] = "more keep coming, nothing sent";

// Accepts one connection and sends garbage on it, as fast as it goes, until
// stopped.
class FloodingPeer {
 public:
  FloodingPeer() {
    testing::EnsureSocketLibrary();
    listener_ = platform::SocketListen(platform::MakeSocketAddress("127.0.0.1", 0), 1);
    port_ = platform::SocketLocalPort(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FloodingPeer() {
    Stop();
    platform::SocketClose(listener_);
  }
  FloodingPeer(const FloodingPeer&) = delete;
  FloodingPeer& operator=(const FloodingPeer&) = delete;

  uint16_t port() const { return port_; }
  uint64_t sent() const { return sent_.load(); }
  // Waits until the connection's buffers are full and the peer sends no more
  // until someone reads (gives up after a while: the test then only asks
  // more of the driver).
  void WaitUntilBlocked() const {
    for (int i = 0; i < 100; ++i) {
      const uint64_t before = sent();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (sent() == before) return;
    }
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Serve() {
    const platform::SocketHandle connection = platform::SocketAccept(listener_);
    if (connection == platform::kNoSocket) return;
    // Short sends, so that a full buffer never keeps the peer from its stop.
    platform::SocketSetSendTimeout(connection, 50);
    const std::vector<uint8_t> garbage(16384, 0xEE);
    while (!stop_.load()) {
      const int count = platform::SocketSend(connection, garbage.data(), static_cast<int>(garbage.size()));
      if (count > 0) sent_.fetch_add(static_cast<uint64_t>(count));
    }
    platform::SocketClose(connection);
  }

  platform::SocketHandle listener_ = platform::kNoSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// Far beyond the worst case of one pass (four attempts, each at most a send
// and a receive time-out): a call that has not returned by then is held by
// the flood.
constexpr auto kPatience = std::chrono::seconds(30);
// The peer's buffers are full before each call, so it sends only what the
// call reads: a few frames' worth when the call drops a bounded amount, and
// without a bound as long as the flood outpaces the reading (hundreds of
// megabytes).
constexpr uint64_t kReadAtMost = 4u << 20;

TEST(HostilePeer, EveryCallOnAFloodedStationReturnsAsAFailure) {
  FloodingPeer flood;
  InstanceBlock block;
  testing::PrepareInstance(block.record(), kTimeoutMs);
  ASSERT_EQ(testing::ConnectStation(block.record(), 1, "127.0.0.1", flood.port()), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return flood.sent() > 0; }));

  struct Case {
    const char* what;
    int32_t op;
    int32_t memoryType;
    int32_t bitWidth;
    int32_t count;
  };
  const Case cases[] = {
      {"single read", kOpSingleRead, 4, 16, 1},
      {"block read", kOpBlockRead, 4, 16, 100},
      {"single write", kOpSingleWrite, 4, 16, 1},
      {"block write", kOpBlockWrite, 4, 16, 100},
      {"bit write", kOpSingleWrite, 0, 1, 1},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::vector<uint8_t> values(400, 0);
    GateIo gate = MakeGate(1, c.memoryType, 0, -1, c.bitWidth, c.count, values.data());
    flood.WaitUntilBlocked();
    const uint64_t sentBefore = flood.sent();
    auto call = std::async(std::launch::async, [&] { return block.Call(c.op, &gate); });
    const bool returned = call.wait_for(kPatience) == std::future_status::ready;
    if (!returned) flood.Stop();  // let the call end, so that the test can
    ASSERT_TRUE(returned) << c.what << " is still held by the flood";
    const int32_t status = call.get();
    EXPECT_LT(flood.sent() - sentBefore, kReadAtMost) << c.what << " read the flood for as long as it came";
    // Never a reply: the attempts fail (an attempt that got to send reads
    // garbage, which no check lets through either).
    EXPECT_NE(status, kStatusOk) << c.what;
    const int floods = log.CountContaining(kFloodLine);
    EXPECT_GE(floods, 1) << c.what << "\n" << log.Dump();
    EXPECT_LE(floods, 4) << c.what;
    for (const testing::LogLine& line : log.Lines()) {
      if (line.text.find(kFloodLine) != std::string::npos) {
        EXPECT_EQ(line.level, 8) << line.text;
      }
    }
  }
  testing::CloseInstance(block.record());
}

}  // namespace
}  // namespace toldex
