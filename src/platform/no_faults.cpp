// The seam's side for the driver and its tools: no facility is ever refused.
#include "platform/fault_seam.h"

namespace toldex::platform {

int FacilityFault(Facility) { return 0; }

}  // namespace toldex::platform
