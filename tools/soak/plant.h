// The simulated plant: which stations exist, which PLCs have a backup, the
// simulator stations that serve them on loopback addresses, and the driver's
// initialisation files that describe them.
//
// One driver instance serves at most 64 stations: its gate addresses name
// PLCs 1 to 64 and a backup must be one of those PLCs too. A larger plant is
// split over several instances, as a host runs one instance per driver
// number, each with its own file, station table and notification thread.
// The soak names a station by a number of its own, unique over the plant:
// the instance times kStationsPerInstance plus the station's number in its
// instance (1 to 64). The simulated station carries that plant-wide number
// (register 9000 holds it); the driver sees the number in its instance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "plcsim/simulator.h"

namespace soak {

constexpr int kStationsPerInstance = 64;
constexpr int kMaxInstances = 4;
constexpr int32_t kCrewDriverNumber = 2;  // the lifecycle crew's instance (lifecycle_crew.h)

struct PlantLayout {
  std::vector<int> masters;  // PLCs with a backup
  std::vector<int> backups;  // backups[i] is the station that stands in for masters[i]
  std::vector<int> singles;  // PLCs without a backup
  int instances = 1;
  std::vector<int> Stations() const;  // every station, in increasing order
  std::vector<int> Plcs() const;      // masters, then singles
  int BackupOf(int plc) const;        // 0: none
};

// The stations are shared as evenly as possible over as few instances as can
// hold them. In each instance a quarter of its stations (at least one) are
// backups of as many masters, the others PLCs without a backup: masters are
// numbered from 1, the PLCs without a backup after them, the backups last.
PlantLayout MakeLayout(int stationCount);

// A plant-wide station number taken apart, and put together.
int InstanceOf(int station);
int NumberInInstance(int station);
int PlantStation(int instance, int numberInInstance);
// The host's driver number of an instance: 1, then 3, 4, ... (2 belongs to
// the lifecycle crew); its file is TOLDEXnn.INT.
int32_t DriverNumberOf(int instance);

class Plant {
 public:
  explicit Plant(const PlantLayout& layout);
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

  bool Start(std::string& reason);
  void Stop();
  // Each instance's initialisation file, in `folder`, with every check on.
  bool WriteInitFiles(const std::filesystem::path& folder, std::string& reason);
  // Reproducible faults from the seed at the given rate; late replies come
  // after lateMs, past the driver's time-out.
  void StartChaos(uint64_t seed, double rate, uint32_t lateMs, uint32_t trickleGapMs);
  void StopChaos();
  plcsim::StationCounters Totals() const;
  size_t Size() const { return simulator_.Size(); }
  plcsim::Station& At(size_t index) { return simulator_.At(index); }
  const PlantLayout& layout() const { return layout_; }

 private:
  PlantLayout layout_;
  plcsim::Simulator simulator_;
};

// "127.0.<net>.<number in its instance>", a /24 of its own per instance
// (127.0.2.* is the lifecycle crew's).
std::string StationAddress(int station);

}  // namespace soak
