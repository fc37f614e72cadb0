/*
 * Loads the driver library, finds its VpiMain entry and wraps one driver instance: a zeroed block,
 * sized by what GetVpiInfo reports, that every request carries. Each operation goes through Call,
 * which fills a DriverRequest with the block, the operation, the driver number and that
 * operation's parameter record. End sends EndVpi only after a ColdStart, and only once. The
 * destructor calls End before it frees the block, so a started driver is ended while its memory
 * still exists.
 */
#include "driver_session.h"

#include <cstring>
#include <filesystem>
#include <new>

namespace toldex::cli {
namespace {

constexpr char kEntryName[] = "VpiMain";
constexpr std::size_t kReasonSize = 512;
constexpr std::size_t kPathSize = 4096;
// Hosts hand out blocks with the alignment of their allocator.
constexpr std::align_val_t kBlockAlignment{16};
constexpr int32_t kFullStart = 1;
// Where an installation puts the driver, seen from the program's folder
// (bin/toldex, lib/toldex/libtoldexdr.so); the build and the Windows folder
// keep it beside the program.
constexpr char kInstalledDriverFolder[] = "../lib/toldex";

}  // namespace

std::string DefaultDriverLibraryPath() {
  char program[kPathSize];
  // Without the program's own path, only the bare file name is returned.
  if (!platform::ProgramPath(program, sizeof program)) return kDriverLibraryName;
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  const std::filesystem::path beside = folder / kDriverLibraryName;
  const std::filesystem::path installed = folder / kInstalledDriverFolder / kDriverLibraryName;
  std::error_code ignored;
  // The file beside the program wins whenever it exists. The installed folder is taken only when
  // that file is missing and the installed one is present. Otherwise the beside path is returned
  // even if nothing is there, so a load error names it. Example: /opt/x/bin/toldex gives
  // /opt/x/bin/../lib/toldex/libtoldexdr.so, normalised to /opt/x/lib/toldex/libtoldexdr.so.
  if (!std::filesystem::exists(beside, ignored) && std::filesystem::exists(installed, ignored)) {
    return installed.lexically_normal().string();
  }
  return beside.string();
}

bool LoadDriverLibrary(const std::string& path, DriverLibrary& library, std::string& reason) {
  const std::string wanted = path.empty() ? DefaultDriverLibraryPath() : path;
  // Starting empty keeps the reason a valid string even if LibraryOpen writes nothing into it.
  char why[kReasonSize] = "";
  platform::LibraryHandle handle = platform::LibraryOpen(wanted.c_str(), why, sizeof why);
  if (handle == platform::kNoLibrary) {
    reason = "cannot load the driver library " + wanted + ": " + why;
    return false;
  }
  void* entry = platform::LibraryFind(handle, kEntryName);
  if (entry == nullptr) {
    // The handle is closed again, so a library without the entry is not left open and `library`
    // stays untouched.
    platform::LibraryClose(handle);
    reason = wanted + " has no export named " + kEntryName;
    return false;
  }
  // `library` is filled only after both the load and the lookup have succeeded.
  library.handle = handle;
  library.vpiMain = reinterpret_cast<VpiMainFn>(entry);
  char loaded[kPathSize];
  // Records the file the entry really came from, or the requested path when the platform cannot
  // tell.
  library.path = platform::LibraryPathOf(entry, loaded, sizeof loaded) ? loaded : wanted;
  return true;
}

int32_t QueryDriverInfo(const DriverLibrary& library, DriverInfo& info) {
  DriverRequest request{};
  // Only the operation and its parameters are set; the instance and the driver number stay zero.
  request.op = kOpGetVpiInfo;
  request.params = &info;
  return library.vpiMain(&request);
}

DriverSession::DriverSession(const DriverLibrary& library, int32_t driverNumber)
    : vpiMain_(library.vpiMain), driverNumber_(driverNumber) {
  DriverInfo info{};
  QueryDriverInfo(library, info);
  // A zero or negative instanceSize, or a query that left `info` zeroed, gives size 0. A 1-byte
  // block is still allocated, so block_ is never null.
  size_ = info.instanceSize > 0 ? static_cast<std::size_t>(info.instanceSize) : 0;
  block_ = ::operator new(size_ > 0 ? size_ : 1, kBlockAlignment);
  // The driver sees a zeroed block on its first request.
  std::memset(block_, 0, size_ > 0 ? size_ : 1);
}

DriverSession::~DriverSession() {
  End();
  ::operator delete(block_, kBlockAlignment);
}

const InstanceRecord* DriverSession::instance() const {
  // The only check is an exact size match with InstanceRecord; a size-0 session therefore always
  // yields null.
  return size_ == sizeof(InstanceRecord) ? static_cast<const InstanceRecord*>(block_) : nullptr;
}

int32_t DriverSession::Call(int32_t op, void* params) {
  DriverRequest request{};
  request.instance = block_;
  request.op = op;
  request.driverNumber = driverNumber_;
  request.params = params;
  return vpiMain_(&request);
}

int32_t DriverSession::ColdStart(int32_t timeoutCs) {
  ColdStartParams params{};
  params.startMode = kFullStart;
  params.timeoutCs = timeoutCs;
  // The flag is set before the call, so End sends EndVpi even when ColdStart reported a failure.
  started_ = true;
  return Call(kOpColdStart, &params);
}

void DriverSession::ChangeTimeout(int32_t milliseconds) {
  ChangeParams params{};
  // An empty port name; the status is discarded because the header says the driver always answers
  // 2 here.
  params.portName = "";
  params.newTimeoutMs = milliseconds;
  Call(kOpChangeVpiParams, &params);
}

int32_t DriverSession::ParseSingle(GateAddress& gate) { return Call(kOpSingleAddressParser, &gate); }
int32_t DriverSession::ParseBlock(GateAddress& gate) { return Call(kOpBlockAddressParser, &gate); }
int32_t DriverSession::ReadSingle(GateIo& io) { return Call(kOpSingleRead, &io); }
int32_t DriverSession::ReadBlock(GateIo& io) { return Call(kOpBlockRead, &io); }
int32_t DriverSession::WriteSingle(GateIo& io) { return Call(kOpSingleWrite, &io); }
int32_t DriverSession::WriteBlock(GateIo& io) { return Call(kOpBlockWrite, &io); }

int32_t DriverSession::WarmStart(int32_t plcNumber) {
  WarmStartParams params{};
  params.plcNumber = plcNumber;
  return Call(kOpWarmStart, &params);
}

int32_t DriverSession::Browse(BrowseParams& params) { return Call(kOpBrowseAddress, &params); }

int32_t DriverSession::End() {
  // Clearing the flag before the call makes a second End, including the destructor's, send nothing
  // and return 0.
  if (!started_) return 0;
  started_ = false;
  return Call(kOpEndVpi, nullptr);
}

}  // namespace toldex::cli
