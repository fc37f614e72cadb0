/*
 * Reads every counter row of the diagnostic gates for each station and checks, per station, that
 * NUMCOMMS, NUMFAILS, NUMSUCCESS and ERRORS fit together, and that a simulated station never
 * received more requests than NUMCOMMS. The totals over all stations are then compared with the
 * calls the tally recorded by outcome: ERRORS must match exactly, while NUMSUCCESS and COMMFAILS
 * must fall within a range. Each broken relation becomes a tally problem, and two summary lines
 * are appended to lines.
 */
#include "counters_check.h"

#include <cstring>

#include "transport/exchange.h"

namespace soak {
namespace {

using toldex::DiagnosticGateRow;
using toldex::kDiagnosticGateCount;
using toldex::kDiagnosticGates;
constexpr int kNumComms = DiagnosticGateRow<toldex::kMemNumComms>();
constexpr int kNumSuccess = DiagnosticGateRow<toldex::kMemNumSuccess>();
constexpr int kNumFails = DiagnosticGateRow<toldex::kMemNumFails>();
constexpr int kErrors = DiagnosticGateRow<toldex::kMemErrors>();
constexpr int kCommFails = DiagnosticGateRow<toldex::kMemCommFails>();
constexpr uint64_t kAttemptsPerPass = toldex::kAttemptsPerPass;
// A write's pass that fails every attempt counts each attempt's failure and
// each retry's: 7 failures for 4 attempts.
constexpr uint64_t kWriteFailsPerComms = 2 * kAttemptsPerPass - 1;

// Zero-initialized, so a flag row or a counter that could not be read stays 0.
struct StationCounts {
  uint64_t value[kDiagnosticGateCount] = {};  // the counters' rows; 0 in a flag's
};

// Reads the gate as one element into a four-byte slot. value is written only when the driver
// returns kStatusOk, so after a failure the caller's value is unchanged.
bool ReadCounter(HostDriver& driver, Gate& gate, uint64_t& value) {
  uint8_t slot[4] = {};
  toldex::GateIo io = MakeGateIo(gate, slot);
  if (driver.ReadSingle(io) != toldex::kStatusOk) return false;
  value = ElementValue(gate, slot, 0);
  return true;
}

// Fills the %llu conversions of format with up to three counts in a 256-byte buffer, cutting off
// longer text; an unused third argument is 0.
std::string Line(const char* format, uint64_t a, uint64_t b, uint64_t c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                static_cast<unsigned long long>(c));
  return text;
}

}  // namespace

CounterTotals CheckCounters(HostDriver& driver, Catalogue& catalogue, Plant& plant, Tally& tally,
                            std::vector<std::string>& lines) {
  CounterTotals totals;
  // The driver counts reads abandoned for an invalid socket once for all stations, and this one
  // number is allowed as slack in each station's check below.
  const uint64_t aborts = driver.logCounts().invalidSocket.load();
  for (int station : plant.layout().Stations()) {
    StationCounts counts;
    for (int key = 0; key < kDiagnosticGateCount; ++key) {
      if (kDiagnosticGates[key].counter == nullptr) continue;
      Gate& gate = *catalogue.counterOf[{station, key}];
      // A failed read is reported, but its 0 is still added to the total.
      if (!ReadCounter(*gate.driver, gate, counts.value[key])) {
        tally.Problem("counter " + std::to_string(key) + " of station " + std::to_string(station) + " unreadable");
      }
      totals.total[key] += counts.value[key];
    }
    const uint64_t comms = counts.value[kNumComms];
    const uint64_t success = counts.value[kNumSuccess];
    const uint64_t fails = counts.value[kNumFails];
    const uint64_t errors = counts.value[kErrors];
    const std::string name = "station " + std::to_string(station) + ": ";
    // Every attempt that did not fail ended its pass with a reply that the
    // operation then counted as a success or an error (or it was a read given
    // up because the socket went away).
    if (comms > fails + success + errors + aborts) {
      tally.Problem(name + Line("NUMCOMMS %llu exceeds NUMFAILS + NUMSUCCESS + ERRORS (%llu) + abandoned reads",
                                comms, fails + success + errors));
    }
    // Cross-multiplied to avoid division. With 4 attempts per pass, 8 comms allow 14 fails,
    // because 14 * 4 = 56 is not above 8 * 7 = 56; 15 fails are flagged.
    if (fails * kAttemptsPerPass > comms * kWriteFailsPerComms) {
      tally.Problem(name + "NUMFAILS " + std::to_string(fails) + " more than " + std::to_string(kWriteFailsPerComms) + "/" +
                    std::to_string(kAttemptsPerPass) + " of NUMCOMMS " + std::to_string(comms));
    }
    // Only stations running in the plant can report how many requests they received; if a number
    // appears twice, the last match wins.
    plcsim::Station* simulated = nullptr;
    for (size_t i = 0; i < plant.Size(); ++i) {
      if (plant.At(i).Number() == station) simulated = &plant.At(i);
    }
    if (simulated != nullptr) {
      const uint64_t received = simulated->Counters().requestsReceived;
      if (received > comms) {
        tally.Problem(name + Line("the station received %llu requests, NUMCOMMS is only %llu", received, comms));
      }
    }
  }

  const TrafficTally& traffic = tally.traffic();
  auto load = [](const std::atomic<uint64_t>& value) { return value.load(); };
  // Slot 1 of each traffic array holds the calls that ended with status 1.
  const uint64_t failedCalls = load(traffic.reads[1]) + load(traffic.plainWrites[1]) + load(traffic.modifyWrites[1]);
  const uint64_t errors = totals.total[kErrors];
  const uint64_t numSuccess = totals.total[kNumSuccess];
  const uint64_t commFails = totals.total[kCommFails];
  if (errors != failedCalls) {
    tally.Problem(Line("ERRORS total %llu, but %llu calls ended with status 1", errors, failedCalls));
  }
  // A successful read-modify-write counts one success for its read and one for its write, hence
  // the factor 2. The upper bound lets each unsuccessful read-modify-write add at most one
  // success, from a read that succeeded before the write failed.
  const uint64_t successLow = load(traffic.reads[0]) + load(traffic.plainWrites[0]) + 2 * load(traffic.modifyWrites[0]);
  const uint64_t successHigh = successLow + load(traffic.modifyWrites[1]) + load(traffic.modifyWrites[2]);
  if (numSuccess < successLow || numSuccess > successHigh) {
    tally.Problem(Line("NUMSUCCESS total %llu outside [%llu, %llu] from the calls", numSuccess, successLow,
                       successHigh));
  }
  const uint64_t commLowRaw = load(traffic.reads[2]) + load(traffic.plainWrites[2]) + load(traffic.modifyWrites[2]);
  // Aborted reads are subtracted, floored at 0 so that the unsigned difference cannot wrap.
  const uint64_t commLow = commLowRaw > aborts ? commLowRaw - aborts : 0;
  // Worked bound: with 3 reads, 2 plain writes, 1 pair plain write, 1 read-modify-write and no
  // pair read-modify-write, all in slot 2, the bound is 3 + 4 + 1 + 2 + 0 = 10, against a lower
  // bound of 3 + 2 + 1 = 6 minus the aborts.
  const uint64_t commHigh = load(traffic.reads[2]) + 2 * load(traffic.plainWrites[2]) + load(traffic.pairPlainWrites) +
                            2 * load(traffic.modifyWrites[2]) + load(traffic.pairModifyWrites);
  if (commFails < commLow || commFails > commHigh) {
    tally.Problem(Line("COMMFAILS total %llu outside [%llu, %llu] from the calls", commFails, commLow,
                       commHigh));
  }
  std::string summary = "counters:";
  for (int key = 0; key < kDiagnosticGateCount; ++key) {
    if (kDiagnosticGates[key].counter == nullptr) continue;
    summary += std::string(" ") + kDiagnosticGates[key].key + " " + std::to_string(totals.total[key]);
  }
  lines.push_back(summary + Line(" (reads abandoned for a vanished socket: %llu)", aborts, 0));
  // Split over two Line calls because each call formats at most three numbers.
  lines.push_back(Line("counters vs calls: ERRORS %llu = status-1 calls %llu; NUMSUCCESS within [%llu, ", errors,
                       failedCalls, successLow) +
                  Line("%llu]; COMMFAILS within [%llu, %llu]", successHigh, commLow, commHigh));
  return totals;
}

}  // namespace soak
