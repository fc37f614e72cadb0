// A block whose ColdStart was refused (64 instances run already) holds what
// the host put there: a non-zero pattern. Every operation on it must answer as
// on an instance that ran and was ended, without touching the pattern's
// garbage (locks, queues, sockets). The pattern is chosen to bite: every
// 32-bit word 1, so that a lock in it reads as held by another thread (a
// call that takes it never returns) and a socket field names a descriptor of
// the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "access/value_codec.h"
#include "records/host_records.h"
#include "records/instance.h"
#include "driver/started_instances.h"
#include "qirpro.h"
#include "support/access_bench.h"
#include "support/driver_fixture.h"

namespace toldex {
namespace {

using testing::HoldingGate;
using testing::InstanceBlock;
using testing::MakeGate;
using testing::TempWorkDir;

// Every operation that takes the block, once each, in a host's order; the
// statuses they return.
std::vector<int32_t> AnswersOf(InstanceBlock& block) {
  std::vector<int32_t> answers;
  auto parse = [&](int32_t op, const char* text, int32_t gateType, int32_t blockLength) {
    GateAddress address{};
    address.address = text;
    address.gateType = gateType;
    address.blockLength = blockLength;
    answers.push_back(block.Call(op, &address));
  };
  parse(kOpSingleAddressParser, "0140010", 0, 0);
  parse(kOpSingleAddressParser, "01BACKUP", 6, 0);  // a digital gate, handed to the notification thread
  parse(kOpSingleAddressParser, "0130001_SCRUT", 0, 0);  // handed over too
  parse(kOpBlockAddressParser, "0140010", 0, 10);

  auto access = [&](int32_t op, GateIo gate) { answers.push_back(block.Call(op, &gate)); };
  uint8_t values[64] = {};
  access(kOpSingleRead, HoldingGate(1, 9, values));
  access(kOpBlockRead, MakeGate(1, 4, 9, -1, 16, 10, values));
  access(kOpSingleRead, MakeGate(kSwitchGateMarker + 1, 0, 0, -1, 16, 1, values));  // switch gate
  access(kOpSingleRead, MakeGate(kDiagnosticMarker + 1, 1000, 0, -1, 32, 1, values));  // NUMCOMMS
  access(kOpSingleWrite, HoldingGate(1, 9, values));
  access(kOpSingleWrite, MakeGate(1, 4, 9, 3, 1, 1, values));  // a bit: read, then write
  access(kOpBlockWrite, MakeGate(1, 4, 9, -1, 16, 10, values));

  for (int32_t plc : {1, kScrutGateMarker + 1}) {
    WarmStartParams warm{plc};
    answers.push_back(block.Call(kOpWarmStart, &warm));
  }
  ChangeParams change{};
  change.newTimeoutMs = 3000;
  answers.push_back(block.Call(kOpChangeVpiParams, &change));
  answers.push_back(block.Call(kOpCloseCom, nullptr));
  answers.push_back(block.Call(kOpReOpenCom, nullptr));
  answers.push_back(block.Call(kOpEndVpi, nullptr));
  answers.push_back(block.Call(kOpEndVpi, nullptr));
  return answers;
}

TEST(UnstartedBlock, ARefusedStartAnswersEveryOperationAsAnEndedInstance) {
  QirCtlReset();
  TempWorkDir dir;
  dir.WriteFile("TOLDEX01.INT", "");  // no stations: nothing to connect
  ColdStartParams params{};
  params.startMode = 1;
  params.timeoutCs = 100;

  InstanceBlock ended;
  ASSERT_EQ(ended.Call(kOpColdStart, &params), 0);
  ASSERT_EQ(ended.Call(kOpEndVpi, nullptr), 0);
  const std::vector<int32_t> expected = AnswersOf(ended);

  std::vector<std::unique_ptr<InstanceBlock>> running;
  for (int i = 0; i < kMaxRunningInstances; ++i) {
    running.push_back(std::make_unique<InstanceBlock>(1));
    ASSERT_EQ(running.back()->Call(kOpColdStart, &params), 0) << i;
  }
  InstanceBlock refused;
  uint32_t* words = reinterpret_cast<uint32_t*>(&refused.record());
  std::fill(words, words + sizeof(InstanceRecord) / sizeof(uint32_t), 1u);
  ASSERT_EQ(refused.Call(kOpColdStart, &params), 1);
  EXPECT_FALSE(IsStartedInstance(&refused.record()));
  auto answers = std::async(std::launch::async, [&] { return AnswersOf(refused); });
  if (answers.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // A call is stuck on a lock of the pattern; it cannot be ended.
    std::fprintf(stderr, "a call on the refused block never returned\n");
    std::_Exit(1);
  }
  EXPECT_EQ(answers.get(), expected);

  for (auto& block : running) EXPECT_EQ(block->Call(kOpEndVpi, nullptr), 0);
  // Once there is room, the same block starts as any other.
  EXPECT_EQ(refused.Call(kOpColdStart, &params), 0);
  EXPECT_EQ(refused.Call(kOpEndVpi, nullptr), 0);
  QirCtlReset();
}

// A start that only installs the driver reads no file and connects nothing:
// the block keeps the host's bytes. A single write on it is refused (1), as
// the rule for an installed instance says, with nothing sent and not a byte
// of the block changed; reads and block writes fail as on an ended instance.
TEST(UnstartedBlock, AnInstalledOnlyBlockRefusesSingleWritesWithoutTouchingIt) {
  QirCtlReset();
  TempWorkDir dir;
  ColdStartParams params{};
  params.startMode = 0;
  InstanceBlock installed;
  uint32_t* words = reinterpret_cast<uint32_t*>(&installed.record());
  std::fill(words, words + sizeof(InstanceRecord) / sizeof(uint32_t), 1u);
  ASSERT_EQ(installed.Call(kOpColdStart, &params), 0);
  ASSERT_EQ(installed.record().started, 0);
  const std::vector<uint8_t> before(reinterpret_cast<const uint8_t*>(words),
                                    reinterpret_cast<const uint8_t*>(words) + sizeof(InstanceRecord));
  struct Case {
    const char* what;
    int32_t op;
    GateIo gate;
    int32_t status;
  };
  uint8_t values[64] = {};
  StoreSlot16(values, 1);
  const Case cases[] = {
      {"a register", kOpSingleWrite, HoldingGate(1, 9, values), 1},
      {"a bit of a register", kOpSingleWrite, MakeGate(1, 4, 9, 3, 1, 1, values), 1},
      {"ST_ONLINE", kOpSingleWrite, MakeGate(kDiagnosticMarker + 1, 1003, 0, -1, 16, 1, values), 1},
      {"a _SCRUT gate", kOpSingleWrite, MakeGate(kScrutGateMarker + 1, 4, 9, -1, 16, 1, values), 1},
      {"a block", kOpBlockWrite, MakeGate(1, 4, 9, -1, 16, 10, values), 2},
      {"a read", kOpSingleRead, HoldingGate(1, 9, values), 2},
  };
  for (const Case& c : cases) {
    GateIo gate = c.gate;
    EXPECT_EQ(installed.Call(c.op, &gate), c.status) << c.what;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), reinterpret_cast<const uint8_t*>(words))) << c.what;
  }
  EXPECT_EQ(installed.Call(kOpEndVpi, nullptr), 0);
  QirCtlReset();
}

}  // namespace
}  // namespace toldex
