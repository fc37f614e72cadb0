// Host threads that call the driver at once, in any order: threads failing
// over one master/backup pair; warm starts, reads and writes while another
// thread ends and starts the instance again; and address parses while the
// instance starts again. Meant to run under the thread and address sanitizers
// too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/value_codec.h"
#include "records/gate_codes.h"
#include "records/host_records.h"
#include "records/instance.h"
#include "records/registration_queue.h"
#include "driver/started_instances.h"
#include "qirpro.h"
#include "support/access_bench.h"
#include "support/driver_fixture.h"
#include "support/open_counts.h"
#include "support/scripted_peer.h"
#include "support/wait_for.h"

namespace toldex {
namespace {

using testing::AccessBench;
using testing::AnswerNormally;
using testing::HoldingGate;
using testing::InstanceBlock;
using testing::OpenCounts;
using testing::ScriptedPeer;
using testing::TempWorkDir;
using testing::WaitFor;

// Calls of one host thread, by the status they returned.
struct Outcomes {
  std::atomic<int> calls{0};
  std::atomic<int> failures{0};  // status 2
};

// Host threads, each running its call over and over until the set is
// stopped (at the latest when it goes out of scope).
class HostThreads {
 public:
  HostThreads() = default;
  ~HostThreads() { Stop(); }
  HostThreads(const HostThreads&) = delete;
  HostThreads& operator=(const HostThreads&) = delete;

  template <typename Call>
  void Run(Outcomes& outcomes, Call call) {
    threads_.emplace_back([this, &outcomes, call]() mutable {
      while (!stop_.load()) {
        if (call() == kStatusCommFailure) outcomes.failures.fetch_add(1);
        outcomes.calls.fetch_add(1);
      }
    });
  }
  void Stop() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// --- Failover of one pair from several threads ---------------------------------

constexpr int kMaster = 1;
constexpr int kBackup = 2;
constexpr int kReaders = 2;
constexpr int kWriters = 2;
constexpr int kCallsAfterTheFault = 20;  // per thread

enum class MasterFault { kStopsAnswering, kRefusesConnections };

class PairFailover : public ::testing::TestWithParam<MasterFault> {};

// Every thread's first pass after the fault runs on the master and fails; the
// pair must then stay on the backup, which answers: no ordinary call ends
// with status 2. A thread that sees its pass fail after another has switched
// the pair already must not switch it back onto the dead master.
TEST_P(PairFailover, ThreadsThatFailOnTheMasterTogetherLeaveThePairOnTheBackup) {
  AccessBench bench(200);
  bench.AddStation(kMaster);
  bench.AddStation(kBackup);
  bench.Pair(kMaster, kBackup, 0.0);

  Outcomes ordinary[kReaders + kWriters];
  Outcomes scrut;
  {
    HostThreads threads;
    for (int t = 0; t < kReaders; ++t) {
      threads.Run(ordinary[t], [&bench, t] {
        uint8_t slot[4] = {};
        GateIo gate = HoldingGate(kMaster, 9 + t, slot);
        return bench.Call(kOpSingleRead, gate);
      });
    }
    for (int t = kReaders; t < kReaders + kWriters; ++t) {
      threads.Run(ordinary[t], [&bench, t] {
        uint8_t slot[4] = {};
        StoreSlot16(slot, static_cast<uint16_t>(t));
        GateIo gate = HoldingGate(kMaster, 20 + t, slot);
        return bench.Call(kOpSingleWrite, gate);
      });
    }
    // The master's _SCRUT gate fails with it, and hands the pair to the
    // backup only while the master serves.
    threads.Run(scrut, [&bench] {
      uint8_t slot[4] = {};
      GateIo gate = HoldingGate(kScrutGateMarker + kMaster, 9, slot);
      return bench.Call(kOpSingleRead, gate);
    });

    auto everyThreadCalled = [&](int count) {
      for (const Outcomes& o : ordinary) {
        if (o.calls.load() < count) return false;
      }
      return true;
    };
    ASSERT_TRUE(WaitFor([&] { return everyThreadCalled(3); }));
    int before[kReaders + kWriters];
    for (int t = 0; t < kReaders + kWriters; ++t) before[t] = ordinary[t].calls.load();
    if (GetParam() == MasterFault::kStopsAnswering) {
      bench.Silence(kMaster);
    } else {
      bench.Stop(kMaster);
    }
    const bool enough = WaitFor(
        [&] {
          for (int t = 0; t < kReaders + kWriters; ++t) {
            if (ordinary[t].calls.load() < before[t] + kCallsAfterTheFault) return false;
          }
          return true;
        },
        120000);
    threads.Stop();
    ASSERT_TRUE(enough);
  }
  for (int t = 0; t < kReaders + kWriters; ++t) {
    EXPECT_EQ(ordinary[t].failures.load(), 0) << "thread " << t << " of " << ordinary[t].calls.load() << " calls";
  }
  EXPECT_EQ(LoadSwitchValue(bench.record(), kMaster), 1.0);
  EXPECT_GT(bench.peer(kBackup).RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, PairFailover,
                         ::testing::Values(MasterFault::kStopsAnswering, MasterFault::kRefusesConnections),
                         [](const ::testing::TestParamInfo<MasterFault>& info) {
                           return info.param == MasterFault::kStopsAnswering ? std::string("MasterStopsAnswering")
                                                                             : std::string("MasterRefusesConnections");
                         });

// --- Warm starts, reads and writes across EndVpi and ColdStart -----------------

std::string StationLine(int station, uint16_t port) {
  return std::to_string(station) + " 127.0.0.1 " + std::to_string(port) + "\n";
}

// The instance is ended and started again, in both ways (EndVpi then
// ColdStart, and a ColdStart of the running instance), while other threads
// warm start its stations, read and write. Nothing may run in a block that is
// being closed or made anew: no sanitizer report, and once the instance has
// ended, no thread, socket or event of the driver is left.
TEST(LifecycleRaces, WarmStartsReadsAndWritesWhileAnotherThreadEndsAndStartsTheInstance) {
  QirCtlReset();
  TempWorkDir dir;
  ScriptedPeer first("127.0.0.1");
  ScriptedPeer second("127.0.0.1");
  first.SetResponder(AnswerNormally());
  second.SetResponder(AnswerNormally());
  dir.WriteFile("TOLDEX01.INT", StationLine(1, first.port()) + StationLine(3, second.port()));
  const OpenCounts before = OpenCounts::Now();
  {
    InstanceBlock block(1);
    ColdStartParams params{};
    params.startMode = 1;
    params.timeoutCs = 100;
    ASSERT_EQ(block.Call(kOpColdStart, &params), 0);

    Outcomes warm[2];
    Outcomes access[2];
    {
      HostThreads threads;
      const int32_t warmTargets[2] = {1, kScrutGateMarker + 3};
      for (int t = 0; t < 2; ++t) {
        threads.Run(warm[t], [&block, plc = warmTargets[t]] {
          WarmStartParams warmStart{plc};
          return block.Call(kOpWarmStart, &warmStart);
        });
      }
      threads.Run(access[0], [&block] {
        uint8_t slot[4] = {};
        GateIo gate = HoldingGate(1, 9, slot);
        return block.Call(kOpSingleRead, &gate);
      });
      threads.Run(access[1], [&block] {
        uint8_t slot[4] = {};
        StoreSlot16(slot, 7);
        GateIo gate = HoldingGate(3, 9, slot);
        return block.Call(kOpSingleWrite, &gate);
      });

      constexpr int kRestarts = 12;
      for (int i = 0; i < kRestarts; ++i) {
        // Let the others get going on the running instance first.
        WaitFor([&] { return warm[0].calls.load() + access[0].calls.load() > 2 * (i + 1); }, 2000);
        if (i % 2 == 0) {
          EXPECT_EQ(block.Call(kOpEndVpi, nullptr), 0) << i;
        }
        EXPECT_EQ(block.Call(kOpColdStart, &params), 0) << i;
      }
      threads.Stop();
    }
    EXPECT_GT(warm[0].calls.load() + warm[1].calls.load(), 0);
    EXPECT_EQ(block.Call(kOpEndVpi, nullptr), 0);
    EXPECT_FALSE(IsStartedInstance(&block.record()));
  }
  // The peers close their ends once they see the driver's.
  EXPECT_TRUE(WaitFor([&] { return OpenCounts::Now() == before; }))
      << "threads " << OpenCounts::Now().threads << "/" << before.threads << ", sockets "
      << OpenCounts::Now().sockets << "/" << before.sockets << ", events " << OpenCounts::Now().events
      << "/" << before.events;
  QirCtlReset();
}

// --- Address parses while the instance starts again -----------------------------

ColdStartParams FullStart() {
  ColdStartParams params{};
  params.startMode = 1;
  params.timeoutCs = 100;
  return params;
}

GateAddress AddressOf(const char* text, int32_t gateType) {
  GateAddress address{};
  address.address = text;
  address.gateType = gateType;
  return address;
}

// A start sets the defaults (decimal base, LONGADDR off, parity check on)
// before it reads the file. A parse that runs while another thread starts the
// instance again must see one whole reading of the file, never those defaults
// nor half of a reading: each address here comes out differently under any
// other settings, so one parse in the window is enough to show it.
TEST(ParsesDuringARestart, EveryParseSeesTheSettingsOfTheFile) {
  struct Case {
    const char* file;
    const char* address;
    int32_t gateType;
    int32_t registerAddress;  // the only right answer under the file
  };
  const Case cases[] = {
      // Register 0x10, Modbus: 15 (the decimal default gives 9).
      {"BUS=M,H\n", "0140010", kGateTypeUnsigned16, 15},
      // Long word mapping numbers the items themselves: 0x11 - 1 (without it, 8).
      {"BUS=M,H\nLONGADDR=YES\n", "0180011", kGateTypeInteger32, 16},
      // An odd register with the parity check off: item 8 on an odd register
      // (with the check on, refused).
      {"BUS=M,H\nPARITY_ADDR_CHECKING=NO\n", "0180012", kGateTypeInteger32, kOddItemMarker + 8},
  };
  constexpr int kParsers = 3;
  constexpr int kRestarts = 30;
  QirCtlReset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempWorkDir dir;
    dir.WriteFile("TOLDEX01.INT", c.file);
    InstanceBlock block(1);
    ColdStartParams params = FullStart();
    ASSERT_EQ(block.Call(kOpColdStart, &params), 0);
    std::atomic<int> wrong{0};
    std::atomic<int32_t> lastWrong{0};
    Outcomes parses[kParsers];
    {
      HostThreads threads;
      for (Outcomes& outcomes : parses) {
        threads.Run(outcomes, [&] {
          GateAddress address = AddressOf(c.address, c.gateType);
          const int32_t status = block.Call(kOpSingleAddressParser, &address);
          if (status != kStatusOk || address.registerAddress != c.registerAddress) {
            wrong.fetch_add(1);
            lastWrong.store(status != kStatusOk ? -status : address.registerAddress);
          }
          return status;
        });
      }
      for (int i = 0; i < kRestarts; ++i) {
        // Parses on the way before each start.
        WaitFor([&] { return parses[0].calls.load() > 10 * (i + 1); }, 2000);
        EXPECT_EQ(block.Call(kOpColdStart, &params), 0) << i;
      }
      threads.Stop();
    }
    EXPECT_EQ(wrong.load(), 0) << "of " << parses[0].calls.load() + parses[1].calls.load() + parses[2].calls.load()
                               << " parses; the last wrong answer: " << lastWrong.load()
                               << " (a negative number is a refusal)";
    EXPECT_EQ(block.Call(kOpEndVpi, nullptr), 0);
  }
  QirCtlReset();
}

// The parsers hand _SCRUT and switch gates over to the notification thread
// without entering the instance, as they must also answer while it starts
// again. A start of the instance while they are inside the hand-over must not
// make its lock anew or empty the queue under them: two threads would be
// inside at once. The thread sanitizer sees that at once; without it, the
// queues are checked after the storm: each entry one that a parser gave, none
// twice, the counts within the queues.
TEST(ParsesDuringARestart, TheHandOverStaysWholeWhileTheInstanceStartsAgain) {
  QirCtlReset();
  // The notification thread never takes the queues: they fill, and each
  // further parse stays inside the hand-over to log that it is full.
  QirCtlSetFailure("QirMkClient", 1);
  TempWorkDir dir;
  dir.WriteFile("TOLDEX01.INT", "");
  InstanceBlock block(1);
  ColdStartParams params = FullStart();
  ASSERT_EQ(block.Call(kOpColdStart, &params), 0);

  constexpr int kScrutTexts = kScrutRegistrationCapacity + 8;
  std::vector<std::string> scrutTexts;
  for (int i = 1; i <= kScrutTexts; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "01%05d_SCRUT", i);
    scrutTexts.push_back(text);
  }
  std::vector<std::string> switchTexts;
  for (int plc = 1; plc <= kPlcCount; ++plc) {
    char text[16];
    std::snprintf(text, sizeof text, "%02dBACKUP", plc);
    switchTexts.push_back(text);
  }
  constexpr int kRestarts = 20;
  Outcomes parses[3];
  {
    HostThreads threads;
    for (int t = 0; t < 2; ++t) {
      threads.Run(parses[t], [&, next = t] () mutable {
        next = (next + 1) % kScrutTexts;
        GateAddress address = AddressOf(scrutTexts[static_cast<size_t>(next)].c_str(), kGateTypeUnsigned16);
        return block.Call(kOpSingleAddressParser, &address);
      });
    }
    threads.Run(parses[2], [&, next = 0] () mutable {
      next = (next + 1) % kPlcCount;
      GateAddress address = AddressOf(switchTexts[static_cast<size_t>(next)].c_str(), kGateTypeDigital);
      return block.Call(kOpSingleAddressParser, &address);
    });
    for (int i = 0; i < kRestarts; ++i) {
      WaitFor([&] { return parses[0].calls.load() > 50 * (i + 1); }, 2000);
      EXPECT_EQ(block.Call(kOpColdStart, &params), 0) << i;
    }
    threads.Stop();
  }
  auto check = [](const Registration* entries, int count, int capacity, const std::vector<std::string>& given,
                  const char* kind) {
    SCOPED_TRACE(kind);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, capacity);
    std::vector<std::string> seen;
    for (int i = 0; i < count; ++i) {
      const std::string text = entries[i].text;
      EXPECT_NE(std::find(given.begin(), given.end(), text), given.end()) << "entry " << i << ": '" << text << "'";
      EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << "entry " << i << " twice: " << text;
      seen.push_back(text);
    }
  };
  static Registration taken[kScrutRegistrationCapacity];
  check(taken, TakeScrutRegistrations(block.record(), taken), kScrutRegistrationCapacity, scrutTexts, "_SCRUT");
  check(taken, TakeSwitchRegistrations(block.record(), taken), kSwitchRegistrationCapacity, switchTexts, "switch");
  QirCtlSetFailure("QirMkClient", 0);
  EXPECT_EQ(block.Call(kOpEndVpi, nullptr), 0);
  QirCtlReset();
}

}  // namespace
}  // namespace toldex
