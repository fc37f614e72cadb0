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

// With --station, writes TOLDEXnn.INT with a station line for each --station
// into a new temporary folder, points the options at it and hands the folder
// back (it is removed when the handle goes); null without --station. A
// --station without "N=" serves every PLC or station that the gate addresses
// name. Throws UsageError for a bad value, or for --station with --dir.
std::unique_ptr<TempFolder> WriteStationFile(const Arguments& arguments, const std::vector<std::string>& gates,
                                             CommonOptions& options);

}  // namespace toldex::cli
