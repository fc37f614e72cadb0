// The entry point, the operation table and the small operations of the driver.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "records/host_records.h"
#include "records/instance.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"

namespace toldex {
namespace {

using testing::InstanceBlock;
using testing::LogCapture;

TEST(GetVpiInfo, FillsTheRecordAndLeavesByte24Alone) {
  DriverInfo info;
  std::memset(&info, 0x5A, sizeof info);
  info.untouched24 = 0x01020304;
  DriverRequest request{};
  request.op = kOpGetVpiInfo;
  request.params = &info;  // no instance: GetVpiInfo does not touch it
  ASSERT_EQ(VpiMain(&request), 0);
  EXPECT_EQ(info.infoValue, 80);
  EXPECT_STREQ(info.driverName, "Modicon Modbus TCP/IP");
  EXPECT_STREQ(info.driverBanner, "ModBus/J-BUS 32 Bit TCP/IP driver Installed.\n");
  EXPECT_EQ(info.instanceSize, static_cast<int32_t>(sizeof(InstanceRecord)));
  EXPECT_EQ(info.infoType, 3);
  EXPECT_EQ(info.infoFlag1, 1);
  EXPECT_EQ(info.infoFlag2, 0);
  EXPECT_EQ(info.untouched24, 0x01020304);
  EXPECT_EQ(info.infoBits, 0x00880022);
}

TEST(VpiMain, CodesWithoutAnOperationReturnOneAndCallNothing) {
  LogCapture log;
  for (int32_t op : {8, 9, 0, -1, 17, 1000, INT32_MIN, INT32_MAX}) {
    DriverRequest request{};
    request.op = op;  // no instance, no params: nothing may be touched
    EXPECT_EQ(VpiMain(&request), 1) << "op " << op;
  }
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST(VpiMain, SerialSlotsSucceedBeforeColdStart) {
  DriverRequest request{};
  request.op = kOpCloseCom;
  EXPECT_EQ(VpiMain(&request), 0);
  request.op = kOpReOpenCom;
  EXPECT_EQ(VpiMain(&request), 0);
}

TEST(ChangeVpiParams, StoresTheTimeOutUnscaledAndAlwaysReturnsTwo) {
  struct Case {
    int32_t newTimeoutMs;
    int32_t expected;
  };
  const Case cases[] = {{0, 4321}, {-1, 4321}, {250, 250}, {1, 1}, {-7, -7}};
  for (const Case& c : cases) {
    InstanceBlock block;
    block.record().timeoutMs = 4321;
    LogCapture log;
    ChangeParams params{};
    params.newTimeoutMs = c.newTimeoutMs;
    EXPECT_EQ(block.Call(kOpChangeVpiParams, &params), 2);
    EXPECT_EQ(block.record().timeoutMs, c.expected) << "newTimeoutMs " << c.newTimeoutMs;
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u) << log.Dump();
    EXPECT_EQ(lines[0].level, 8);
    EXPECT_EQ(lines[0].text, "TOLDEX: ChangeVpiParams() entered");
    EXPECT_EQ(lines[1].level, 32);
    EXPECT_EQ(lines[1].text, "TOLDEX: ChangeVpiParams() open new COM port failed");
  }
}

TEST(Records, ParsedAddressTravelsFieldForFieldFromGateAddressToGateIo) {
  // The host copies the parsed address from GateAddress into GateIo as one
  // block of bytes (16..35 into 8..27 on 32 bits): every field must sit at
  // the same distance from plcNumber in both records.
  struct Field {
    const char* name;
    size_t inAddress;
    size_t inIo;
  };
  const Field fields[] = {
      {"memoryType", offsetof(GateAddress, memoryType), offsetof(GateIo, memoryType)},
      {"registerAddress", offsetof(GateAddress, registerAddress), offsetof(GateIo, registerAddress)},
      {"bitNumber", offsetof(GateAddress, bitNumber), offsetof(GateIo, bitNumber)},
      {"bitWidth", offsetof(GateAddress, bitWidth), offsetof(GateIo, bitWidth)},
  };
  for (const Field& field : fields) {
    EXPECT_EQ(field.inAddress - offsetof(GateAddress, plcNumber), field.inIo - offsetof(GateIo, plcNumber))
        << field.name;
  }
}

}  // namespace
}  // namespace toldex
