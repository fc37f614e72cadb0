/*
 * Builds the soak test's catalogue of driver gates from the plant layout, using an RNG seeded once
 * so that the same seed and layout always pick the same addresses. There are five kinds of gate:
 * pattern gates that sample the simulator's start pattern, _SCRUT and switch gates for
 * master/backup pairs, diagnostic gates for each station, owned gates, each paired with a shared
 * RegisterModel that a single thread alone writes, and unchecked scratch gates. After building,
 * every gate gets the driver of its instance and is parsed; the parse result fills the fields that
 * MakeGateIo, ValueBufferSize and the element helpers read. PatternValue, PartOfRegister and
 * RegisterWithPart compute the expected values that readers compare against.
 */
#include "gates.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "host_driver.h"
#include "records/diagnostic_gates.h"
#include "records/memory_types.h"
#include "qirpro.h"

namespace soak {
namespace {

using toldex::FormatSwitchGateText;
using toldex::kBitsPerByte;
using toldex::kGateTypeDigital;
using toldex::kGateTypeFloat;
using toldex::kGateTypeInteger32;
using toldex::kGateTypeUnsigned16;
using toldex::kScrutSuffix;

constexpr int kSamplesPerKind = 6;
constexpr int kBlockSamplesPerKind = 2;
constexpr uint16_t kPlainAreaEnd = 1000;  // wire addresses 0..999 hold the plain pattern
constexpr uint16_t kFloatRegion = plcsim::kFloatRegionStart;
constexpr uint16_t kIntegerRegion = plcsim::kIntegerRegionStart;
// The float and integer regions each span this many wire addresses from their start.
constexpr uint16_t kRegionSize = 1000;
constexpr int kBitBlock = 40;
constexpr int kRegisterBlock = 50;
constexpr int kByteBlock = 20;
constexpr int kPairBlock = 10;
constexpr int kScrutSamples = 2;
// Owned gates grow with threads times PLCs; beyond this many PLCs a thread's
// share adds defined gates (and set-up time) without adding new checks.
constexpr size_t kOwnedPlcsPerThread = 24;
constexpr int kWordBits = 16;
constexpr uint32_t kByteMask = 0xFF;
constexpr uint32_t kHighByteMask = 0xFF00;

// Offsets in an owned area (registers and coils alike).
constexpr int kOwnedSingles = 8;
constexpr int kOwnedBitRegisters = 4;  // singles 0..3 also have bit gates, 4..7 byte gates
// The bits at both edges of each byte of a register.
constexpr int kOwnedBits[] = {0, 7, 8, 15};
// Layout inside a thread's owned area: register block at 16..23, eight integer pairs at 32..47,
// integer block at 48..63, eight float pairs at 64..79, float block at 80..95. Coils use 0..15 as
// singles and 16..47 as the block.
constexpr uint16_t kOwnedRegisterBlockAt = 16;
constexpr int kOwnedRegisterBlock = 8;
constexpr uint16_t kOwnedIntegersAt = 32;
constexpr uint16_t kOwnedIntegerBlockAt = 48;
constexpr uint16_t kOwnedFloatsAt = 64;
constexpr uint16_t kOwnedFloatBlockAt = 80;
constexpr int kOwnedPairs = 8;
constexpr int kOwnedCoils = 16;
constexpr uint16_t kOwnedCoilBlockAt = 16;
constexpr int kOwnedCoilBlock = 32;

// Indexed by OpKind; the static_assert below fails to compile if the list and OpKind::kCount
// differ in length.
const char* const kOpKindNames[] = {
    "read coil",          "read input",          "read register",       "read bit of register",
    "read byte",          "read float",          "read 32-bit integer", "read coil block",
    "read input block",   "read register block", "read byte block",     "read float block",
    "read integer block", "read _SCRUT",         "read diagnostic",     "read switch gate",
    "read ST_ONLINE",     "write coil",          "write coil block",    "write register",
    "write register block", "write bit of register", "write byte",      "write float",
    "write 32-bit integer", "write float block",   "write integer block", "write ST_ONLINE",
    "warm start",         "switch gate posted",  "crew read",           "crew write",
    "crew warm start",    "crew restart",          "crew parse"};
static_assert(sizeof kOpKindNames / sizeof kOpKindNames[0] == static_cast<size_t>(OpKind::kCount));

// The memory character of the address text. Byte elements use L or H in any area. Register pairs
// use 6 or 8, which Ordinary replaces with 5 or 7 for floats. The final return covers values
// outside the enum.
char MemoryChar(plcsim::Area area, Element element) {
  if (element == Element::kLowByte) return 'L';
  if (element == Element::kHighByte) return 'H';
  const bool pair = element == Element::kPair;
  switch (area) {
    case plcsim::Area::kCoils: return '0';
    case plcsim::Area::kDiscreteInputs: return '1';
    case plcsim::Area::kInputRegisters: return pair ? '6' : '3';
    case plcsim::Area::kHoldingRegisters: return pair ? '8' : '4';
  }
  return '4';
}

// Modbus numbering: the text counts from 1.
std::string AddressText(int plc, char memory, uint16_t wire, int bitCharacter) {
  // Example: a PLC numbered 3 in its instance, memory '4' and wire 99 give "0340100", and with bit
  // 10 they give "0340100A", because the bit is printed as a hex digit.
  char text[32];
  if (bitCharacter >= 0) {
    std::snprintf(text, sizeof text, "%02d%c%04d%X", NumberInInstance(plc), memory, wire + 1, bitCharacter);
  } else {
    std::snprintf(text, sizeof text, "%02d%c%04d", NumberInInstance(plc), memory, wire + 1);
  }
  return text;
}

// modelOf maps (plc, space, first wire) to a model, so every owned gate on the same element shares
// one RegisterModel.
struct Builder {
  const PlantLayout& layout;
  Catalogue& catalogue;
  std::mt19937_64 random;
  std::map<std::tuple<int, int, int>, RegisterModel*> modelOf;

  Gate& Add(Gate gate) {
    catalogue.gates.push_back(std::make_unique<Gate>(std::move(gate)));
    return *catalogue.gates.back();
  }

  // Example: from 0, span 1000 and a draw of 537 gives 537; with even set, the low bit is cleared
  // and the result is 536, the first register of a pair.
  uint16_t Pick(uint16_t from, uint16_t span, bool even) {
    uint16_t wire = static_cast<uint16_t>(from + random() % span);
    if (even) wire &= static_cast<uint16_t>(~1u);
    return wire;
  }

  // A count above 0 makes a block gate. Discrete inputs get no write kind. Single byte gates and
  // register bits are written as read-modify-write, while block byte gates are not. patternStation
  // is the PLC itself, so expected values follow that PLC's start pattern.
  Gate Ordinary(int plc, plcsim::Area area, Element element, uint16_t wire, int count, bool floats) {
    Gate gate;
    gate.plc = plc;
    gate.hasBackup = layout.BackupOf(plc) != 0;
    gate.area = area;
    gate.element = element;
    gate.wire = wire;
    gate.count = count;
    gate.patternStation = plc;
    char memory = MemoryChar(area, element);
    if (element == Element::kPair && floats) memory = area == plcsim::Area::kInputRegisters ? '5' : '7';
    gate.text = AddressText(plc, memory, wire, -1);
    const bool block = count > 0;
    switch (element) {
      case Element::kBit:
        gate.gateType = kGateTypeDigital;
        if (area == plcsim::Area::kCoils) {
          gate.readKind = block ? OpKind::kReadCoilBlock : OpKind::kReadCoil;
          gate.writeKind = block ? OpKind::kWriteCoilBlock : OpKind::kWriteCoil;
        } else {
          gate.readKind = block ? OpKind::kReadInputBlock : OpKind::kReadInput;
        }
        break;
      case Element::kRegister:
        gate.gateType = kGateTypeUnsigned16;
        gate.readKind = block ? OpKind::kReadRegisterBlock : OpKind::kReadRegister;
        gate.writeKind = block ? OpKind::kWriteRegisterBlock : OpKind::kWriteRegister;
        break;
      case Element::kLowByte:
      case Element::kHighByte:
        gate.gateType = kGateTypeUnsigned16;
        gate.readKind = block ? OpKind::kReadByteBlock : OpKind::kReadByte;
        gate.writeKind = OpKind::kWriteByte;
        gate.readModifyWrite = !block;
        break;
      case Element::kRegisterBit:
        gate.gateType = kGateTypeDigital;
        gate.readKind = OpKind::kReadRegisterBit;
        gate.writeKind = OpKind::kWriteRegisterBit;
        gate.readModifyWrite = true;
        break;
      case Element::kPair:
        gate.gateType = floats ? kGateTypeFloat : kGateTypeInteger32;
        if (floats) {
          gate.readKind = block ? OpKind::kReadFloatBlock : OpKind::kReadFloat;
          gate.writeKind = block ? OpKind::kWriteFloatBlock : OpKind::kWriteFloat;
        } else {
          gate.readKind = block ? OpKind::kReadIntegerBlock : OpKind::kReadInteger;
          gate.writeKind = block ? OpKind::kWriteIntegerBlock : OpKind::kWriteInteger;
        }
        break;
    }
    return gate;
  }

  // A bit of a register (bit 0..15), or of the high byte (memory 'H', bit 0..7).
  Gate RegisterBit(int plc, plcsim::Area area, uint16_t wire, int registerBit, bool viaHighByte) {
    // Example: registerBit 11 with viaHighByte set is written as memory 'H' and bit character 3,
    // since the high byte's bits are counted from 0.
    Gate gate = Ordinary(plc, area, Element::kRegisterBit, wire, 0, false);
    gate.bit = registerBit;
    const char memory = viaHighByte ? 'H' : MemoryChar(area, Element::kRegister);
    gate.text = AddressText(plc, memory, wire, viaHighByte ? registerBit - kBitsPerByte : registerBit);
    return gate;
  }

  // Space 0 is a holding register, 1 a coil and 2 a register pair. Only the first call for a key
  // creates the model with start; later calls return it and ignore their own start.
  RegisterModel* ModelFor(int plc, int space, int wire, uint32_t start) {
    auto key = std::make_tuple(plc, space, wire);
    auto found = modelOf.find(key);
    if (found != modelOf.end()) return found->second;
    catalogue.models.push_back(std::make_unique<RegisterModel>(start));
    RegisterModel* model = catalogue.models.back().get();
    modelOf.emplace(key, model);
    return model;
  }

  // The owned gate's models, one per element.
  void AttachModels(Gate& gate) {
    // A register-bit gate has a single element, so it always uses the model of gate.wire. Pairs
    // advance two wires per element and start from the pattern's joined value.
    const int elements = gate.count > 0 ? gate.count : 1;
    for (int i = 0; i < elements; ++i) {
      switch (gate.element) {
        case Element::kBit: {
          const uint16_t wire = static_cast<uint16_t>(gate.wire + i);
          gate.models.push_back(ModelFor(gate.plc, 1, wire, plcsim::StartBit(plcsim::Area::kCoils, wire)));
          break;
        }
        case Element::kPair: {
          const uint16_t wire = static_cast<uint16_t>(gate.wire + 2 * i);
          gate.models.push_back(ModelFor(gate.plc, 2, wire, PatternValue(gate, i)));
          break;
        }
        default: {
          const uint16_t wire = static_cast<uint16_t>(gate.wire + (gate.element == Element::kRegisterBit ? 0 : i));
          gate.models.push_back(ModelFor(
              gate.plc, 0, wire, plcsim::StartRegister(plcsim::Area::kHoldingRegisters, wire, gate.plc)));
          break;
        }
      }
    }
  }

  void AddPattern(Gate gate) { catalogue.pattern.push_back(&Add(std::move(gate))); }

  // For each PLC this adds six samples of 14 single gates (84) and two samples of 8 block gates
  // (16). Block starts are picked from a span shortened by the block's length, so the block stays
  // inside its area; for example, a register block of 50 starts at 949 at most and ends at 998.
  void PatternGates(int plc) {
    using plcsim::Area;
    for (int s = 0; s < kSamplesPerKind; ++s) {
      AddPattern(Ordinary(plc, Area::kCoils, Element::kBit, Pick(0, kPlainAreaEnd, false), 0, false));
      AddPattern(Ordinary(plc, Area::kDiscreteInputs, Element::kBit, Pick(0, kPlainAreaEnd, false), 0, false));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kRegister, Pick(0, kPlainAreaEnd, false), 0, false));
      AddPattern(Ordinary(plc, Area::kInputRegisters, Element::kRegister, Pick(0, kPlainAreaEnd, false), 0, false));
      AddPattern(RegisterBit(plc, Area::kHoldingRegisters, Pick(0, kPlainAreaEnd, false), static_cast<int>(random() % kWordBits), false));
      AddPattern(RegisterBit(plc, Area::kInputRegisters, Pick(0, kPlainAreaEnd, false), static_cast<int>(random() % kWordBits), false));
      // A high-byte bit: register bits kBitsPerByte upward, written through 'H'.
      AddPattern(RegisterBit(plc, Area::kHoldingRegisters, Pick(0, kPlainAreaEnd, false), kBitsPerByte + static_cast<int>(random() % kBitsPerByte), true));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kLowByte, Pick(0, kPlainAreaEnd, false), 0, false));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kHighByte, Pick(0, kPlainAreaEnd, false), 0, false));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kPair, Pick(kFloatRegion, kRegionSize, true), 0, true));
      AddPattern(Ordinary(plc, Area::kInputRegisters, Element::kPair, Pick(kFloatRegion, kRegionSize, true), 0, true));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kPair, Pick(kIntegerRegion, kRegionSize, true), 0, false));
      AddPattern(Ordinary(plc, Area::kInputRegisters, Element::kPair, Pick(kIntegerRegion, kRegionSize, true), 0, false));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kPair, Pick(0, kPlainAreaEnd, true), 0, false));
    }
    for (int s = 0; s < kBlockSamplesPerKind; ++s) {
      AddPattern(Ordinary(plc, Area::kCoils, Element::kBit, Pick(0, kPlainAreaEnd - kBitBlock, false), kBitBlock, false));
      AddPattern(Ordinary(plc, Area::kDiscreteInputs, Element::kBit, Pick(0, kPlainAreaEnd - kBitBlock, false), kBitBlock, false));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kRegister, Pick(0, kPlainAreaEnd - kRegisterBlock, false), kRegisterBlock, false));
      AddPattern(Ordinary(plc, Area::kInputRegisters, Element::kRegister, Pick(0, kPlainAreaEnd - kRegisterBlock, false), kRegisterBlock, false));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kHighByte, Pick(0, kPlainAreaEnd - kByteBlock, false), kByteBlock, false));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kLowByte, Pick(0, kPlainAreaEnd - kByteBlock, false), kByteBlock, false));
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kPair, Pick(kFloatRegion, kRegionSize - 2 * kPairBlock, true), kPairBlock, true));
      AddPattern(Ordinary(plc, Area::kInputRegisters, Element::kPair, Pick(kIntegerRegion, kRegionSize - 2 * kPairBlock, true), kPairBlock, false));
    }
    // Only a PLC with no backup gets a gate on the station-number register.
    if (layout.BackupOf(plc) == 0) {
      // The station's own number: a gate that shows where its value came from.
      AddPattern(Ordinary(plc, Area::kHoldingRegisters, Element::kRegister, plcsim::kStationNumberRegister, 0, false));
    }
  }

  // Input-register reads with the _SCRUT suffix. They are kept in their own list, not with the
  // pattern gates, and are made without the backup flag.
  void ScrutGates(int station) {
    for (int s = 0; s < kScrutSamples; ++s) {
      Gate gate = Ordinary(station, plcsim::Area::kInputRegisters, Element::kRegister, Pick(0, kPlainAreaEnd, false), 0, false);
      gate.text += kScrutSuffix;
      gate.scrut = true;
      gate.hasBackup = false;
      gate.readKind = OpKind::kReadScrut;
      catalogue.scrut.push_back(&Add(std::move(gate)));
    }
  }

  // Every diagnostic gate of the station: a counter must never go down, a
  // flag is 0 or 1; the writable flag (ST_ONLINE) is written too.
  void StationGates(int station) {
    // Gate texts take the form "$KEY:NN". Counters are wide and listed in counterOf, where
    // CheckCounters finds them. The writable flag goes to the online list with a write kind, and
    // every other flag is only read.
    for (int row = 0; row < toldex::kDiagnosticGateCount; ++row) {
      const toldex::DiagnosticGate& diagnostic = toldex::kDiagnosticGates[row];
      char text[32];
      std::snprintf(text, sizeof text, "$%s:%02d", diagnostic.key, NumberInInstance(station));
      Gate gate;
      gate.text = text;
      gate.gateType = diagnostic.gateType;
      gate.plc = station;
      gate.fromMemory = true;
      if (diagnostic.counter != nullptr) {
        gate.check = Check::kDiagnostic;
        gate.diagnosticKey = row;
        gate.wide = true;
        gate.readKind = OpKind::kReadDiagnostic;
        Gate& added = Add(std::move(gate));
        catalogue.diagnostic.push_back(&added);
        catalogue.counterOf[{station, row}] = &added;
      } else if (diagnostic.writable) {
        gate.check = Check::kFlag;
        gate.readKind = OpKind::kReadOnline;
        gate.writeKind = OpKind::kWriteOnline;
        catalogue.online.push_back(&Add(std::move(gate)));
      } else {
        gate.check = Check::kFlag;
        gate.readKind = OpKind::kReadDiagnostic;
        catalogue.diagnostic.push_back(&Add(std::move(gate)));
      }
    }
  }

  // One switch gate per master, reachable by PLC through switchOfPlc.
  void SwitchGate(int plc) {
    char text[32];
    FormatSwitchGateText(NumberInInstance(plc), text, sizeof text);
    Gate gate;
    gate.text = text;
    gate.gateType = kGateTypeDigital;
    gate.plc = plc;
    gate.fromMemory = true;
    gate.check = Check::kFlag;
    gate.readKind = OpKind::kReadSwitch;
    Gate& added = Add(std::move(gate));
    catalogue.switches.push_back(&added);
    catalogue.switchOfPlc[plc] = &added;
  }

  // Models are attached after Add, so they are stored on the gate held by the catalogue, not on
  // the moved-from copy.
  void AddOwned(int thread, Gate gate) {
    gate.check = Check::kOwned;
    Gate& added = Add(std::move(gate));
    AttachModels(added);
    catalogue.owned[thread].push_back(&added);
  }

  // Each thread's base moves by kOwnedStride. Per PLC, a thread gets 72 gates: 4 registers each
  // with 4 bits and 1 high-byte bit (24), 4 registers each with both bytes (12), 1 register block,
  // 16 pairs, 2 pair blocks, 16 coils and 1 coil block.
  void OwnedGates(int thread, int plc) {
    using plcsim::Area;
    const uint16_t base = static_cast<uint16_t>(kOwnedBase + thread * kOwnedStride);
    for (int k = 0; k < kOwnedSingles; ++k) {
      const uint16_t wire = static_cast<uint16_t>(base + k);
      AddOwned(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kRegister, wire, 0, false));
      if (k < kOwnedBitRegisters) {
        for (int bit : kOwnedBits) AddOwned(thread, RegisterBit(plc, Area::kHoldingRegisters, wire, bit, false));
        // A high-byte bit at kBitsPerByte + 2 + k, written as bit 2 + k of 'H', so the four
        // registers use bits 2..5 of their high byte.
        AddOwned(thread, RegisterBit(plc, Area::kHoldingRegisters, wire, kBitsPerByte + 2 + k, true));
      } else {
        AddOwned(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kLowByte, wire, 0, false));
        AddOwned(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kHighByte, wire, 0, false));
      }
    }
    AddOwned(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kRegister,
                              static_cast<uint16_t>(base + kOwnedRegisterBlockAt), kOwnedRegisterBlock, false));
    for (int k = 0; k < kOwnedPairs; ++k) {
      AddOwned(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kPair,
                                static_cast<uint16_t>(base + kOwnedIntegersAt + 2 * k), 0, false));
      AddOwned(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kPair,
                                static_cast<uint16_t>(base + kOwnedFloatsAt + 2 * k), 0, true));
    }
    AddOwned(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kPair,
                              static_cast<uint16_t>(base + kOwnedIntegerBlockAt), kOwnedPairs, false));
    AddOwned(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kPair,
                              static_cast<uint16_t>(base + kOwnedFloatBlockAt), kOwnedPairs, true));
    for (int k = 0; k < kOwnedCoils; ++k) {
      AddOwned(thread, Ordinary(plc, Area::kCoils, Element::kBit, static_cast<uint16_t>(base + k), 0, false));
    }
    AddOwned(thread, Ordinary(plc, Area::kCoils, Element::kBit, static_cast<uint16_t>(base + kOwnedCoilBlockAt),
                              kOwnedCoilBlock, false));
  }

  // Check::kNone: reads and writes on these gates are never compared with a model or the pattern.
  void AddScratch(int thread, Gate gate) {
    gate.check = Check::kNone;
    catalogue.scratch[thread].push_back(&Add(std::move(gate)));
  }

  // Eight gates per master per thread: register base, bit 3 of base+1, low byte of base+2, integer
  // pair base+4..5, float pair base+6..7, register block base+8..15, coil base and coil block
  // base+8..23.
  void ScratchGates(int thread, int plc) {
    using plcsim::Area;
    const uint16_t base = static_cast<uint16_t>(kScratchBase + thread * kOwnedStride);
    AddScratch(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kRegister, base, 0, false));
    AddScratch(thread, RegisterBit(plc, Area::kHoldingRegisters, static_cast<uint16_t>(base + 1), 3, false));
    AddScratch(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kLowByte, static_cast<uint16_t>(base + 2), 0, false));
    AddScratch(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kPair, static_cast<uint16_t>(base + 4), 0, false));
    AddScratch(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kPair, static_cast<uint16_t>(base + 6), 0, true));
    AddScratch(thread, Ordinary(plc, Area::kHoldingRegisters, Element::kRegister, static_cast<uint16_t>(base + 8), 8, false));
    AddScratch(thread, Ordinary(plc, Area::kCoils, Element::kBit, base, 0, false));
    AddScratch(thread, Ordinary(plc, Area::kCoils, Element::kBit, static_cast<uint16_t>(base + 8), 16, false));
  }
};

// Defines the gate under the driver number of its PLC's instance, then parses it as a block or a
// single. parsed.address points into gate.text, so the text must not change after this. A 32-bit
// result marks the gate wide, so single floats and integers take all four slot bytes.
bool ParseGate(Gate& gate, std::string& reason) {
  constexpr int32_t kWideBits = 32;
  HostDriver& driver = *gate.driver;
  gate.gateId = QirCtlDefineGate(static_cast<uint8_t>(DriverNumberOf(InstanceOf(gate.plc))), gate.text.c_str());
  gate.parsed = {};
  gate.parsed.address = gate.text.c_str();
  gate.parsed.gateType = gate.gateType;
  gate.parsed.blockLength = gate.count;
  const int32_t status = gate.count > 0 ? driver.ParseBlock(gate.parsed) : driver.ParseSingle(gate.parsed);
  if (status != toldex::kStatusOk) {
    reason = "the driver refused the gate " + gate.text + " (status " + std::to_string(status) + ")";
    return false;
  }
  if (gate.parsed.bitWidth == kWideBits) gate.wide = true;
  return true;
}

}  // namespace

// kind must be below OpKind::kCount.
const char* OpKindName(OpKind kind) { return kOpKindNames[static_cast<size_t>(kind)]; }

// Gates are added in a fixed order (pattern, then _SCRUT and switch for each master/backup pair,
// then stations, then owned and scratch), which keeps the random picks repeatable. Parsing stops
// at the first refused gate, and reason names that gate.
bool BuildCatalogue(const PlantLayout& layout, int threads, uint64_t seed, const std::vector<HostDriver*>& drivers,
                    Catalogue& catalogue, std::string& reason) {
  Builder builder{layout, catalogue, std::mt19937_64(seed), {}};
  catalogue.owned.resize(static_cast<size_t>(threads));
  catalogue.scratch.resize(static_cast<size_t>(threads));
  for (int plc : layout.Plcs()) builder.PatternGates(plc);
  for (size_t i = 0; i < layout.masters.size(); ++i) {
    builder.ScrutGates(layout.masters[i]);
    builder.ScrutGates(layout.backups[i]);
    builder.SwitchGate(layout.masters[i]);
  }
  for (int station : layout.Stations()) builder.StationGates(station);
  // A thread owns registers on at most kOwnedPlcsPerThread PLCs (on all of
  // them up to 42 stations); the shares are staggered so that the threads
  // together still own registers on every PLC without a backup.
  const size_t singles = layout.singles.size();
  // Example: with 30 singles and a share of 24, thread 0 owns singles 0..23 and thread 1 owns
  // 24..29 and then 0..17. With no singles the share is 0, so the loop never takes the modulo by
  // zero.
  const size_t share = std::min(singles, kOwnedPlcsPerThread);
  for (int thread = 0; thread < threads; ++thread) {
    for (size_t i = 0; i < share; ++i) {
      builder.OwnedGates(thread, layout.singles[(static_cast<size_t>(thread) * share + i) % singles]);
    }
    for (int plc : layout.masters) builder.ScratchGates(thread, plc);
  }
  for (auto& gate : catalogue.gates) {
    gate->driver = drivers[static_cast<size_t>(InstanceOf(gate->plc))];
    if (!ParseGate(*gate, reason)) return false;
  }
  return true;
}

int ElementCount(const Gate& gate) { return gate.count > 0 ? gate.count : 1; }

// Singles use a four-byte slot. Blocks pack bits rounded up to whole bytes, or use 4 bytes per
// 32-bit element or 2 bytes otherwise; a pair block of 10 takes 40 bytes and a register block of
// 50 takes 100.
size_t ValueBufferSize(const Gate& gate) {
  constexpr size_t kSlot = 4;
  if (gate.count == 0) return kSlot;
  const size_t count = static_cast<size_t>(gate.count);
  switch (gate.parsed.bitWidth) {
    case 1: return (count + kBitsPerByte - 1) / kBitsPerByte;
    case 32: return 4 * count;
    default: return 2 * count;
  }
}

// Values are little-endian. A narrow single sits in slot bytes 2..3 and a wide one in bytes 0..3.
// Block bits are packed lowest bit first, and 16-bit element 3 of a block is bytes 6 and 7.
uint32_t ElementValue(const Gate& gate, const uint8_t* buffer, int index) {
  if (gate.count == 0) {
    if (gate.wide) {
      return buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) | (static_cast<uint32_t>(buffer[3]) << 24);
    }
    return buffer[2] | (buffer[3] << 8);
  }
  const size_t i = static_cast<size_t>(index);
  switch (gate.parsed.bitWidth) {
    case 1: return (buffer[i / kBitsPerByte] >> (i % kBitsPerByte)) & 1u;
    case 32: {
      const uint8_t* p = buffer + 4 * i;
      return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    default: return buffer[2 * i] | (buffer[2 * i + 1] << 8);
  }
}

// The exact inverse of ElementValue; for a bit, the other bits of the byte are kept.
void PutElementValue(const Gate& gate, uint8_t* buffer, int index, uint32_t value) {
  if (gate.count == 0) {
    if (gate.wide) {
      for (int b = 0; b < 4; ++b) buffer[b] = static_cast<uint8_t>(value >> (8 * b));
    } else {
      buffer[2] = static_cast<uint8_t>(value);
      buffer[3] = static_cast<uint8_t>(value >> 8);
    }
    return;
  }
  const size_t i = static_cast<size_t>(index);
  switch (gate.parsed.bitWidth) {
    case 1: {
      const uint8_t mask = static_cast<uint8_t>(1u << (i % kBitsPerByte));
      buffer[i / kBitsPerByte] = static_cast<uint8_t>((buffer[i / kBitsPerByte] & ~mask) | ((value & 1u) ? mask : 0));
      break;
    }
    case 32:
      for (int b = 0; b < 4; ++b) buffer[4 * i + b] = static_cast<uint8_t>(value >> (8 * b));
      break;
    default:
      buffer[2 * i] = static_cast<uint8_t>(value);
      buffer[2 * i + 1] = static_cast<uint8_t>(value >> 8);
      break;
  }
}

// The value the start pattern gives this element. A register bit always reads gate.wire, whatever
// the index. A pair joins the registers at first and first + 1, and an unknown element gives 0.
uint32_t PatternValue(const Gate& gate, int index) {
  using plcsim::StartRegister;
  const int station = gate.patternStation;
  switch (gate.element) {
    case Element::kBit: return plcsim::StartBit(gate.area, static_cast<uint16_t>(gate.wire + index)) ? 1 : 0;
    case Element::kRegister: return StartRegister(gate.area, static_cast<uint16_t>(gate.wire + index), station);
    case Element::kRegisterBit: return PartOfRegister(gate, StartRegister(gate.area, gate.wire, station));
    case Element::kLowByte:
    case Element::kHighByte:
      return PartOfRegister(gate, StartRegister(gate.area, static_cast<uint16_t>(gate.wire + index), station));
    case Element::kPair: {
      const uint16_t first = static_cast<uint16_t>(gate.wire + 2 * index);
      return plcsim::JoinWords(StartRegister(gate.area, first, station),
                               StartRegister(gate.area, static_cast<uint16_t>(first + 1), station));
    }
  }
  return 0;
}

// Example: for register 0xA5C3, the low byte is 0xC3, the high byte 0xA5 and bit 0 is 1.
uint32_t PartOfRegister(const Gate& gate, uint32_t registerValue) {
  switch (gate.element) {
    case Element::kRegisterBit: return (registerValue >> gate.bit) & 1u;
    case Element::kLowByte: return registerValue & kByteMask;
    case Element::kHighByte: return (registerValue >> kBitsPerByte) & kByteMask;
    default: return registerValue;
  }
}

// Example: putting 0x12 into the high byte of 0xA5C3 gives 0x12C3, and setting bit 2 gives 0xA5C7.
uint32_t RegisterWithPart(const Gate& gate, uint32_t registerValue, uint32_t value) {
  switch (gate.element) {
    case Element::kRegisterBit:
      return (registerValue & ~(1u << gate.bit)) | ((value & 1u) << gate.bit);
    case Element::kLowByte: return (registerValue & kHighByteMask) | (value & kByteMask);
    case Element::kHighByte: return ((value & kByteMask) << kBitsPerByte) | (registerValue & kByteMask);
    default: return value;
  }
}

// Copies the fields filled by ParseGate, so the gate must be parsed first. buffer must hold at
// least ValueBufferSize(gate) bytes, and io.address stays valid only while gate.text is unchanged.
toldex::GateIo MakeGateIo(Gate& gate, uint8_t* buffer) {
  toldex::GateIo io{};
  io.address = gate.text.c_str();
  io.plcNumber = gate.parsed.plcNumber;
  io.memoryType = gate.parsed.memoryType;
  io.registerAddress = gate.parsed.registerAddress;
  io.bitNumber = gate.parsed.bitNumber;
  io.bitWidth = gate.parsed.bitWidth;
  io.elementCount = gate.count > 0 ? gate.count : 1;
  io.gateId = gate.gateId;
  io.value = buffer;
  return io;
}

}  // namespace soak
