// The diagnostic gates: "$NUMCOMMS:07" and its kin, a station's counters and
// its online flag, which the driver answers from memory. This table is the one
// list of them: the address parser, the read and write paths, the command-line
// host, the soak and the documentation test all read it, so a new gate is a
// new row here (with the code that moves its field and the row of
// docs/diagnostic-gates.md).
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>

#include "records/gate_codes.h"
#include "records/instance.h"

namespace toldex {

// Memory types of the diagnostic gates, as the parser writes them into a
// parsed address. Any number not a PLC memory type will do; these are the
// numbers hosts have always seen.
constexpr int32_t kMemNumComms = 1000;
constexpr int32_t kMemNumSuccess = 1001;
constexpr int32_t kMemNumFails = 1002;
constexpr int32_t kMemStOnline = 1003;
constexpr int32_t kMemErrors = 1004;
constexpr int32_t kMemCommFails = 1005;

struct DiagnosticGate {
  const char* key;     // as written in a gate address, between '$' and ':'
  int32_t memoryType;  // what the parser puts in the parsed address
  // The station field the gate shows: a counter (unsigned 32, all four bytes
  // of the value slot) or a flag (digital, the 16-bit half). The other is null.
  uint32_t StationRecord::*counter;
  int32_t StationRecord::*flag;
  int32_t gateType;  // the one host gate type the parser accepts for it
  // A host may write it: 1 sets the flag, any other value clears it. Only
  // flags can be writable; a counter refuses every write.
  bool writable;
};

// In the order of docs/diagnostic-gates.md. The parser tries them in this
// order, but no two can match one address: a key is always followed by ':'.
inline constexpr DiagnosticGate kDiagnosticGates[] = {
    {"NUMCOMMS", kMemNumComms, &StationRecord::numComms, nullptr, kGateTypeUnsigned32, false},
    {"NUMSUCCESS", kMemNumSuccess, &StationRecord::numSuccess, nullptr, kGateTypeUnsigned32, false},
    {"NUMFAILS", kMemNumFails, &StationRecord::numFails, nullptr, kGateTypeUnsigned32, false},
    {"ERRORS", kMemErrors, &StationRecord::errors, nullptr, kGateTypeUnsigned32, false},
    {"COMMFAILS", kMemCommFails, &StationRecord::commFails, nullptr, kGateTypeUnsigned32, false},
    {"ST_ONLINE", kMemStOnline, nullptr, &StationRecord::online, kGateTypeDigital, true},
};

constexpr int kDiagnosticGateCount = static_cast<int>(std::size(kDiagnosticGates));

// The row of a memory type; -1 for any memory type that is no diagnostic gate's.
constexpr int DiagnosticGateIndex(int32_t memoryType) {
  for (int row = 0; row < kDiagnosticGateCount; ++row) {
    if (kDiagnosticGates[row].memoryType == memoryType) return row;
  }
  return -1;
}

// The row of a memory type named in code, for a reader that wants one
// gate's value out of a row of all of them; a memory type of no row does not compile.
template <int32_t kMemoryType>
consteval int DiagnosticGateRow() {
  constexpr int kRow = DiagnosticGateIndex(kMemoryType);
  static_assert(kRow >= 0, "no diagnostic gate has this memory type");
  return kRow;
}

// The row of a memory type; null for any memory type that is no diagnostic gate's.
constexpr const DiagnosticGate* FindDiagnosticGate(int32_t memoryType) {
  const int row = DiagnosticGateIndex(memoryType);
  return row < 0 ? nullptr : &kDiagnosticGates[row];
}

// The row whose key is `key` exactly; null for none.
inline const DiagnosticGate* FindDiagnosticKey(const char* key) {
  for (const DiagnosticGate& gate : kDiagnosticGates) {
    if (std::strcmp(gate.key, key) == 0) return &gate;
  }
  return nullptr;
}

namespace diagnostic_table {

constexpr bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a) ++b;
  return *a == *b;
}

// What the readers of the table rely on, checked for every row at compile
// time: one field of the right kind for its gate type, only flags writable,
// keys and memory types each once, and no memory type a PLC's.
constexpr bool RowsAreSound() {
  for (int row = 0; row < kDiagnosticGateCount; ++row) {
    const DiagnosticGate& gate = kDiagnosticGates[row];
    const bool counter = gate.counter != nullptr;
    const bool flag = gate.flag != nullptr;
    if (counter == flag) return false;
    if (counter && (gate.gateType != kGateTypeUnsigned32 || gate.writable)) return false;
    if (flag && gate.gateType != kGateTypeDigital) return false;
    if ((gate.memoryType & kMemAreaMask) <= kMemHoldingLong) return false;
    for (int other = row + 1; other < kDiagnosticGateCount; ++other) {
      if (kDiagnosticGates[other].memoryType == gate.memoryType) return false;
      if (SameText(kDiagnosticGates[other].key, gate.key)) return false;
    }
  }
  return true;
}

}  // namespace diagnostic_table

static_assert(diagnostic_table::RowsAreSound(),
              "each diagnostic gate shows one counter (unsigned 32, read only) or one flag (digital), "
              "with a key and a memory type of its own");

}  // namespace toldex
