// toldex info: what the driver library answers to GetVpiInfo.
#include <cstdio>

#include "printable.h"
#include "commands.h"
#include "common_options.h"
#include "driver_session.h"
#include "exit_codes.h"
#include "report.h"

namespace toldex::cli {
namespace {

// --json prints one object instead of the table. --library picks the driver file that
// LoadDriverLibrary opens.
const std::vector<OptionSpec> kOptions = {
    {"json", 0, nullptr, "print one JSON object"}, kLibraryOption, kHelpOption,
};

// A null pointer becomes empty text. Only trailing CR and LF are removed, so "NAME\r\n" gives
// "NAME" and inner line breaks stay.
std::string Trimmed(const char* text) {
  std::string trimmed = text != nullptr ? text : "";
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  return trimmed;
}

const char kDescription[] =
    "Loads the driver library as a host does (VpiMain found by its name) and shows what\n"
    "GetVpiInfo answers: the driver's name and banner and the size of the instance block\n"
    "a host allocates for each driver instance.";

}  // namespace

int RunInfo(const Words& words) {
  const std::optional<Arguments> read =
      ReadCommandArguments(words, "info [--json] [--library FILE]", kDescription, kOptions);
  if (!read) return kExitOk;
  const Arguments& arguments = *read;
  if (!arguments.Positionals().empty()) throw UsageError("info takes no arguments");
  StartLogging(0);
  DriverLibrary library;
  std::string reason;
  // A library that cannot be loaded ends the command with kExitUnavailable, and nothing is printed
  // but the reason.
  if (!LoadDriverLibrary(arguments.Get("library"), library, reason)) {
    PrintError(reason);
    return kExitUnavailable;
  }
  // Starts zeroed, so unset text pointers are null and Trimmed turns them into empty text.
  DriverInfo info{};
  const int32_t status = QueryDriverInfo(library, info);
  char bits[16];
  // Always "0x" and eight upper-case hex digits. For example, 255 gives "0x000000FF", which fits
  // the 16-byte buffer.
  std::snprintf(bits, sizeof bits, "0x%08X", static_cast<unsigned>(info.infoBits));
  if (arguments.Has("json")) {
    JsonObject object;
    object.Text("library", library.path)
        .Integer("status", status)
        .Text("driverName", Trimmed(info.driverName))
        .Text("driverBanner", Trimmed(info.driverBanner))
        .Integer("instanceSize", info.instanceSize)
        .Integer("infoValue", info.infoValue)
        .Integer("infoType", info.infoType)
        .Integer("infoFlag1", info.infoFlag1)
        .Integer("infoFlag2", info.infoFlag2)
        .Text("infoBits", bits)
        .Text("toldexVersion", TOLDEX_VERSION);
    std::printf("%s\n", object.str().c_str());
  } else {
    std::printf("Library        %s\n", Printable(library.path).c_str());
    std::printf("Driver name    %s\n", Printable(Trimmed(info.driverName)).c_str());
    std::printf("Banner         %s\n", Printable(Trimmed(info.driverBanner)).c_str());
    std::printf("Instance size  %d bytes\n", info.instanceSize);
    std::printf("Info values    %d, type %d, flags %d/%d, bits %s\n", info.infoValue, info.infoType,
                info.infoFlag1, info.infoFlag2, bits);
    std::printf("toldex         %s\n", TOLDEX_VERSION);
  }
  // The query's status decides whether the exit stays kExitOk. Both output forms include the
  // status so a failure can be seen.
  return WorseExit(kExitOk, status);
}

}  // namespace toldex::cli
