// The gate address grammar: turns a gate address text into the parsed address
// the host keeps and hands back with every read and write.
#pragma once

#include <cstdint>

#include "records/address_settings.h"
#include "records/gate_codes.h"
#include "records/host_records.h"
#include "records/instance.h"

namespace toldex {

// The gate address text ("0140010", "07BACKUP", "0130001_SCRUT"): opCode 3
// from SingleAddressParser, 4 from BlockAddressParser. 0 accepted (the parsed
// address written into gate), 1 rejected with a log line. A _SCRUT gate adds
// its number to the plcNumber it finds, which the callers preset to 200000.
// The settings are those the instance has published; an operation that looks
// at them more than once loads them once and passes them on.
int Parse(InstanceRecord& instance, GateAddress& gate, int opCode);
int Parse(InstanceRecord& instance, const AddressSettings& settings, GateAddress& gate, int opCode);

// Whether character c may stand at position i of a gate address (after an
// omitted bit character has been filled in as a blank).
bool IsAdmittedGasCharacter(int position, char c);

// The checks of the two address operations on what Parse accepted.
int SingleParse(GateAddress& gate);
int BlockParse(const AddressSettings& settings, const GateAddress& gate);

// A diagnostic gate "$NUMCOMMS:07"; `text` is the address without _SCRUT.
// 0 accepted, 1 rejected with a log line.
int ParseDiagnosticGate(const AddressSettings& settings, GateAddress& gate, const char* text);

}  // namespace toldex
