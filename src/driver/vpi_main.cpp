#include "driver/started_instances.h"
#include "records/instance.h"
#include "records/operations.h"
#include "records/shared_field.h"
#include "platform/export.h"

namespace toldex {
namespace {

using Operation = int32_t (*)(DriverRequest*);

// Slots 1 to 16; codes 8 and 9 have no operation.
constexpr Operation kOperations[16] = {
    ColdStart,  WarmStart, SingleAddressParser, BlockAddressParser,
    SingleRead, BlockRead, SingleWrite,         nullptr,
    nullptr,    BlockWrite, EndVpi,             CloseCom,
    ReOpenCom,  GetVpiInfo, ChangeVpiParams,    BrowseAddress,
};

bool UsesStations(int32_t op) {
  return op == kOpSingleRead || op == kOpBlockRead || op == kOpSingleWrite || op == kOpBlockWrite;
}

// A read or write on a block that does not run. A single write on an
// instance that was only installed is refused, as on an installed instance
// that runs; everything else fails as a call without a connection.
int32_t RefusedOutside(int32_t op, const InstanceRecord& instance) {
  if (op == kOpSingleWrite && LoadShared(instance.started) == 0) return kStatusRequestFailed;
  return kStatusCommFailure;
}

}  // namespace

int32_t Dispatch(DriverRequest* request) {
  const int32_t op = request->op;
  if (op < 1 || op > 16) return kStatusRequestFailed;
  const Operation operation = kOperations[op - 1];
  if (operation == nullptr) return kStatusRequestFailed;
  if (!UsesStations(op)) return operation(request);
  // Reads and writes run inside the instance, so that an EndVpi or a new
  // ColdStart never closes or remakes what they use. A block that does not
  // run has nothing connected: its reads and writes fail at once, and touch
  // nothing of it (it may hold whatever the host put there).
  InstanceRecord& instance = InstanceOf(request);
  const InstanceUse use(instance);
  if (!use.entered()) return RefusedOutside(op, instance);
  return operation(request);
}

}  // namespace toldex

extern "C" TOLDEX_ENTRY_VISIBLE int32_t TOLDEX_ENTRY_CALL VpiMain(toldex::DriverRequest* request) {
  return toldex::Dispatch(request);
}
