// The fault seam's definition for the test programs: one slot per facility,
// read by whichever thread calls the facility.
#include "support/facility_faults.h"

#include <cstdlib>
#include <mutex>

namespace toldex {
namespace {

struct FaultSlot {
  bool armed = false;
  int error = 0;
  int passing = 0;
  int failing = 0;  // kEveryCall: no end
  int refused = 0;
};

std::mutex g_mutex;
FaultSlot g_slots[platform::kFacilityCount];

FaultSlot& SlotOf(platform::Facility facility) { return g_slots[static_cast<int>(facility)]; }

}  // namespace

namespace platform {

int FacilityFault(Facility facility) {
  std::lock_guard<std::mutex> lock(g_mutex);
  FaultSlot& slot = SlotOf(facility);
  if (!slot.armed) return 0;
  if (slot.passing > 0) {
    --slot.passing;
    return 0;
  }
  if (slot.failing == 0) return 0;
  if (slot.failing > 0) --slot.failing;
  ++slot.refused;
  return slot.error;
}

}  // namespace platform

namespace testing {

FacilityFault::FacilityFault(platform::Facility facility, int error, int failing, int passing)
    : facility_(facility) {
  std::lock_guard<std::mutex> lock(g_mutex);
  FaultSlot& slot = SlotOf(facility);
  // One fault per facility at a time; a second one would be a mistake in the test.
  if (slot.armed || error == 0) std::abort();
  slot = FaultSlot{true, error, passing, failing, 0};
}

FacilityFault::~FacilityFault() {
  std::lock_guard<std::mutex> lock(g_mutex);
  SlotOf(facility_) = FaultSlot{};
}

int FacilityFault::refused() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return SlotOf(facility_).refused;
}

}  // namespace testing
}  // namespace toldex
