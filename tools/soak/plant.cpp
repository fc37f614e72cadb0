/*
 * Builds the plant's layout from a station count and maps each plant-wide station number to its
 * instance, number in instance, driver number and loopback address. It also runs one simulator
 * station per layout station and writes the files the driver instances read. Plant::Start gives
 * the stations their ports, so WriteInitFiles must come after it, because it writes each station's
 * port. StartChaos and StopChaos give every station the same fault settings.
 */
#include "plant.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace soak {
namespace {

// One master/backup pair for every four stations of an instance, with at least one: 44 stations
// give 11 pairs, 3 stations still give 1.
constexpr int kStationsPerBackup = 4;

}  // namespace

std::vector<int> PlantLayout::Stations() const {
  std::vector<int> stations = masters;
  stations.insert(stations.end(), singles.begin(), singles.end());
  stations.insert(stations.end(), backups.begin(), backups.end());
  // Sorted because the backups, numbered last in each instance, would otherwise fall between
  // instances.
  std::sort(stations.begin(), stations.end());
  return stations;
}

std::vector<int> PlantLayout::Plcs() const {
  std::vector<int> plcs = masters;
  plcs.insert(plcs.end(), singles.begin(), singles.end());
  return plcs;
}

int PlantLayout::BackupOf(int plc) const {
  for (size_t i = 0; i < masters.size(); ++i) {
    // Relies on masters and backups being filled in step by MakeLayout, so index i pairs them.
    if (masters[i] == plc) return backups[i];
  }
  return 0;
}

PlantLayout MakeLayout(int stationCount) {
  PlantLayout layout;
  // With 130 stations: (130 + 63) / 64 = 3 instances, sized 44, 43, 43, since 130 % 3 = 1 gives
  // the extra station to instance 0. With 44 stations and 11 pairs, masters are 1 to 11, backups
  // 34 to 44 and singles 12 to 33.
  layout.instances = std::max(1, (stationCount + kStationsPerInstance - 1) / kStationsPerInstance);
  for (int instance = 0; instance < layout.instances; ++instance) {
    const int size = stationCount / layout.instances + (instance < stationCount % layout.instances ? 1 : 0);
    const int pairs = std::max(1, size / kStationsPerBackup);
    for (int i = 1; i <= pairs; ++i) {
      layout.masters.push_back(PlantStation(instance, i));
      layout.backups.push_back(PlantStation(instance, size - pairs + i));
    }
    for (int n = pairs + 1; n <= size - pairs; ++n) layout.singles.push_back(PlantStation(instance, n));
  }
  return layout;
}

// Station 70 is instance 1 and number 6; PlantStation(1, 6) gives 70 back.
int InstanceOf(int station) { return (station - 1) / kStationsPerInstance; }

int NumberInInstance(int station) { return (station - 1) % kStationsPerInstance + 1; }

int PlantStation(int instance, int numberInInstance) { return instance * kStationsPerInstance + numberInInstance; }

// Instance 0 is 1, instance 1 is 3, instance 2 is 4.
int32_t DriverNumberOf(int instance) { return instance == 0 ? 1 : kCrewDriverNumber + instance; }

std::string StationAddress(int station) {
  return "127.0." + std::to_string(DriverNumberOf(InstanceOf(station))) + "." +
         std::to_string(NumberInInstance(station));
}

Plant::Plant(const PlantLayout& layout) : layout_(layout) {
  for (int station : layout_.Stations()) {
    simulator_.AddStation({.number = station, .address = StationAddress(station), .port = 0, .chaos = {}});
  }
}

bool Plant::Start(std::string& reason) { return simulator_.StartAll(&reason); }

void Plant::Stop() { simulator_.StopAll(); }

bool Plant::WriteInitFiles(const std::filesystem::path& folder, std::string& reason) {
  for (int instance = 0; instance < layout_.instances; ++instance) {
    char name[32];
    // Instance 1 writes TOLDEX03.INT.
    std::snprintf(name, sizeof name, "TOLDEX%02d.INT", static_cast<int>(DriverNumberOf(instance)));
    const std::filesystem::path path = folder / name;
    std::ofstream file(path);
    file << "; written by the soak\n"
         << "BUS=M,D\n"
         << "PARITY_ADDR_CHECKING = YES\n"
         << "RECEIVED_FRAMES_CHECKING = YES\n";
    for (size_t i = 0; i < simulator_.Size(); ++i) {
      plcsim::Station& station = simulator_.At(i);
      // Each file lists only its own instance's stations, under their numbers in that instance.
      if (InstanceOf(station.Number()) != instance) continue;
      file << NumberInInstance(station.Number()) << ' ' << station.Address() << ' ' << station.Port() << '\n';
    }
    for (size_t i = 0; i < layout_.masters.size(); ++i) {
      if (InstanceOf(layout_.masters[i]) != instance) continue;
      file << "BACKUP_" << NumberInInstance(layout_.masters[i]) << " = " << NumberInInstance(layout_.backups[i])
           << '\n';
    }
    file.close();
    // Checked after close, so a failure while flushing is caught too.
    if (!file) {
      reason = "cannot write " + path.string();
      return false;
    }
  }
  return true;
}

void Plant::StartChaos(uint64_t seed, double rate, uint32_t lateMs, uint32_t trickleGapMs) {
  plcsim::ChaosConfig chaos = plcsim::MakeChaos(seed, rate);
  chaos.lateReplyDelayMs = lateMs;
  chaos.trickleGapMs = trickleGapMs;
  for (size_t i = 0; i < simulator_.Size(); ++i) simulator_.At(i).SetChaos(chaos);
}

void Plant::StopChaos() {
  for (size_t i = 0; i < simulator_.Size(); ++i) simulator_.At(i).SetChaos(plcsim::ChaosConfig{});
}

plcsim::StationCounters Plant::Totals() const { return simulator_.Totals(); }

}  // namespace soak
