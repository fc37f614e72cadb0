// An instance set up for the address operations without a cold start: the
// protocol, base, options and parity check a file would give, and the gate
// address record the host passes, with out-fields preset to a mark so that a
// test sees which fields an operation wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/host_records.h"
#include "records/instance.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"

namespace toldex::testing {

constexpr int32_t kUntouched = 0x5A5A5A5A;

struct AddressConfig {
  char protocol = 'M';
  char base = 'D';
  uint16_t options = 0;
  int32_t parityAddrChecking = 1;
};

// The set-ups the address tests name: base, protocol, then what differs from
// the defaults (parity check of 32-bit items on, no options). A namespace of
// their own, so that a test takes them all with one using-directive.
namespace address_setups {
inline constexpr AddressConfig kDecimal{};
inline constexpr AddressConfig kDecimalJbus{'J', 'D', 0, 1};
inline constexpr AddressConfig kDecimalNoParity{'M', 'D', 0, 0};
inline constexpr AddressConfig kDecimalJbusNoParity{'J', 'D', 0, 0};
inline constexpr AddressConfig kDecimalLongAddr{'M', 'D', kOptionLongAddr, 1};
inline constexpr AddressConfig kHex{'M', 'H', 0, 1};
inline constexpr AddressConfig kHexJbus{'J', 'H', 0, 1};
inline constexpr AddressConfig kLong{'M', 'L', 0, 1};
inline constexpr AddressConfig kLongJbus{'J', 'L', 0, 1};
}  // namespace address_setups

struct AddressResult {
  int32_t status = -1;
  GateAddress gate{};
  std::vector<std::string> log;  // "[level] text", in order
};

class AddressInstance {
 public:
  explicit AddressInstance(const AddressConfig& config = {});
  void Configure(const AddressConfig& config);
  InstanceRecord& record() { return block_.record(); }

  AddressResult Single(const std::string& address, int32_t gateType);
  AddressResult Block(const std::string& address, int32_t blockLength, int32_t gateType = 0);
  // Parse alone, with the plcNumber the caller presets.
  AddressResult ParseOnly(const std::string& address, int32_t gateType, int opCode,
                          int32_t plcOnEntry = kUntouched);

 private:
  enum class Via { kParse, kOperation };
  AddressResult Run(const std::string& address, int32_t gateType, int32_t blockLength,
                    int32_t plcOnEntry, Via via, int op);
  InstanceBlock block_;
  LogCapture log_;
};

}  // namespace toldex::testing
