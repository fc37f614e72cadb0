// toldex browse: the driver's address dialog ("Tag Format"), as a host's tag
// editor opens it; on Linux the driver shows it as a form in the terminal.
#include <cstdio>

#include "printable.h"
#include "commands.h"
#include "common_options.h"
#include "core_access.h"
#include "driver_session.h"
#include "exit_codes.h"

namespace toldex::cli {
namespace {

// The size leaves room beyond the longest address and its NUL.
constexpr size_t kAddressBufferSize = 16;  // the dialog writes at most 9 characters and a NUL

const std::vector<OptionSpec> kOptions = {
    kDirOption, kDriverNumberOption, kLibraryOption, kVerboseOption, kHelpOption,
};

const char kDescription[] =
    "Opens the driver's address dialog (BrowseAddress), in which a gate address is built\n"
    "from a PLC number, a memory type, an address and a bit, with the digits of the address\n"
    "base of the initialisation file in the folder. On Windows it is the driver's dialog\n"
    "window; on Linux the driver asks in the terminal. The address is printed on stdout.\n"
    "Exit status: 0 an address was made, 1 the dialog was cancelled or is not available\n"
    "(on Linux, when there is no terminal).";

}  // namespace

int RunBrowse(const Words& words) {
  const std::optional<Arguments> read =
      ReadCommandArguments(words, "browse [OPTIONS]", kDescription, kOptions);
  if (!read) return kExitOk;
  const Arguments& arguments = *read;
  const CommonOptions common = ReadCommonOptions(arguments);
  if (!arguments.Positionals().empty()) throw UsageError("browse takes no arguments");
  StartLogging(common.verbosity);
  DriverLibrary library;
  std::string reason;
  // Without the library no session is made, and the exit status says unavailable.
  if (!LoadDriverLibrary(common.library, library, reason)) {
    PrintError(reason);
    return kExitUnavailable;
  }
  // Declared before the session, so it is destroyed after the session and lasts for the whole
  // dialog.
  CurrentDirectory inFolder(common.folder);
  DriverSession session(library, common.driverNumber);
  // Starts empty, so the buffer holds a terminated string even if the dialog writes nothing.
  char address[kAddressBufferSize] = "";
  BrowseParams params{};
  params.addressBuffer = address;
  params.ownerWindow = nullptr;
  const int32_t status = session.Browse(params);
  // Any nonzero status means no address, and nothing is printed on stdout.
  if (status != 0) {
    PrintError("no address: the dialog was cancelled or is not available (status " + std::to_string(status) + ")");
    return kExitRefused;
  }
  // The address is printed only on success, as one line.
  std::printf("%s\n", Printable(address).c_str());
  return kExitOk;
}

}  // namespace toldex::cli
