#include "lifecycle_crew.h"

#include <chrono>
#include <fstream>
#include <random>

#include "plant.h"
#include "records/host_records.h"

namespace soak {
namespace {

constexpr int kMaster = 1;
constexpr int kBackup = 2;
constexpr char kMasterAddress[] = "127.0.2.1";
constexpr char kBackupAddress[] = "127.0.2.2";
constexpr int32_t kColdStartTimeoutCs = 100;
constexpr int kReaders = 2;
constexpr int kWriters = 1;
constexpr int kWarmStarters = 1;
constexpr uint32_t kRestartPauseMs = 700;
constexpr uint32_t kFaultPauseMs = 900;
constexpr uint32_t kStopPollMs = 20;
constexpr uint32_t kRetryPauseMs = 20;
constexpr uint32_t kWarmStartPauseMs = 50;
constexpr uint16_t kFirstRegister = 9;  // Modbus numbering in the text: register 10
constexpr int kMemoryHolding = 4;
constexpr int kWidthWord = 16;
constexpr int32_t kScrutMarker = 200000;  // 200000 + n: station n itself
constexpr int32_t kGateTypeUnsigned16 = 0;
constexpr int32_t kGateTypeInteger32 = 4;
constexpr int kParseBurst = 20;  // rounds of parses between two pauses

// The crew's file is hexadecimal with long word mapping: each of these comes
// out otherwise under the defaults a start sets before it reads the file.
constexpr char kCrewSettings[] = "BUS=M,H\nLONGADDR=YES\n";
struct ParseCheck {
  const char* address;
  int32_t gateType;
  int32_t registerAddress;
};
constexpr ParseCheck kParseChecks[] = {
    {"0140010", kGateTypeUnsigned16, 0x10 - 1},  // decimal would give 9
    {"0180011", kGateTypeInteger32, 0x11 - 1},   // without long words: refused as even
};

toldex::GateIo HoldingGate(int32_t plcNumber, int32_t registerAddress, uint8_t* slot) {
  toldex::GateIo gate{};
  gate.address = "crew gate";
  gate.plcNumber = plcNumber;
  gate.memoryType = kMemoryHolding;
  gate.registerAddress = registerAddress;
  gate.bitNumber = -1;
  gate.bitWidth = kWidthWord;
  gate.elementCount = 1;
  gate.value = slot;
  return gate;
}

}  // namespace

LifecycleCrew::LifecycleCrew(const HostDriver& loaded, Tally& tally, uint64_t seed, int timeoutMs)
    : loaded_(loaded), tally_(tally), seed_(seed), timeoutMs_(timeoutMs) {}

LifecycleCrew::~LifecycleCrew() { Stop(); }

bool LifecycleCrew::Start(const std::filesystem::path& folder, std::string& reason) {
  stations_.AddStation({.number = kMaster, .address = kMasterAddress, .port = 0, .chaos = {}});
  stations_.AddStation({.number = kBackup, .address = kBackupAddress, .port = 0, .chaos = {}});
  if (!stations_.StartAll(&reason)) return false;
  std::ofstream file(folder / "TOLDEX02.INT");
  file << "; the soak's lifecycle crew\n" << kCrewSettings;
  for (size_t i = 0; i < stations_.Size(); ++i) {
    plcsim::Station& station = stations_.At(i);
    file << station.Number() << ' ' << station.Address() << ' ' << station.Port() << '\n';
  }
  file << "BACKUP_" << kMaster << " = " << kBackup << '\n';
  file.close();
  if (!file) {
    reason = "cannot write the crew's TOLDEX02.INT";
    return false;
  }
  if (!driver_.OpenAnother(loaded_, kCrewDriverNumber, reason)) return false;
  driver_.ColdStart(kColdStartTimeoutCs);
  driver_.ChangeTimeout(timeoutMs_);

  for (int t = 0; t < kReaders + kWriters + kWarmStarters; ++t) threads_.emplace_back([this, t] { Work(t); });
  threads_.emplace_back([this] { Parse(); });
  threads_.emplace_back([this] { Restart(); });
  threads_.emplace_back([this] { TroubleTheMaster(); });
  return true;
}

void LifecycleCrew::Stop() {
  stop_.store(true);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  driver_.End();
  stations_.StopAll();
}

void LifecycleCrew::Count(OpKind kind, int32_t status) {
  tally_.Count(kind, status, 0);
  if (status < toldex::kStatusOk || status > toldex::kStatusCommFailure) {
    tally_.Problem(std::string("the crew's ") + OpKindName(kind) + " gave status " + std::to_string(status));
  }
}

void LifecycleCrew::Sleep(uint32_t milliseconds) const {
  for (uint32_t slept = 0; slept < milliseconds && !stop_.load(); slept += kStopPollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  }
}

// Readers and writers on the pair's PLC (its own gates each), and a warm
// starter that reconnects the master and the backup by turns.
void LifecycleCrew::Work(int thread) {
  uint8_t slot[4] = {};
  const int32_t registerAddress = kFirstRegister + thread;
  bool master = true;
  while (!stop_.load()) {
    int32_t status;
    if (thread < kReaders) {
      toldex::GateIo gate = HoldingGate(kMaster, registerAddress, slot);
      status = driver_.ReadSingle(gate);
      Count(OpKind::kCrewRead, status);
    } else if (thread < kReaders + kWriters) {
      slot[2] = static_cast<uint8_t>(thread);
      toldex::GateIo gate = HoldingGate(kMaster, registerAddress, slot);
      status = driver_.WriteSingle(gate);
      Count(OpKind::kCrewWrite, status);
    } else {
      const int32_t plcNumber = master ? kMaster : kScrutMarker + kBackup;
      master = !master;
      status = driver_.WarmStart(plcNumber);
      Count(OpKind::kCrewWarmStart, status);
      Sleep(kWarmStartPauseMs);
    }
    // A host tries again after a beat, not at once (an ended instance
    // refuses every call in no time).
    if (status != toldex::kStatusOk) Sleep(kRetryPauseMs);
  }
}

// A host loading its tags while the instance starts again: every parse must
// be accepted and give the register the file's settings make of it.
void LifecycleCrew::Parse() {
  while (!stop_.load()) {
    for (int round = 0; round < kParseBurst; ++round) {
      for (const ParseCheck& check : kParseChecks) {
        toldex::GateAddress gate{};
        gate.address = check.address;
        gate.gateType = check.gateType;
        const int32_t status = driver_.ParseSingle(gate);
        Count(OpKind::kCrewParse, status);
        if (status != toldex::kStatusOk || gate.registerAddress != check.registerAddress) {
          tally_.Problem(std::string("the crew's parse of ") + check.address + " gave status " +
                         std::to_string(status) + ", register " + std::to_string(gate.registerAddress) +
                         " instead of " + std::to_string(check.registerAddress));
        }
      }
    }
    Sleep(kStopPollMs);
  }
}

void LifecycleCrew::Restart() {
  std::mt19937_64 random(seed_ + kCrewDriverNumber);
  while (!stop_.load()) {
    Sleep(kRestartPauseMs);
    if (stop_.load()) break;
    int32_t status = toldex::kStatusOk;
    if (random() & 1u) status = driver_.End();
    const int32_t started = driver_.ColdStart(kColdStartTimeoutCs);
    if (status == toldex::kStatusOk) status = started;
    driver_.ChangeTimeout(timeoutMs_);
    Count(OpKind::kCrewRestart, status);
  }
}

// The master stops answering, serves again, goes away (its connections
// closed, connects refused), comes back; round and round.
void LifecycleCrew::TroubleTheMaster() {
  plcsim::Station& master = stations_.At(0);
  while (!stop_.load()) {
    master.SetSilent(true);
    Sleep(kFaultPauseMs);
    master.SetSilent(false);
    Sleep(kFaultPauseMs);
    master.Stop();
    Sleep(kFaultPauseMs);
    master.Start();
    Sleep(kFaultPauseMs);
  }
  master.SetSilent(false);
}

}  // namespace soak
