// The test programs' side of the platform's fault seam: a test makes a
// facility fail for as long as a FacilityFault object lives.
//
//   FacilityFault noThreads(Facility::kThreadStart, EAGAIN);
//   ... every thread start fails with EAGAIN until noThreads goes ...
//   FacilityFault secondEvent(Facility::kEventCreate, 8, 1, 1);
//   ... the first event is made, the second is refused, the rest are made ...
//
// Make the test's own peers and listeners before arming a fault on sockets or
// threads: they use the same facilities.
#pragma once

#include "platform/fault_seam.h"

namespace toldex::testing {

constexpr int kEveryCall = -1;

class FacilityFault {
 public:
  // After `passing` calls that go ahead, `failing` calls (or every one) fail with `error`.
  FacilityFault(platform::Facility facility, int error, int failing = kEveryCall, int passing = 0);
  ~FacilityFault();  // the facility works again
  FacilityFault(const FacilityFault&) = delete;
  FacilityFault& operator=(const FacilityFault&) = delete;

  // How many calls this fault has refused so far.
  int refused() const;

 private:
  platform::Facility facility_;
};

}  // namespace toldex::testing
