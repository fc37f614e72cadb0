/*
 * Names the station that served one call by comparing the diagnostic counters of a PLC's stations
 * before and after it. It also tells whether the PLC changed over and how many exchanges were
 * tried. StationColumns gives the order in which a station's diagnostic gates are laid out as
 * columns.
 */
#include "station_watch.h"

#include <cstddef>

namespace toldex::cli {
namespace {

// Counters wrap at 2^32; a difference is what grew.
uint32_t Grew(uint32_t before, uint32_t after) { return after - before; }

}  // namespace

std::vector<const DiagnosticGate*> StationColumns() {
  std::vector<const DiagnosticGate*> columns;
  // Two passes over kDiagnosticGates keep each group in the table's order: first the gates with a
  // flag, then those with a counter.
  for (const DiagnosticGate& gate : kDiagnosticGates) {
    if (gate.flag != nullptr) columns.push_back(&gate);
  }
  for (const DiagnosticGate& gate : kDiagnosticGates) {
    if (gate.counter != nullptr) columns.push_back(&gate);
  }
  return columns;
}

Serving ServedBetween(const PairState& before, const PairState& after) {
  Serving serving;
  // Unknown states, station lists of unequal length or an empty list give the default Serving,
  // whose station is -1.
  if (!before.known || !after.known || before.stations.size() != after.stations.size() || after.stations.empty()) {
    return serving;
  }
  int answered = -1;
  int failed = -1;
  int tried = 0;
  for (std::size_t i = 0; i < after.stations.size(); ++i) {
    const StationCounters& b = before.stations[i];
    const StationCounters& a = after.stations[i];
    const uint32_t comms = Grew(b.Of<kMemNumComms>(), a.Of<kMemNumComms>());
    // The last station in list order with a new reply or exception is taken as the answering one.
    // For failures, the first station with a new one is kept.
    if (Grew(b.Of<kMemNumSuccess>(), a.Of<kMemNumSuccess>()) > 0 || Grew(b.Of<kMemErrors>(), a.Of<kMemErrors>()) > 0) {
      answered = a.station;
    }
    if (Grew(b.Of<kMemCommFails>(), a.Of<kMemCommFails>()) > 0 && failed < 0) failed = a.station;
    if (comms > 0) ++tried;
    serving.attempts += static_cast<int>(comms);
  }
  // The backup is taken when it is in use and listed second, else the master.
  const int selected = after.backupInUse && after.stations.size() > 1 ? after.stations[1].station : after.stations[0].station;
  serving.station = answered >= 0 ? answered : failed >= 0 ? failed : selected;
  // A failover is either a move of the switch or attempts on more than one station. `from` is then
  // the last listed station other than the one chosen.
  serving.failover = before.backupInUse != after.backupInUse || tried > 1;
  if (serving.failover) {
    for (const StationCounters& station : after.stations) {
      if (station.station != serving.station) serving.from = station.station;
    }
  }
  return serving;
}

}  // namespace toldex::cli
