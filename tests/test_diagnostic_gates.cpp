// The table of diagnostic gates (records/diagnostic_gates.h) against the
// driver and against docs/diagnostic-gates.md: every row parses from its key,
// shows its own field of the station, takes or refuses a write as the row
// says, and has its row on the page with the same type. A gate added to the
// table is tested here without a test of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "access/value_codec.h"
#include "records/diagnostic_gates.h"
#include "records/operations.h"
#include "support/access_bench.h"
#include "support/address_fixture.h"
#include "support/doc_examples.h"
#include "support/log_capture.h"

namespace toldex {
namespace {

using testing::AccessBench;
using testing::AddressInstance;
using testing::AddressResult;
using testing::LogCapture;
using testing::MakeGate;

constexpr int kStation = 7;
constexpr uint8_t kUntouchedByte = 0xEE;
constexpr uint32_t kCounterBase = 0x0A0B0C00;  // counter of row r: kCounterBase + r

std::string AddressOf(const DiagnosticGate& gate) { return std::string("$") + gate.key + ":07"; }

// Every counter of the station a value of its own, every flag cleared, so
// that a read showing another row's field is seen.
void MarkStation(StationRecord& station) {
  for (int row = 0; row < kDiagnosticGateCount; ++row) {
    const DiagnosticGate& gate = kDiagnosticGates[row];
    if (gate.counter != nullptr) station.*gate.counter = kCounterBase + static_cast<uint32_t>(row);
    if (gate.flag != nullptr) station.*gate.flag = 0;
  }
}

// A read of the gate into a slot of marked bytes, as a host passes it.
struct SlotRead {
  int32_t status;
  uint8_t slot[kValueSlotSize];
};

SlotRead ReadGate(AccessBench& bench, const GateAddress& parsed, const std::string& address) {
  SlotRead read{};
  std::fill(std::begin(read.slot), std::end(read.slot), kUntouchedByte);
  GateIo io = MakeGate(parsed.plcNumber, parsed.memoryType, parsed.registerAddress, parsed.bitNumber,
                       parsed.bitWidth, 1, read.slot, address.c_str());
  read.status = bench.Call(kOpSingleRead, io);
  return read;
}

TEST(DiagnosticGates, EveryRowParsesShowsItsOwnFieldAndTakesWritesAsTheRowSays) {
  AddressInstance parser;  // decimal base
  AccessBench bench;
  StationRecord& station = bench.record().stations[kStation];
  for (int row = 0; row < kDiagnosticGateCount; ++row) {
    const DiagnosticGate& gate = kDiagnosticGates[row];
    const std::string address = AddressOf(gate);
    SCOPED_TRACE(address);

    const AddressResult parsed = parser.Single(address, gate.gateType);
    ASSERT_EQ(parsed.status, 0) << (parsed.log.empty() ? "" : parsed.log[0]);
    EXPECT_EQ(parsed.gate.memoryType, gate.memoryType);
    EXPECT_EQ(parsed.gate.plcNumber, kDiagnosticMarker + kStation);
    const int32_t otherType = gate.gateType == kGateTypeDigital ? kGateTypeUnsigned32 : kGateTypeDigital;
    EXPECT_EQ(parser.Single(address, otherType).status, kStatusRequestFailed) << "a gate takes its one type only";

    MarkStation(station);
    if (gate.counter != nullptr) {
      const SlotRead read = ReadGate(bench, parsed.gate, address);
      ASSERT_EQ(read.status, kStatusOk);
      EXPECT_EQ(LoadSlot32(read.slot), kCounterBase + static_cast<uint32_t>(row)) << "the counter in the whole slot";
    } else {
      for (const int32_t value : {1, 0}) {
        station.*gate.flag = value;
        const SlotRead read = ReadGate(bench, parsed.gate, address);
        ASSERT_EQ(read.status, kStatusOk);
        EXPECT_EQ(LoadSlot16(read.slot), value) << "the flag in the 16-bit half";
        EXPECT_EQ(read.slot[0], kUntouchedByte) << "the host's half of the slot";
        EXPECT_EQ(read.slot[1], kUntouchedByte) << "the host's half of the slot";
      }
    }

    MarkStation(station);
    const uint32_t counterBefore = gate.counter != nullptr ? station.*gate.counter : 0;
    for (const uint16_t value : {uint16_t{1}, uint16_t{2}, uint16_t{0}}) {
      uint8_t slot[kValueSlotSize] = {};
      StoreSlot16(slot, value);
      GateIo io = MakeGate(parsed.gate.plcNumber, parsed.gate.memoryType, parsed.gate.registerAddress,
                           parsed.gate.bitNumber, parsed.gate.bitWidth, 1, slot, address.c_str());
      LogCapture log;
      const int32_t status = bench.Call(kOpSingleWrite, io);
      if (gate.writable) {
        EXPECT_EQ(status, kStatusOk) << value;
        EXPECT_EQ(station.*gate.flag, value == 1 ? 1 : 0) << "1 sets the flag, anything else clears it";
      } else {
        EXPECT_EQ(status, kStatusRequestFailed) << value;
        EXPECT_TRUE(log.Has("TOLDEX: DoWrite() Writing not allowed to tag '" + address + "'")) << log.Dump();
        EXPECT_EQ(station.*gate.counter, counterBefore) << "a refused write changes nothing";
      }
    }
  }
}

TEST(DiagnosticGates, ThePageHasARowForEachGateWithItsTypeAndWhetherItIsWritten) {
  const std::string document = testing::ReadDocument("diagnostic-gates.md");
  const auto rows = testing::TableAfter(document, "diagnostic-gates");
  std::set<std::string> documented;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const std::string address = testing::Unquoted(row[0]);
    SCOPED_TRACE(address);
    const std::string suffix = ":nn";
    ASSERT_TRUE(address.size() > suffix.size() + 1 && address[0] == '$' &&
                address.compare(address.size() - suffix.size(), suffix.size(), suffix) == 0);
    const std::string key = address.substr(1, address.size() - suffix.size() - 1);
    const DiagnosticGate* gate = FindDiagnosticKey(key.c_str());
    ASSERT_NE(gate, nullptr) << "on the page, but no gate of the driver";
    EXPECT_TRUE(documented.insert(key).second) << "two rows on the page";
    const std::string typeWords = gate->gateType == kGateTypeDigital ? "digital" : "unsigned 32";
    EXPECT_EQ(row[1].rfind(typeWords, 0), 0u) << row[1];
    EXPECT_EQ(row[2], gate->writable ? "yes" : "no");
  }
  for (const DiagnosticGate& gate : kDiagnosticGates) {
    EXPECT_EQ(documented.count(gate.key), 1u) << "$" << gate.key << " has no row on the page";
  }
}

// The address page lists the keys again, with the memory type a parse gives
// and the gate type by number: the same rows, nothing more.
TEST(DiagnosticGates, TheAddressPageListsEachKeyWithItsMemoryTypeAndGateType) {
  const std::string document = testing::ReadDocument("gate-addresses.md");
  const auto rows = testing::TableAfter(document, "keys-of-diagnostic-gates");
  std::set<std::string> documented;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const std::string key = testing::Unquoted(row[0]);
    SCOPED_TRACE(key);
    const DiagnosticGate* gate = FindDiagnosticKey(key.c_str());
    ASSERT_NE(gate, nullptr) << "on the page, but no gate of the driver";
    EXPECT_TRUE(documented.insert(key).second) << "two rows on the page";
    EXPECT_EQ(row[1], std::to_string(gate->memoryType));
    EXPECT_EQ(row[2].rfind(std::to_string(gate->gateType) + " ", 0), 0u) << row[2];
  }
  for (const DiagnosticGate& gate : kDiagnosticGates) {
    EXPECT_EQ(documented.count(gate.key), 1u) << gate.key << " has no row on the address page";
  }
}

}  // namespace
}  // namespace toldex
