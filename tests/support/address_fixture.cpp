/*
 * Drives the address operations against an instance configured by hand. The constructor sets up
 * runtime state and applies the protocol, base, options and parity check. Single, Block and
 * ParseOnly all go through Run. Run fills a gate address record, putting the kUntouched mark in
 * every field the caller does not set, and clears the captured log. It then calls either Parse
 * directly or VpiMain through the instance block. It returns the status, the record and the log
 * lines as "[level] text".
 */
#include "support/address_fixture.h"

#include "addressing/gate_address.h"
#include "records/address_settings.h"
#include "records/instance.h"

namespace toldex::testing {

AddressInstance::AddressInstance(const AddressConfig& config) {
  InitRuntimeState(record());
  Configure(config);
}

// Can be called again on a live instance to change its set-up; each call publishes the settings
// again.
void AddressInstance::Configure(const AddressConfig& config) {
  record().protocol = config.protocol;
  record().base = config.base;
  record().options = config.options;
  record().parityAddrChecking = config.parityAddrChecking;
  PublishAddressSettings(record());  // as the file's reader does once it has read the file
}

// Both blockLength and plcNumber start as kUntouched, so a test can tell whether the single parser
// writes them.
AddressResult AddressInstance::Single(const std::string& address, int32_t gateType) {
  return Run(address, gateType, kUntouched, kUntouched, Via::kOperation, kOpSingleAddressParser);
}

AddressResult AddressInstance::Block(const std::string& address, int32_t blockLength,
                                     int32_t gateType) {
  return Run(address, gateType, blockLength, kUntouched, Via::kOperation, kOpBlockAddressParser);
}

// Calls Parse directly rather than through VpiMain, passing opCode to it unchanged.
AddressResult AddressInstance::ParseOnly(const std::string& address, int32_t gateType, int opCode,
                                         int32_t plcOnEntry) {
  return Run(address, gateType, kUntouched, plcOnEntry, Via::kParse, opCode);
}

AddressResult AddressInstance::Run(const std::string& address, int32_t gateType,
                                   int32_t blockLength, int32_t plcOnEntry, Via via, int op) {
  AddressResult result;
  GateAddress& gate = result.gate;
  // Points into the caller's string, so the pointer is valid only while this call runs.
  gate.address = address.c_str();
  // Any field the operation does not write keeps the mark 0x5A5A5A5A.
  gate.unused4 = kUntouched;
  gate.gateType = gateType;
  gate.blockLength = blockLength;
  gate.plcNumber = plcOnEntry;
  gate.memoryType = kUntouched;
  gate.registerAddress = kUntouched;
  gate.bitNumber = kUntouched;
  gate.bitWidth = kUntouched;
  // Cleared so that the result carries only the lines logged by this call.
  log_.Clear();
  if (via == Via::kParse) {
    result.status = Parse(record(), gate, op);
  } else {
    result.status = block_.Call(op, &gate);
  }
  gate.address = nullptr;  // the text dies with the call
  // Each line takes the same form as in LogCapture::Dump, but without the trailing newline.
  for (const LogLine& line : log_.Lines()) {
    result.log.push_back("[" + std::to_string(line.level) + "] " + line.text);
  }
  return result;
}

}  // namespace toldex::testing
