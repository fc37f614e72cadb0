/*
 * Packs an instance's protocol, base, options and parity flag into one 32-bit word, a byte each,
 * stored with a single StoreShared; LoadAddressSettings unpacks that word from a single
 * LoadShared, so all four fields come from the same publication.
 */
#include "records/address_settings.h"

#include "records/shared_field.h"

namespace toldex {
namespace {

// One byte each: protocol, base, options, parity check.
constexpr int kProtocolShift = 0;
constexpr int kBaseShift = 8;
constexpr int kOptionsShift = 16;
constexpr int kParityShift = 24;
constexpr uint32_t kByteMask = 0xFF;

static_assert(((kOptionSwap | kOptionFloatSwap | kOptionLongAddr) & ~kByteMask) == 0,
              "every option bit must fit the options byte of the published word");

uint32_t ByteOf(uint32_t word, int shift) { return (word >> shift) & kByteMask; }

}  // namespace

void PublishAddressSettings(InstanceRecord& instance) {
  // Chars go through unsigned char so that a negative one fills only its own byte; options keep
  // only their low byte, which the static_assert shows holds every option bit. For example, 'M',
  // 'D', kOptionSwap and parity on give 0x0102444D.
  const uint32_t word =
      (static_cast<uint32_t>(static_cast<unsigned char>(instance.protocol)) << kProtocolShift) |
      (static_cast<uint32_t>(static_cast<unsigned char>(instance.base)) << kBaseShift) |
      ((static_cast<uint32_t>(instance.options) & kByteMask) << kOptionsShift) |
      (static_cast<uint32_t>(instance.parityAddrChecking != 0 ? 1 : 0) << kParityShift);
  StoreShared(instance.addressSettings, word);
}

AddressSettings LoadAddressSettings(const InstanceRecord& instance) {
  const uint32_t word = LoadShared(instance.addressSettings);
  AddressSettings settings{};
  settings.protocol = static_cast<char>(ByteOf(word, kProtocolShift));
  settings.base = static_cast<char>(ByteOf(word, kBaseShift));
  settings.options = static_cast<uint16_t>(ByteOf(word, kOptionsShift));
  settings.parityAddrChecking = ByteOf(word, kParityShift) != 0 ? 1 : 0;
  return settings;
}

}  // namespace toldex
