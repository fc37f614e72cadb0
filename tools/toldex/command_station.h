// --station: a station given on the command line instead of an
// initialisation file. The driver still reads a file, as it always does: the
// tool writes one for it in a temporary folder, and says so with -v.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "common_options.h"
#include "temp_folder.h"

namespace toldex::cli {

extern const OptionSpec kStationOption;
// The file's other settings as options: --swap, --floatswap, --longaddr,
// --no-parity, --base D|H|L, --jbus, --no-frame-check; and --line TEXT.
inline constexpr OptionSpec kStationSettingOptions[] = {
    {"swap", 0, nullptr, "with --station: SWAP = YES (low word first in 32-bit integers)"},
    {"floatswap", 0, nullptr, "with --station: FLOATSWAP = YES (low word first in floats)"},
    {"longaddr", 0, nullptr, "with --station: LONGADDR = YES"},
    {"no-parity", 0, nullptr, "with --station: PARITY_ADDR_CHECKING = NO"},
    {"base", 0, "D|H|L", "with --station: the address base of BUS= (default D)"},
    {"jbus", 0, nullptr, "with --station: J-BUS numbering (BUS=J,...), addresses from 0"},
    {"no-frame-check", 0, nullptr, "with --station: RECEIVED_FRAMES_CHECKING = NO"},
};
extern const OptionSpec kStationLineOption;

// The options of a command that starts the driver: its own first, then how
// the driver and its stations are found (--timeout to --verbose), the file's
// settings that go with --station, --line, and --help last.
std::vector<OptionSpec> DriverCommandOptions(std::vector<OptionSpec> own);

// With --station, writes TOLDEXnn.INT with a station line for each --station
// into a new temporary folder, points the options at it and hands the folder
// back (it is removed when the handle goes); null without --station. A
// --station without "N=" serves every PLC or station that the gate addresses
// name. Throws UsageError for a bad value, or for --station with --dir.
std::unique_ptr<TempFolder> WriteStationFile(const Arguments& arguments, const std::vector<std::string>& gates,
                                             CommonOptions& options);

}  // namespace toldex::cli
