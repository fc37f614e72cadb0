// The seam through which a test makes a platform facility fail, to show what
// the driver does when the system refuses it.
//
// Each facility below asks FacilityFault before it calls the system. The
// driver's own library and tools link no_faults.cpp, whose answer is always 0:
// nothing outside the test programs can make a facility fail through it. The
// test programs link their own definition instead (tests/support). Only the
// start-up facilities ask; reads and writes never pass through the seam.
#pragma once

namespace toldex::platform {

enum class Facility {
  kSocketStartup,  // SocketStartup
  kSocketCleanup,  // SocketCleanup
  kSocketCreate,   // SocketCreateTcp
  kEventCreate,    // EventCreate
  kThreadStart,    // ThreadStart, ThreadStartDetached
};
constexpr int kFacilityCount = 5;

// 0: the facility goes ahead. Otherwise the error number it fails with, in the
// facility's own terms: the socket library's result for start-up and clean-up,
// a Windows Sockets number for SocketLastError, the system's error for
// LastSystemError, the run-time library's for RuntimeErrorNumber.
int FacilityFault(Facility facility);

}  // namespace toldex::platform
