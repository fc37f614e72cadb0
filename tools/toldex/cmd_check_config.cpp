// toldex check-config: the initialisation file as the driver reads it, the
// configuration it yields and every message, without connecting anything.
#include <cstdio>

#include "commands.h"
#include "common_options.h"
#include "core_access.h"
#include "exit_codes.h"
#include "config_lint.h"
#include "report.h"
#include "temp_folder.h"

namespace toldex::cli {
namespace {

// Station numbers that a gate address can name as a PLC. Remarks flags any configured station
// outside 1 to 64, for example station 0 or 65, because only that station's diagnostic gates can
// reach it.
constexpr int kFirstGatePlc = 1;
constexpr int kLastGatePlc = 64;

// --json switches the whole report to one JSON object. The other entries are the shared folder,
// driver-number, verbosity and help options that ReadCommonOptions reads.
const std::vector<OptionSpec> kOptions = {
    {"json", 0, nullptr, "print one JSON object"}, kDirOption, kDriverNumberOption, kVerboseOption, kHelpOption,
};

const char kDescription[] =
    "Reads an initialisation file with the driver's own reader, exactly as a full ColdStart\n"
    "does, and shows the configuration it yields (protocol, address base, options, stations,\n"
    "backup pairs), every message the driver logs, and the lines it skips without a message\n"
    "(headings, comments, and mistyped keys such as \"BUS = M,D\" with a blank before '=').\n"
    "Without FILE it reads the file the driver would open in the folder (--dir, else the\n"
    "current directory): TOLDEXnn.INT, TOLDEXn.INT or TOLDEX.INT for driver number n.\n"
    "It also puts the driver's reading beside the likely intent where the driver reads a\n"
    "line without a word but not as meant: a port outside 1-65535, a unit id above 255,\n"
    "IP:PORT, an address of five parts or parts above 255, a station given twice, a PLC as\n"
    "its own backup, a misspelt key, a UTF-8 byte-order mark, a line longer than the\n"
    "driver's 255 characters, a file that is no text. Line numbers are the file's.\n"
    "No station is connected. Exit status 0 when nothing needs attention, 1 when the driver\n"
    "logged a message about a line, a line is read otherwise than meant, a remark is made,\n"
    "or there is no file; 64 when the FILE named does not exist.";

// The YES/NO spelling matches the one the remarks quote, as in "RECEIVED_FRAMES_CHECKING = NO".
// Callers pass masked option bits, which convert to bool, so any nonzero bit prints YES.
std::string YesNo(bool value) { return value ? "YES" : "NO"; }

// Collects observations about the configuration that the driver itself does not log. Any entry
// makes RunCheckConfig exit with kExitRefused, and the remarks appear under "Remarks" or in the
// JSON "remarks" array.
std::vector<std::string> Remarks(const InstanceRecord& record) {
  std::vector<std::string> remarks;
  // A zero field is the NO setting. Any nonzero value reads as YES, here and in the output below.
  if (record.receivedFramesChecking == 0) {
    remarks.push_back("RECEIVED_FRAMES_CHECKING = NO: replies are not matched to their requests, so a PLC that answers "
                      "later than the time-out hands each gate the previous gate's value; keep YES unless the device "
                      "never echoes the transaction identifier");
  }
  // A station counts as configured only when its ip text is non-empty. An empty first character
  // means there is no station line for that number.
  for (int s = 0; s < kStationCount; ++s) {
    if (record.stations[s].ip[0] != '\0' && (s < kFirstGatePlc || s > kLastGatePlc)) {
      remarks.push_back("station " + std::to_string(s) +
                        ": gate addresses name PLCs 1 to 64, so only its diagnostic gates reach it");
    }
  }
  // Backup entries are indexed by PLC number from 1, and a backupPlc of 0 means no backup. Both
  // sides of a pair are checked: with BACKUP_1 = 2 and no station 2, the second remark reads "the
  // backup of PLC 1, station 2, has no station line".
  for (int p = 1; p < kBackupEntryCount; ++p) {
    const int backup = record.backups[p].backupPlc;
    if (backup == 0) continue;
    if (record.stations[p].ip[0] == '\0') {
      remarks.push_back("PLC " + std::to_string(p) + " has a backup but no station line of its own");
    }
    if (record.stations[backup].ip[0] == '\0') {
      remarks.push_back("the backup of PLC " + std::to_string(p) + ", station " + std::to_string(backup) +
                        ", has no station line");
    }
  }
  return remarks;
}

}  // namespace

int RunCheckConfig(const Words& words) {
  // An empty result ends the command with kExitOk before any file is looked for or read.
  const std::optional<Arguments> read =
      ReadCommandArguments(words, "check-config [OPTIONS] [FILE]", kDescription, kOptions);
  if (!read) return kExitOk;
  const Arguments& arguments = *read;
  const CommonOptions common = ReadCommonOptions(arguments);
  // Thrown before logging starts, so a usage error is reported without any driver log output.
  if (arguments.Positionals().size() > 1) throw UsageError("name at most one file");
  StartLogging(common.verbosity);

  std::filesystem::path file;
  // Without FILE, FindInitFile picks the name the driver would open. It may return an empty path,
  // and every later step treats an empty path as "no file" rather than failing.
  if (arguments.Positionals().empty()) {
    file = FindInitFile(common.folder, common.driverNumber);
  } else {
    file = arguments.Positionals()[0];
    std::error_code error;
    // The error_code overload keeps is_regular_file from throwing. A missing path, a folder or an
    // unreachable file all end in the same UsageError.
    if (!std::filesystem::is_regular_file(file, error)) throw UsageError("no such file: " + file.string());
  }
  // With no file the content is empty. The driver then reads a private folder that holds no
  // initialisation file at all.
  const std::string content = file.empty() ? std::string() : ReadWholeFile(file);

  // The driver reads from the current directory under its own names: a copy
  // of the file under the first of them is read in a private folder.
  TempFolder folder("toldex-check-");
  // The copy is written under InitFileName for the chosen driver number, so the driver's own
  // lookup finds it whatever the original file was called.
  if (!file.empty()) folder.Write(InitFileName(common.driverNumber), content);
  ScratchInstance instance;
  // The driver reads into a scratch instance, and the configuration shown below is read back from
  // that instance's record.
  const InitFileResult result = ReadInitialisationFile(instance, folder.path(), common.driverNumber);
  const InstanceRecord& record = instance.record();

  // "No file" already counts as needing attention, so the command exits with status 1 even when
  // nothing else is found.
  int exit = file.empty() ? kExitRefused : kExitOk;
  size_t problems = 0;
  // complaints runs parallel to result.messages: the output loops index both with the same i. Only
  // entries flagged true count as problems.
  for (bool complaint : result.complaints) {
    if (complaint) {
      ++problems;
      exit = kExitRefused;
    }
  }
  // A binary file's lines are not listed: they mean nothing.
  const bool binary = LooksBinary(content);
  // Skipped lines are neither computed nor listed when there is no file or the content looks
  // binary. The lint pass then receives an empty list.
  const auto skipped = file.empty() || binary ? std::vector<std::pair<int, std::string>>{}
                                              : SkippedLines(content, result);
  // LintInitFile sets the content against what the driver made of it, including the silently
  // skipped lines. It yields the "read otherwise than meant" warnings.
  const auto warnings = LintInitFile(content, result, skipped);
  const auto remarks = Remarks(record);
  // Warnings and remarks raise the exit status but are not added to problems, which counts only
  // the driver's own complaints.
  if (!warnings.empty() || !remarks.empty()) exit = kExitRefused;

  // The JSON branch returns here with the same exit status the text report would give.
  if (arguments.Has("json")) {
    JsonObject object;
    object.Text("file", file.empty() ? "" : std::filesystem::absolute(file).string())
        .Text("protocol", ProtocolName(record.protocol))
        .Text("base", BaseName(record.base))
        .Boolean("swap", (record.options & kOptionSwap) != 0)
        .Boolean("floatSwap", (record.options & kOptionFloatSwap) != 0)
        .Boolean("longAddr", (record.options & kOptionLongAddr) != 0)
        .Boolean("parityAddrChecking", record.parityAddrChecking != 0)
        .Boolean("receivedFramesChecking", record.receivedFramesChecking != 0);
    // Arrays are built as raw JSON text. A size above 1 means something follows the "[", so the
    // comma goes only between entries.
    std::string stations = "[";
    for (int s = 0; s < kStationCount; ++s) {
      const StationRecord& station = record.stations[s];
      if (station.ip[0] == '\0') continue;
      if (stations.size() > 1) stations += ",";
      JsonObject entry;
      entry.Integer("station", s).Text("ip", station.ip).Integer("port", station.port);
      // A force_address of -1 means no unit id was set. JSON shows it as null, while the text
      // table prints "(station number)".
      if (station.force_address == -1) entry.Null("forceAddress");
      else entry.Integer("forceAddress", station.force_address);
      stations += entry.str();
    }
    object.Raw("stations", stations + "]");
    std::string backups = "[";
    for (int p = 1; p < kBackupEntryCount; ++p) {
      if (record.backups[p].backupPlc == 0) continue;
      if (backups.size() > 1) backups += ",";
      backups += JsonObject().Integer("plc", p).Integer("backup", record.backups[p].backupPlc).str();
    }
    object.Raw("backups", backups + "]");
    std::string messages = "[";
    for (size_t i = 0; i < result.messages.size(); ++i) {
      const LogEntry& entry = result.messages[i];
      if (messages.size() > 1) messages += ",";
      // Each message carries its complaint flag as "problem", so a reader can tell which ones
      // counted toward "problems".
      messages += JsonObject().Integer("level", entry.level).Text("text", entry.text).Boolean("problem", result.complaints[i]).str();
    }
    object.Raw("messages", messages + "]");
    std::string skippedJson = "[";
    for (const auto& [number, text] : skipped) {
      if (skippedJson.size() > 1) skippedJson += ",";
      skippedJson += JsonObject().Integer("line", number).Text("text", text).str();
    }
    object.Raw("skippedLines", skippedJson + "]");
    std::string warningsJson = "[";
    for (const LineWarning& warning : warnings) {
      if (warningsJson.size() > 1) warningsJson += ",";
      warningsJson += JsonObject().Integer("line", warning.line).Text("text", warning.text).Text("warning", warning.warning).str();
    }
    object.Raw("warnings", warningsJson + "]");
    object.Raw("remarks", JsonStringArray(remarks));
    // Counts the driver's complaints only. Warnings and remarks have their own arrays.
    object.Integer("problems", static_cast<long long>(problems));
    std::printf("%s\n", object.str().c_str());
    return exit;
  }

  if (file.empty()) {
    // Driver number 3, for example, lists TOLDEX03.INT, TOLDEX3.INT and TOLDEX.INT, in the order
    // the description gives.
    std::printf("No initialisation file found (the driver tries TOLDEX%02d.INT, TOLDEX%d.INT, TOLDEX.INT)\n",
                common.driverNumber, common.driverNumber);
  } else {
    std::printf("File: %s\n", Printable(std::filesystem::absolute(file).string()).c_str());
  }
  std::printf("\nProtocol                  %s\n", ProtocolName(record.protocol));
  std::printf("Address base              %s\n", BaseName(record.base));
  std::printf("SWAP                      %s   (word swap of 32-bit integer gates)\n",
              YesNo(record.options & kOptionSwap).c_str());
  std::printf("FLOATSWAP                 %s   (word swap of float gates)\n",
              YesNo(record.options & kOptionFloatSwap).c_str());
  std::printf("LONGADDR                  %s   (32-bit gates: one address per value)\n",
              YesNo(record.options & kOptionLongAddr).c_str());
  std::printf("PARITY_ADDR_CHECKING      %s\n", YesNo(record.parityAddrChecking != 0).c_str());
  std::printf("RECEIVED_FRAMES_CHECKING  %s\n", YesNo(record.receivedFramesChecking != 0).c_str());

  Table stations({"STATION", "IP", "PORT", "UNIT ID"});
  for (int s = 0; s < kStationCount; ++s) {
    const StationRecord& station = record.stations[s];
    if (station.ip[0] == '\0') continue;
    stations.AddRow({std::to_string(s), station.ip, std::to_string(station.port),
                     station.force_address == -1 ? "(station number)" : std::to_string(station.force_address)});
  }
  // An empty table prints "  none" in place of the header-only table.
  std::printf("\nStations:\n%s", stations.empty() ? "  none\n" : stations.Render().c_str());
  Table backups({"PLC", "BACKUP"});
  for (int p = 1; p < kBackupEntryCount; ++p) {
    if (record.backups[p].backupPlc != 0) backups.AddRow({std::to_string(p), std::to_string(record.backups[p].backupPlc)});
  }
  std::printf("\nBackup pairs:\n%s", backups.empty() ? "  none\n" : backups.Render().c_str());

  std::printf("\nMessages of the driver (%zu that need attention):\n", problems);
  for (size_t i = 0; i < result.messages.size(); ++i) {
    // A leading "!" marks a message the driver flagged as a complaint. The binary flag goes to
    // Printable for every text that comes from file content.
    std::printf("  %s %s\n", result.complaints[i] ? "!" : " ", Printable(FormatLogEntry(result.messages[i]), binary).c_str());
  }
  if (!warnings.empty()) {
    std::printf("\nLines the driver reads otherwise than meant (%zu):\n", warnings.size());
    for (const LineWarning& warning : warnings) {
      if (warning.line > 0) std::printf("  line %d: %s\n", warning.line, Printable(warning.text, binary).c_str());
      std::printf("  %s %s\n", warning.line > 0 ? "   " : "!", Printable(warning.warning, binary).c_str());
    }
  }
  if (!skipped.empty()) {
    std::printf("\nLines the driver skips without a message:\n");
    for (const auto& [number, text] : skipped) std::printf("  line %d: %s\n", number, Printable(text, binary).c_str());
  }
  if (!remarks.empty()) {
    std::printf("\nRemarks:\n");
    for (const std::string& remark : remarks) std::printf("  %s\n", Printable(remark).c_str());
  }
  return exit;
}

}  // namespace toldex::cli
