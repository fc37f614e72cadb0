// Diagnostic gates: '$', a key, ':' and a station number in two digits
// (hexadecimal in base 'H'), as "$NUMCOMMS:07". They name a station's
// counters and online flag, which the driver serves from memory; the keys are
// the rows of records/diagnostic_gates.h.
#include <cstring>

#include "addressing/gate_address.h"
#include "records/diagnostic_gates.h"
#include "records/log.h"
#include "records/text_scan.h"

namespace toldex {
namespace {

constexpr char kKeyEnd = ':';

// The text after the key and its ':' when the text begins with them; null otherwise.
const char* AfterKey(const char* text, const char* key) {
  const size_t length = std::strlen(key);
  if (std::strncmp(text, key, length) != 0 || text[length] != kKeyEnd) return nullptr;
  return text + length + 1;
}

}  // namespace

int ParseDiagnosticGate(const AddressSettings& settings, GateAddress& gate, const char* text) {
  const bool hexadecimal = settings.base == 'H';
  for (const DiagnosticGate& key : kDiagnosticGates) {
    const char* number = AfterKey(text + 1, key.key);
    if (number == nullptr) continue;
    int32_t station = 0;
    // Whatever follows the number is ignored.
    if (ScanText(number, hexadecimal ? "%02x" : "%02d", {&station}) != 1) continue;
    gate.plcNumber = station;
    if (station < 0) continue;
    if (gate.gateType != key.gateType) {
      // The table has counters of unsigned 32 and flags of digital only.
      if (key.gateType == kGateTypeDigital) {
        LOG(kLogEvent, "TOLDEX: Parse failed. Tag '%s'. Type must be 'Digital'", text);
      } else {
        LOG(kLogEvent, "TOLDEX: Parse failed. Tag '%s'. Type must be 'Unsigned 32'", text);
      }
      return kStatusRequestFailed;
    }
    gate.memoryType = key.memoryType;
    gate.plcNumber += kDiagnosticMarker;
    return kStatusOk;
  }
  LOG(kLogEvent, "TOLDEX: Parse failed. Invalid Tag address '%s'", text);
  return kStatusRequestFailed;
}

}  // namespace toldex
