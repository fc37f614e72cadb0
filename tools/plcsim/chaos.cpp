/*
 * Decides which fault each request to a simulated Modbus TCP station meets, and turns the correct
 * reply into the bytes, pauses and connection ending of that fault. ChaosPlanFor hashes the config
 * seed, the station number and the request's sequence number into a fresh SplitMix64 generator. It
 * draws one uniform value against the cumulative per-kind probabilities and keeps a second draw as
 * the detail seed. RenderReply reseeds from that detail seed, so cut points, garbage bytes and
 * altered header fields are reproducible too. A caller needs the plan before asking
 * PlanExecutesRequest whether to run the request, and before RenderReply.
 */
#include "plcsim/chaos.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <sstream>

namespace plcsim {
namespace {

using toldex::kFunctionCodeAt;
using toldex::kLengthHigh;
using toldex::kLengthLow;
using toldex::kTransactionIdHigh;
using toldex::kTransactionIdLow;
using toldex::kUnitIdAt;

// Indexed by FaultKind value, so the order must match the enum: FaultKindName indexes it directly,
// and ParseFaultKinds turns a name's index into its mask bit.
constexpr const char* kFaultNames[kFaultKindCount] = {
    "none",      "late",       "reset",     "close-mid-frame", "garbage", "wrong-tid", "wrong-unit",
    "wrong-function", "exception", "short",   "long",            "split",   "duplicate", "restart",
    "trickle"};

// This is the MBAP length field of an exception reply, so its header carries length bytes 0, 3.
constexpr uint8_t kExceptionPduLength = 3;  // unit, function, code
constexpr int kByteValues = 256;

// Function codes a Modbus client of this kind uses: a wrong function is one of them.
constexpr uint8_t kPlausibleFunctions[] = {
    toldex::kFcReadCoils,          toldex::kFcReadDiscreteInputs,  toldex::kFcReadHoldingRegisters,
    toldex::kFcReadInputRegisters, toldex::kFcWriteSingleCoil,     toldex::kFcWriteSingleRegister,
    toldex::kFcWriteMultipleCoils, toldex::kFcWriteMultipleRegisters};
// The standard exception codes and a few that no device should send.
constexpr uint8_t kExceptionCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11};

// Mix64 is a bijection, so without the two different salts station n at sequence n would XOR two
// equal hashes to zero and leave only the seed.
constexpr uint64_t kStationSalt = 0x5157A7104E5EED01ull;
constexpr uint64_t kSequenceSalt = 0x2545F4914F6CDD1Dull;
// Matches a double's 53-bit mantissa, so Unit yields exact multiples of 2^-53.
constexpr int kUnitIntervalBits = 53;

uint64_t Mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// SplitMix64: small, fast and good enough to pick faults and their details.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() { return Mix64(state_ += 0x9E3779B97F4A7C15ull); }
  // The top 53 bits divided by 2^53 give a value in [0, 1) that never reaches 1. A total
  // probability of 1 therefore always selects some kind.
  double Unit() { return static_cast<double>(Next() >> (64 - kUnitIntervalBits)) / static_cast<double>(1ull << kUnitIntervalBits); }
  // A number from lowest to highest, both included.
  int Between(int lowest, int highest) {
    // An empty or inverted range gives lowest, so Between(1, 0) is 1.
    if (highest <= lowest) return lowest;
    return lowest + static_cast<int>(Next() % static_cast<uint64_t>(highest - lowest + 1));
  }
  uint8_t Byte() { return static_cast<uint8_t>(Next()); }

 private:
  uint64_t state_;
};

// Sends the bytes as one piece; a zero length gives zero pieces, so nothing goes out.
void Whole(FaultOutcome& outcome, const uint8_t* bytes, int length) {
  std::memcpy(outcome.bytes, bytes, static_cast<size_t>(length));
  outcome.length = length;
  outcome.pieceCount = length > 0 ? 1 : 0;
  outcome.pieceEnd[0] = length;
}

// Compares with the exception bit stripped, so an exception request still gets a different plain
// code. At most one of the eight codes is removed, so at least seven remain to pick from.
uint8_t OtherFunction(uint8_t function, Random& random) {
  uint8_t candidates[std::size(kPlausibleFunctions)];
  int count = 0;
  for (uint8_t code : kPlausibleFunctions) {
    if (code != (function & ~toldex::kExceptionBit)) candidates[count++] = code;
  }
  return candidates[random.Between(0, count - 1)];
}

// A byte for offset 7 of garbage that is neither the function code nor its exception form.
uint8_t NotTheFunction(uint8_t function, Random& random) {
  // Only two of 256 values are rejected, so the loop ends after a few draws.
  for (;;) {
    const uint8_t value = random.Byte();
    if (value != function && value != (function | toldex::kExceptionBit)) return value;
  }
}

void RenderGarbage(FaultOutcome& outcome, uint8_t function, Random& random) {
  const int length = random.Between(1, kMaxGarbageLength);
  for (int i = 0; i < length; ++i) outcome.bytes[i] = random.Byte();
  // Offset 7 exists only when the length is at least 8; shorter garbage cannot carry a function
  // code. A request without a header passes function 0.
  if (length > kFunctionCodeAt) outcome.bytes[kFunctionCodeAt] = NotTheFunction(function, random);
  outcome.length = length;
  outcome.pieceCount = 1;
  outcome.pieceEnd[0] = length;
}

void RenderException(FaultOutcome& outcome, const uint8_t* request, Random& random) {
  // Echoes the request's transaction id and unit, with protocol id 0 and the three-byte PDU
  // length.
  const uint8_t reply[toldex::kExceptionReplySize] = {
      request[kTransactionIdHigh], request[kTransactionIdLow], 0, 0, 0, kExceptionPduLength, request[kUnitIdAt],
      static_cast<uint8_t>(request[kFunctionCodeAt] | toldex::kExceptionBit),
      kExceptionCodes[random.Between(0, static_cast<int>(std::size(kExceptionCodes)) - 1)]};
  Whole(outcome, reply, toldex::kExceptionReplySize);
}

void RenderSplit(FaultOutcome& outcome, const ChaosConfig& config, const uint8_t* reply, int length,
                 Random& random) {
  // Whole sets one piece first, so a reply under two bytes still goes out unsplit.
  Whole(outcome, reply, length);
  if (length < 2) return;
  // For example, a 3-byte reply allows at most 3 pieces. Since pieces - 1 never exceeds the length
  // - 1 possible cut points, the distinct-cut loop always ends.
  const int pieces = random.Between(2, std::min(kMaxPieces, length));
  int cuts[kMaxPieces] = {};
  int cutCount = 0;
  while (cutCount < pieces - 1) {
    const int cut = random.Between(1, length - 1);
    if (std::find(cuts, cuts + cutCount, cut) == cuts + cutCount) cuts[cutCount++] = cut;
  }
  // Sorted cuts become piece ends. With a 12-byte reply and cuts 9 and 4, the pieces are 0-4, 4-9
  // and 9-12.
  std::sort(cuts, cuts + cutCount);
  for (int i = 0; i < cutCount; ++i) {
    outcome.pieceEnd[i] = cuts[i];
    // Piece 0 keeps the zero gap that RenderReply cleared. A splitPauseMaxMs of 0 still gives a 1
    // ms gap, because Between(1, 0) is 1.
    outcome.pieceGapMs[i + 1] = static_cast<uint32_t>(random.Between(1, static_cast<int>(config.splitPauseMaxMs)));
  }
  outcome.pieceEnd[cutCount] = length;
  outcome.pieceCount = pieces;
}

void RenderLong(FaultOutcome& outcome, const uint8_t* reply, int length, Random& random) {
  const int extra = random.Between(1, kMaxLongExtra);
  std::memcpy(outcome.bytes, reply, static_cast<size_t>(length));
  for (int i = 0; i < extra; ++i) outcome.bytes[length + i] = random.Byte();
  // The length field grows by the extra count. For example, 6 plus 3 becomes 9, so a client
  // reading the counted bytes takes the random tail as part of the frame.
  const int counted = ((reply[kLengthHigh] << 8) | reply[kLengthLow]) + extra;
  outcome.bytes[kLengthHigh] = static_cast<uint8_t>(counted >> 8);
  outcome.bytes[kLengthLow] = static_cast<uint8_t>(counted);
  outcome.length = length + extra;
  outcome.pieceCount = 1;
  outcome.pieceEnd[0] = outcome.length;
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
  const int index = static_cast<int>(kind);
  return index < kFaultKindCount ? kFaultNames[index] : "unknown";
}

bool ParseFaultKinds(const std::string& list, uint32_t& mask) {
  // An empty list leaves the mask at 0 and returns false. The search starts at 1, so "none" counts
  // as unknown.
  mask = 0;
  std::istringstream stream(list);
  std::string name;
  while (std::getline(stream, name, ',')) {
    if (name == "all") {
      mask |= kAllFaultKinds;
      continue;
    }
    int found = 0;
    for (int kind = 1; kind < kFaultKindCount; ++kind) {
      if (name == kFaultNames[kind]) found = kind;
    }
    if (found == 0) return false;
    mask |= 1u << found;
  }
  return mask != 0;
}

ChaosConfig MakeChaos(uint64_t seed, double rate, uint32_t kindMask) {
  ChaosConfig config;
  config.enabled = true;
  config.seed = seed;
  // Bits outside kAllFaultKinds, including bit 0, are neither counted nor given a share.
  const int kinds = std::popcount(kindMask & kAllFaultKinds);
  // Chaos stays enabled with every probability at 0, so every plan is kNone.
  if (kinds == 0) return config;
  // For example, a rate of 0.3 over three kinds gives each 0.1.
  const double share = std::clamp(rate, 0.0, 1.0) / kinds;
  for (int kind = 1; kind < kFaultKindCount; ++kind) {
    if (kindMask & (1u << kind)) config.probability[kind] = share;
  }
  return config;
}

FaultPlan ChaosPlanFor(const ChaosConfig& config, int stationNumber, uint64_t sequence) {
  // A disabled config gives kNone with detail seed 0.
  if (!config.enabled) return {};
  Random random(config.seed ^ Mix64(static_cast<uint64_t>(stationNumber) + kStationSalt) ^
                Mix64(sequence + kSequenceSalt));
  const double draw = random.Unit();
  FaultPlan plan;
  double cumulative = 0;
  // With 0.1 each for late and reset, a draw of 0.15 picks reset and a draw of 0.25 picks no
  // fault. Whatever the sum leaves below 1 is kNone.
  for (int kind = 1; kind < kFaultKindCount; ++kind) {
    cumulative += config.probability[kind];
    if (draw < cumulative) {
      plan.kind = static_cast<FaultKind>(kind);
      break;
    }
  }
  // Drawn after the kind in every case, so the detail seed does not depend on the probabilities.
  plan.detailSeed = random.Next();
  return plan;
}

bool PlanExecutesRequest(const FaultPlan& plan) { return plan.kind != FaultKind::kException; }

void RenderReply(const FaultPlan& plan, const ChaosConfig& config, const uint8_t* request, int requestLength,
                 const uint8_t* reply, int replyLength, FaultOutcome& outcome) {
  // Resets every control field so nothing carries over from an earlier use. The bytes and pieceEnd
  // arrays are trusted only as far as length and pieceCount reach.
  outcome.delayMs = 0;
  outcome.length = 0;
  outcome.pieceCount = 0;
  std::fill(std::begin(outcome.pieceGapMs), std::end(outcome.pieceGapMs), 0u);
  outcome.ending = Ending::kKeepOpen;
  outcome.downMs = 0;
  outcome.trickleGapMs = 0;
  Random random(plan.detailSeed);
  // A request shorter than eight bytes gives function 0.
  const bool hasHeader = requestLength > kFunctionCodeAt;
  const uint8_t function = hasHeader ? request[kFunctionCodeAt] : 0;
  // Faults that rewrite the header need a whole reply header to rewrite.
  const bool replyHasHeader = replyLength > kFunctionCodeAt;

  switch (plan.kind) {
    case FaultKind::kNone:
      Whole(outcome, reply, replyLength);
      return;
    case FaultKind::kLateReply:
      Whole(outcome, reply, replyLength);
      outcome.delayMs = config.lateReplyDelayMs;
      return;
    case FaultKind::kReset:
      // Length stays 0: nothing is sent before the reset.
      outcome.ending = Ending::kReset;
      return;
    case FaultKind::kCloseMidFrame:
      // A reply of zero or one byte sends nothing before the close.
      if (replyLength > 1) Whole(outcome, reply, random.Between(1, replyLength - 1));
      outcome.ending = Ending::kClose;
      return;
    case FaultKind::kGarbage:
      RenderGarbage(outcome, function, random);
      return;
    case FaultKind::kWrongTransactionId:
      Whole(outcome, reply, replyLength);
      if (replyHasHeader) {
        // XOR with 1..255 always changes the low byte, so the identifier differs even when the
        // high byte's XOR value is 0.
        outcome.bytes[kTransactionIdLow] ^= static_cast<uint8_t>(random.Between(1, kByteValues - 1));
        outcome.bytes[kTransactionIdHigh] ^= random.Byte();
      }
      return;
    case FaultKind::kWrongUnit:
      Whole(outcome, reply, replyLength);
      if (replyHasHeader) outcome.bytes[kUnitIdAt] ^= static_cast<uint8_t>(random.Between(1, kByteValues - 1));
      return;
    case FaultKind::kWrongFunction:
      Whole(outcome, reply, replyLength);
      if (replyHasHeader) outcome.bytes[kFunctionCodeAt] = OtherFunction(function, random);
      return;
    case FaultKind::kException:
      // Built from the request alone, since the unexecuted request's reply is empty. A request
      // without a header gets nothing back, and the connection stays open.
      if (hasHeader) RenderException(outcome, request, random);
      return;
    case FaultKind::kShortFrame:
      if (replyLength > 1) Whole(outcome, reply, random.Between(1, replyLength - 1));
      return;
    case FaultKind::kLongFrame:
      if (replyHasHeader) {
        RenderLong(outcome, reply, replyLength, random);
      } else {
        Whole(outcome, reply, replyLength);
      }
      return;
    case FaultKind::kSplitFrame:
      RenderSplit(outcome, config, reply, replyLength, random);
      return;
    case FaultKind::kDuplicateReply:
      Whole(outcome, reply, replyLength);
      // The second copy follows in the same buffer, and kMaxOutcomeLength leaves room for two
      // maximum frames. The single piece covers both copies.
      std::memcpy(outcome.bytes + replyLength, reply, static_cast<size_t>(replyLength));
      outcome.length = 2 * replyLength;
      outcome.pieceEnd[0] = outcome.length;
      return;
    case FaultKind::kRestart:
      outcome.ending = Ending::kRestart;
      // No bytes are sent; the station stays down for downMs.
      outcome.downMs = config.restartDownMs;
      return;
    case FaultKind::kTrickle:
      Whole(outcome, reply, replyLength);
      // Whole's single piece is ignored once a trickle gap is set.
      outcome.trickleGapMs = config.trickleGapMs;
      return;
  }
}

}  // namespace plcsim
