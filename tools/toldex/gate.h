// Gates as the command-line host handles them: names for the host's gate
// types (records/gate_codes.h), the type a gate gets from its memory type, the
// meaning of a parsed address, and values to and from the host's value buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/gate_codes.h"
#include "records/host_records.h"

namespace toldex::cli {

// "u16", "i16", "w16", "float", "i32", "u32", "digital".
const char* GateTypeName(int32_t gateType);
// A name above or its number 0 to 6.
bool GateTypeFromText(const std::string& text, int32_t& gateType);

// "0170011:float": a gate address with its own type after a colon, by name
// only (the numbers 0-6 would take "$NUMCOMMS:01" apart). Without one, the
// address stays whole and the type is `fallback`.
void SplitTypedGate(const std::string& text, int32_t fallback, std::string& address, int32_t& gateType);

// The type a host would give the gate from its address: digital for coils,
// inputs, bits and switch gates; float for 5 and 7; unsigned 32 for 6 and 8;
// unsigned 16 for the other registers and bytes; a diagnostic gate's own type
// ($ST_ONLINE digital, the counters unsigned 32).
// `base` ('D', 'H' or 'L') tells where a bit character sits.
int32_t DefaultGateType(const std::string& address, char base);

enum class GateKind { kOrdinary, kSwitch, kScrut, kDiagnostic };
GateKind KindOf(int32_t plcNumber, int32_t memoryType);
const char* KindName(GateKind kind);
// The PLC (ordinary and switch gates) or station (_SCRUT and diagnostic gates)
// behind a marked plcNumber.
int32_t ReducedNumber(int32_t plcNumber, int32_t memoryType);
// "holding register", "coil", "NUMCOMMS counter", "ST_ONLINE flag" ...
std::string MemoryTypeName(int32_t memoryType);

// The first 0-based Modbus address a read of the gate starts at, by the
// driver's own rule (32-bit items, long addressing, the odd-register marker).
int32_t WireStartAddress(const GateAddress& parsed, bool longAddressing);

// The Modbus read request the driver builds for the gate: function code,
// first 0-based address and quantity (registers, or bits for coils and
// inputs). False for gates answered from memory (switch and diagnostic gates).
struct ReadRequest {
  int functionCode;
  int32_t start;
  int32_t quantity;
};
bool ReadRequestOf(const GateAddress& parsed, int32_t count, bool longAddressing, ReadRequest& request);

// Bytes of the value buffer for a gate: 4 for a single gate, else the block.
size_t ValueBufferSize(int32_t bitWidth, int32_t count);

// A single gate's value slot as text: 16-bit types at bytes 2 and 3, 32-bit
// types at bytes 0 to 3 (little-endian), shown by the gate type.
std::string FormatSingleValue(int32_t gateType, const uint8_t* slot);
// A block as one text per element.
std::vector<std::string> FormatBlockValues(int32_t gateType, int32_t bitWidth, int32_t count,
                                           const uint8_t* buffer);
// The gate address of element k of a block, as a host would address that
// element alone ("0140001" element 2 is "0140003"): the address digits of the
// base ('D', 'H' or 'L') stepped by the registers or bits of each element.
// Empty when the address has no such digits.
std::string ElementAddress(const std::string& gate, char base, const GateAddress& parsed, bool longAddressing,
                           int32_t k);

// An integer value shown in hexadecimal over the gate's width ("0x00FF",
// "0xFFFFF830"); floats and digital values stay as they are.
std::string HexValue(int32_t gateType, int32_t bitWidth, const std::string& value);

// True when the text is a number in JSON's own form.
bool IsNumericText(const std::string& text);

// The shortest text that reads back as the same value.
std::string FloatText(float value);
std::string DoubleText(double value);

// A low or high byte of a register, taken whole (not one of its bits).
bool IsByteGate(const GateAddress& parsed);

// Puts a value given as text into a single gate's slot; false with a reason
// when the gate would not store it as given: digital 0/1 (on/off), a byte
// 0-255, 16- and 32-bit integers within their type, a finite float within
// the float range.
bool EncodeSingleValue(int32_t gateType, bool byteGate, const std::string& text, uint8_t* slot, std::string& reason);
// Puts several values into a block buffer of ValueBufferSize(bitWidth, count).
bool EncodeBlockValues(int32_t gateType, int32_t bitWidth, const std::vector<std::string>& texts,
                       uint8_t* buffer, std::string& reason);

// The parsed address carried from the address record into a read or write
// record, as the host does.
GateIo MakeGateIo(const GateAddress& parsed, const char* address, int32_t gateId, int32_t count,
                  void* value);

}  // namespace toldex::cli
