// A start connects its stations side by side, and the host and the log see
// exactly what a start that connects them in turn gives; only the time
// differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "driver/station_connects.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "qirpro.h"
#include "records/instance.h"
#include "support/driver_fixture.h"
#include "support/facility_faults.h"
#include "support/log_capture.h"
#include "support/scripted_peer.h"

namespace toldex {
namespace {

using testing::HangingListener;
using testing::InstanceBlock;
using testing::LogCapture;
using testing::LogLine;
using testing::RefusingPort;
using testing::TempWorkDir;

// The start's time-out: 100 centiseconds, the least a start takes.
constexpr int32_t kTimeoutCs = 100;
constexpr int64_t kTimeoutMs = 1000;

// A loopback listener that completes every connect (the system queues them)
// and never reads: a station that answers.
class AnsweringListener {
 public:
  explicit AnsweringListener(const std::string& ip) {
    testing::EnsureSocketLibrary();
    socket_ = platform::SocketListen(platform::MakeSocketAddress(ip.c_str(), 0), 64);
    port_ = platform::SocketLocalPort(socket_);
  }
  ~AnsweringListener() { platform::SocketClose(socket_); }
  AnsweringListener(const AnsweringListener&) = delete;
  AnsweringListener& operator=(const AnsweringListener&) = delete;
  bool listening() const { return socket_ != platform::kNoSocket; }
  uint16_t port() const { return port_; }

 private:
  platform::SocketHandle socket_ = platform::kNoSocket;
  uint16_t port_ = 0;
};

enum class Kind { kAnswers, kRefuses, kNeverAccepts };

// A plant on loopback: station s at 127.0.<1 + s / 200>.<1 + s % 200>, of the
// kind the pattern gives it; the stations that never accept share a few
// listeners with full queues (a full queue drops every connect).
class Plant {
 public:
  static constexpr int kHangingListeners = 4;

  explicit Plant(const std::vector<Kind>& kinds) : kinds_(kinds) {
    for (int h = 0; h < kHangingListeners; ++h) {
      hanging_.push_back(std::make_unique<HangingListener>("127.0.250." + std::to_string(h + 1)));
    }
    for (size_t s = 0; s < kinds.size(); ++s) {
      const std::string ip = IpOf(static_cast<int>(s));
      std::string line = std::to_string(s) + " ";
      switch (kinds[s]) {
        case Kind::kAnswers:
          answering_.push_back(std::make_unique<AnsweringListener>(ip));
          line += ip + " " + std::to_string(answering_.back()->port());
          break;
        case Kind::kRefuses:
          refusing_.push_back(std::make_unique<RefusingPort>(ip));
          line += ip + " " + std::to_string(refusing_.back()->port());
          break;
        case Kind::kNeverAccepts: {
          const int h = static_cast<int>(s) % kHangingListeners;
          line += "127.0.250." + std::to_string(h + 1) + " " + std::to_string(hanging_[h]->port());
          break;
        }
      }
      file_ += line + "\n";
    }
  }
  static std::string IpOf(int s) {
    return "127.0." + std::to_string(1 + s / 200) + "." + std::to_string(1 + s % 200);
  }
  std::string file() const { return "BUS=M,D\n" + file_; }
  int NeverAccepting() const {
    int count = 0;
    for (Kind kind : kinds_) count += kind == Kind::kNeverAccepts ? 1 : 0;
    return count;
  }

 private:
  std::vector<Kind> kinds_;
  std::vector<std::unique_ptr<HangingListener>> hanging_;
  std::vector<std::unique_ptr<AnsweringListener>> answering_;
  std::vector<std::unique_ptr<RefusingPort>> refusing_;
  std::string file_;
};

// What the host and the log see of one start.
struct StartSeen {
  int32_t rc;
  int32_t statusWord1;
  int32_t statusWord2;
  std::vector<int> connected;   // per station: 1 with a socket
  std::vector<int> online;
  std::vector<std::string> lines;  // "level text", socket numbers as '#'
  int64_t startMs;
  int64_t endMs;
};

// Socket numbers differ between runs; -1 (no socket) keeps its meaning.
std::string WithoutSocketNumbers(const std::string& text) {
  static const std::regex kSocketNumber("((?:Socket|socket)(?: =|:)? +)[0-9]+");
  return std::regex_replace(text, kSocketNumber, "$1#");
}

// The notification thread writes its lines when it gets to run.
bool FromTheNotificationThread(const std::string& text) {
  return text == "TOLDEX: Connected to QIRPRO";
}

StartSeen StartAndEnd(const Plant& plant, int connectsInFlight) {
  SetConnectsInFlight(connectsInFlight);
  TempWorkDir dir;
  dir.WriteFile("TOLDEX01.INT", plant.file());
  InstanceBlock block(1);
  LogCapture log;
  ColdStartParams params{};
  params.startMode = 1;
  params.timeoutCs = kTimeoutCs;
  params.statusWord1 = 77;
  params.statusWord2 = 78;
  StartSeen seen{};
  const uint64_t before = platform::MonotonicMilliseconds();
  seen.rc = block.Call(kOpColdStart, &params);
  seen.startMs = static_cast<int64_t>(platform::MonotonicMilliseconds() - before);
  seen.statusWord1 = params.statusWord1;
  seen.statusWord2 = params.statusWord2;
  for (const StationRecord& station : block.record().stations) {
    seen.connected.push_back(station.socket != platform::kNoSocket ? 1 : 0);
    seen.online.push_back(station.online);
  }
  const uint64_t endBegins = platform::MonotonicMilliseconds();
  int32_t nothing = 0;
  EXPECT_EQ(block.Call(kOpEndVpi, &nothing), 0);
  seen.endMs = static_cast<int64_t>(platform::MonotonicMilliseconds() - endBegins);
  for (const LogLine& line : log.Lines()) {
    if (FromTheNotificationThread(line.text)) continue;
    seen.lines.push_back(std::to_string(line.level) + " " + WithoutSocketNumbers(line.text));
  }
  SetConnectsInFlight(kMaxConnectsInFlight);
  return seen;
}

std::vector<Kind> Pattern(int stations, const std::vector<Kind>& cycle) {
  std::vector<Kind> kinds;
  for (int s = 0; s < stations; ++s) kinds.push_back(cycle[s % cycle.size()]);
  return kinds;
}

struct SameCase {
  const char* what;
  int stations;
  std::vector<Kind> cycle;
};

class SideBySide : public ::testing::TestWithParam<SameCase> {};

TEST_P(SideBySide, GivesTheLinesOrderAndResultsOfAStartInTurn) {
  const SameCase& c = GetParam();
  const Plant plant(Pattern(c.stations, c.cycle));
  const StartSeen inTurn = StartAndEnd(plant, 1);
  const StartSeen sideBySide = StartAndEnd(plant, kMaxConnectsInFlight);

  EXPECT_EQ(sideBySide.rc, inTurn.rc);
  EXPECT_EQ(sideBySide.statusWord1, inTurn.statusWord1);
  EXPECT_EQ(sideBySide.statusWord2, inTurn.statusWord2);
  EXPECT_EQ(sideBySide.connected, inTurn.connected);
  EXPECT_EQ(sideBySide.online, inTurn.online);
  ASSERT_EQ(sideBySide.lines.size(), inTurn.lines.size());
  for (size_t i = 0; i < inTurn.lines.size(); ++i) {
    ASSERT_EQ(sideBySide.lines[i], inTurn.lines[i]) << "line " << i;
  }
  // The in-turn start really met every kind of station.
  const std::string all = [&] {
    std::string text;
    for (const std::string& line : inTurn.lines) text += line + "\n";
    return text;
  }();
  for (const char* part : {"ConnectStation pass", "returned 10061", "returned 10060"}) {
    EXPECT_NE(all.find(part), std::string::npos) << part;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plants, SideBySide,
    ::testing::Values(
        SameCase{"Mixed", 9, {Kind::kAnswers, Kind::kRefuses, Kind::kNeverAccepts}},
        SameCase{"HangingFirst", 6, {Kind::kNeverAccepts, Kind::kAnswers, Kind::kRefuses}},
        SameCase{"ManyAnswering", 15,
                 {Kind::kAnswers, Kind::kAnswers, Kind::kAnswers, Kind::kNeverAccepts,
                  Kind::kRefuses}}),
    [](const ::testing::TestParamInfo<SameCase>& info) { return std::string(info.param.what); });

// A start whose own event or threads are refused still connects every
// station and gives the same lines: with fewer threads, polling, or in turn.
struct RefusedCase {
  const char* what;
  platform::Facility facility;
  int passing;  // calls that go ahead before the refused one
};

class SideBySideRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SideBySideRefused, StillGivesTheLinesOfAStartInTurn) {
  const RefusedCase& c = GetParam();
  const Plant plant(Pattern(9, {Kind::kAnswers, Kind::kRefuses, Kind::kNeverAccepts}));
  const StartSeen inTurn = StartAndEnd(plant, 1);
  StartSeen refused;
  {
    testing::FacilityFault fault(c.facility, 11, 1, c.passing);
    refused = StartAndEnd(plant, kMaxConnectsInFlight);
    EXPECT_EQ(fault.refused(), 1);
  }
  EXPECT_EQ(refused.rc, inTurn.rc);
  EXPECT_EQ(refused.connected, inTurn.connected);
  EXPECT_EQ(refused.lines, inTurn.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Facilities, SideBySideRefused,
    ::testing::Values(RefusedCase{"ProgressEvent", platform::Facility::kEventCreate, 0},
                      RefusedCase{"FirstThread", platform::Facility::kThreadStart, 0},
                      RefusedCase{"SecondThread", platform::Facility::kThreadStart, 1}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

TEST(LargePlant, StartsWithinAFewTimeOutsWhenAQuarterNeverAccepts) {
  // 256 stations, every fourth never accepts: in turn that is 64 time-outs.
  const Plant plant(
      Pattern(kStationCount, {Kind::kAnswers, Kind::kAnswers, Kind::kAnswers, Kind::kNeverAccepts}));
  ASSERT_EQ(plant.NeverAccepting(), 64);
  const StartSeen seen = StartAndEnd(plant, kMaxConnectsInFlight);
  EXPECT_EQ(seen.rc, 0);
  int connected = 0;
  for (int c : seen.connected) connected += c;
  EXPECT_EQ(connected, kStationCount - 64);
  // About one time-out; the bound leaves room for a loaded machine.
  EXPECT_LT(seen.startMs, 4 * kTimeoutMs);
  // Closing sockets never waits on the peers.
  EXPECT_LT(seen.endMs, kTimeoutMs / 2);
  std::printf("256 stations, 64 never accepting: ColdStart %lld ms, EndVpi %lld ms\n",
              static_cast<long long>(seen.startMs), static_cast<long long>(seen.endMs));
}

}  // namespace
}  // namespace toldex
