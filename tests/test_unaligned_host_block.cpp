// A 32-bit host hands the driver blocks that are only 4-byte aligned: its
// allocator and its records promise no more, while this compiler aligns a
// double to 8 inside a record. Every operation that reads or writes a switch
// value (the one 64-bit field of the instance) runs here on an instance block,
// and on parameter records, that start 4 bytes past an 8-byte boundary: the
// start, the address parser's hand-over to the notification thread, the
// host's change stored by that thread, reads and writes that pick the station
// by it, the failover that sets it back, a warm start, the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "qirpro.h"
#include "records/host_records.h"
#include "records/instance.h"
#include "records/shared_field.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"
#include "support/register_bank.h"
#include "support/scripted_peer.h"
#include "support/wait_for.h"

namespace toldex {
namespace {

using testing::LogCapture;
using testing::RegisterBank;
using testing::ScriptedPeer;
using testing::TempWorkDir;
using testing::WaitFor;

constexpr bool kPointers32 = sizeof(void*) == 4;
constexpr int32_t kDriverNumber = 1;
constexpr int32_t kGateTypeUnsigned16 = 0;
constexpr int32_t kGateTypeDigital = 6;
constexpr uintptr_t kHostAlignment = 4;

// Room for a T that starts 4 bytes past an 8-byte boundary, filled with a
// pattern as a host's fresh memory may be.
template <typename T>
class Misaligned {
 public:
  Misaligned() : storage_(new uint64_t[(sizeof(T) + 7) / 8 + 1]) {
    bytes_ = reinterpret_cast<unsigned char*>(storage_.get()) + kHostAlignment;
    std::memset(bytes_, 0xA5, sizeof(T));
  }
  T* get() { return reinterpret_cast<T*>(bytes_); }
  T& operator*() { return *get(); }
  T* operator->() { return get(); }

 private:
  std::unique_ptr<uint64_t[]> storage_;
  unsigned char* bytes_;
};

// A station's PLC memory behind a peer on loopback.
struct Plc {
  explicit Plc(uint16_t holding9) {
    bank.SetHolding(9, holding9);
    peer = std::make_unique<ScriptedPeer>("127.0.0.1");
    peer->SetResponder(bank.AsResponder());
  }
  std::string Line(int station) const {
    return std::to_string(station) + " " + peer->ip() + " " + std::to_string(peer->port()) + "\n";
  }
  RegisterBank bank;  // outlives the peer that answers from it
  std::unique_ptr<ScriptedPeer> peer;
};

class UnalignedHostBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kPointers32) {
      GTEST_SKIP() << "64-bit hosts align their blocks to 8 bytes at least; "
                      "only 32-bit hosts hand over 4-byte aligned ones";
    }
    QirCtlReset();
    ASSERT_EQ(reinterpret_cast<uintptr_t>(instance_.get()) % 8, kHostAlignment);
  }
  void TearDown() override {
    if (!kPointers32) return;
    if (started_) Call(kOpEndVpi, nullptr);
    QirCtlReset();
  }

  InstanceRecord& record() { return *instance_; }

  int32_t Call(int32_t op, void* params) {
    Misaligned<DriverRequest> request;
    request->instance = instance_.get();
    request->op = op;
    request->driverNumber = kDriverNumber;
    request->unused12 = 0;
    request->params = params;
    const int32_t status = VpiMain(request.get());
    if (op == kOpColdStart && status == kStatusOk) started_ = true;
    return status;
  }

  int32_t ColdStart() {
    Misaligned<ColdStartParams> params;
    params->startMode = 1;
    params->timeoutCs = 100;
    return Call(kOpColdStart, params.get());
  }

  // Parses the gate as the host does; the parsed address for its reads and writes.
  GateIo Parse(const char* text, int32_t gateType, int32_t* gateId = nullptr) {
    const int32_t id = QirCtlDefineGate(kDriverNumber, text);
    if (gateId != nullptr) *gateId = id;
    Misaligned<GateAddress> parsed;
    parsed->address = text;
    parsed->gateType = gateType;
    parsed->blockLength = 1;
    EXPECT_EQ(Call(kOpSingleAddressParser, parsed.get()), kStatusOk) << text << "\n" << log_.Dump();
    GateIo io{};
    io.address = text;
    io.plcNumber = parsed->plcNumber;
    io.memoryType = parsed->memoryType;
    io.registerAddress = parsed->registerAddress;
    io.bitNumber = parsed->bitNumber;
    io.bitWidth = parsed->bitWidth;
    io.elementCount = 1;
    io.gateId = id;
    return io;
  }

  // One single or block operation with the GateIo and the value buffer both
  // 4 bytes past an 8-byte boundary; the 16-bit words of the buffer after it.
  int32_t Transfer(int32_t op, const GateIo& gate, uint16_t* words, int32_t count = 1) {
    Misaligned<GateIo> io;
    *io = gate;
    io->elementCount = count;
    Misaligned<uint16_t[16]> buffer;
    uint16_t* value = *buffer;
    const bool single = op == kOpSingleRead || op == kOpSingleWrite;
    // A single 16-bit value lies in bytes 2 and 3 of the slot.
    uint16_t* first = single ? value + 1 : value;
    std::memcpy(first, words, sizeof(uint16_t) * count);
    io->value = value;
    const int32_t status = Call(op, io.get());
    std::memcpy(words, first, sizeof(uint16_t) * count);
    return status;
  }
  int32_t ReadWord(const GateIo& gate) {
    uint16_t word = 0;
    const int32_t status = Transfer(kOpSingleRead, gate, &word);
    return status == kStatusOk ? word : -1 - status;
  }

  TempWorkDir dir_;
  LogCapture log_;
  Misaligned<InstanceRecord> instance_;
  bool started_ = false;
};

TEST_F(UnalignedHostBlock, EveryOperationOnASwitchValueWorksAt4ByteAlignment) {
  Plc master(0x0001);
  auto backup = std::make_unique<Plc>(0x0002);
  dir_.WriteFile("TOLDEX01.INT", master.Line(1) + backup->Line(2) + "BACKUP_1 = 2\n");

  // The start clears every switch value; the notification thread registers
  // the switch gate that the parser handed over.
  ASSERT_EQ(ColdStart(), kStatusOk) << log_.Dump();
  EXPECT_EQ(record().backups[1].backupPlc, 2);
  int32_t switchGateId = 0;
  const GateIo switchGate = Parse("01BACKUP", kGateTypeDigital, &switchGateId);
  const GateIo holding = Parse("0140010", kGateTypeUnsigned16);
  ASSERT_TRUE(WaitFor([&] { return log_.Has("TOLDEX: Setup message notification for 01BACKUP gate OK.", 32); }))
      << log_.Dump();
  EXPECT_EQ(ReadWord(switchGate), 0);
  EXPECT_EQ(ReadWord(holding), 0x0001) << log_.Dump();

  // The host's change, a double in its message, stored by the thread: the
  // reads and writes after it go to the backup.
  ASSERT_EQ(QirCtlPostGateValue(switchGateId, 1.0), 0);
  // The thread raises the pending flag after it has stored the value.
  ASSERT_TRUE(WaitFor([&] { return LoadShared(record().switchPending) == 1; })) << log_.Dump();
  EXPECT_EQ(LoadSwitchValue(record(), 1), 1.0);
  EXPECT_EQ(ReadWord(switchGate), 1);
  EXPECT_EQ(ReadWord(holding), 0x0002) << log_.Dump();
  EXPECT_TRUE(log_.Has("TOLDEX: MasterBackupManagement(), Switch from Master to Backup Plc", 32));
  uint16_t written = 0x1234;
  EXPECT_EQ(Transfer(kOpSingleWrite, holding, &written), kStatusOk) << log_.Dump();
  uint16_t block[3] = {0x0A0A, 0x0B0B, 0x0C0C};
  EXPECT_EQ(Transfer(kOpBlockWrite, holding, block, 3), kStatusOk) << log_.Dump();
  uint16_t readBack[3] = {};
  EXPECT_EQ(Transfer(kOpBlockRead, holding, readBack, 3), kStatusOk) << log_.Dump();
  EXPECT_EQ(readBack[2], 0x0C0C);
  EXPECT_EQ(backup->bank.Holding(11), 0x0C0C);
  EXPECT_EQ(master.bank.Holding(9), 0x0001);

  // The backup goes: the read's second pass sets the switch back to the master.
  backup.reset();
  EXPECT_EQ(ReadWord(holding), 0x0001) << log_.Dump();
  EXPECT_EQ(LoadSwitchValue(record(), 1), 0.0);
  EXPECT_EQ(ReadWord(switchGate), 0);

  // A change from the host waits for the next warm start, which reports it.
  ASSERT_EQ(QirCtlPostGateValue(switchGateId, 0.5), 0);
  ASSERT_TRUE(WaitFor([&] { return LoadShared(record().switchPending) == 1; })) << log_.Dump();
  EXPECT_EQ(LoadSwitchValue(record(), 1), 0.5);
  Misaligned<WarmStartParams> warm;
  warm->plcNumber = 1;
  EXPECT_EQ(Call(kOpWarmStart, warm.get()), kStatusOk) << log_.Dump();
  EXPECT_TRUE(log_.Has("TOLDEX: MasterBackupManagement(), caller is WarmStart", 32)) << log_.Dump();
  EXPECT_EQ(LoadShared(record().switchPending), 0);
  EXPECT_EQ(ReadWord(holding), 0x0001);

  EXPECT_EQ(Call(kOpEndVpi, nullptr), kStatusOk);
  started_ = false;
}

}  // namespace
}  // namespace toldex
