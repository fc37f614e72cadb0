// The small operations that need no station: driver information and the
// serial-line slots, which keep their places and results but open nothing.
#include "records/instance.h"
#include "records/log.h"
#include "records/shared_field.h"
#include "records/operations.h"

namespace toldex {
namespace {

constexpr int32_t kInfoValue = 80;
constexpr int32_t kInfoType = 3;
constexpr int32_t kInfoBits = 0x00880022;
constexpr char kDriverName[] = "Modicon Modbus TCP/IP";
constexpr char kDriverBanner[] = "ModBus/J-BUS 32 Bit TCP/IP driver Installed.\n";

}  // namespace

// Fills the host's information record with fixed values; the instance size is taken from
// InstanceRecord itself, so it follows any change to that struct.
int32_t GetVpiInfo(DriverRequest* request) {
  DriverInfo& info = ParamsOf<DriverInfo>(request);
  info.infoValue = kInfoValue;
  info.driverName = kDriverName;
  info.driverBanner = kDriverBanner;
  info.instanceSize = static_cast<int32_t>(sizeof(InstanceRecord));
  info.infoType = kInfoType;
  info.infoFlag1 = 1;
  info.infoFlag2 = 0;
  info.infoBits = kInfoBits;
  return kStatusOk;
}

// Succeeds without touching the instance or any socket.
int32_t CloseCom(DriverRequest*) { return kStatusOk; }

int32_t ReOpenCom(DriverRequest*) { return kStatusOk; }

int32_t ChangeVpiParams(DriverRequest* request) {
  LOG(kLogDetail, "TOLDEX: ChangeVpiParams() entered");
  const int32_t newTimeoutMs = ParamsOf<ChangeParams>(request).newTimeoutMs;
  // 0 and -1 leave the time-out as it is; any other value, negatives included, is stored as
  // milliseconds, without the one-second floor that ColdStart applies.
  if (newTimeoutMs != 0 && newTimeoutMs != -1) {
    StoreShared(InstanceOf(request).timeoutMs, newTimeoutMs);
  }
  // Reached whether or not the time-out changed, so callers always get a communication failure.
  LOG(kLogEvent, "TOLDEX: ChangeVpiParams() open new COM port failed");
  return kStatusCommFailure;
}

}  // namespace toldex
