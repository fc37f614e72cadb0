// Station lines ("1 127.0.0.10 503,7") and backup lines ("BACKUP_3 = 5") of
// the initialisation file.
#include <cstdio>
#include <cstring>

#include "config/init_file.h"
#include "records/log.h"
#include "records/text_scan.h"

namespace toldex {
namespace {

// Reads the station and backup lines of the initialisation file; the reader offers every line that
// is neither a BUS nor a yes/no key line to both. ReadStationLine only finds the numbers, keeping
// each value and its character offsets in the line. StoreStation then checks that reading and
// writes the station's settings. BackupLine records a PLC's backup in the instance's backup table.
// Station numbers index the station table from 0; backup lines take PLC numbers from 1 to
// kPlcCount.
constexpr int32_t kMaxStation = kStationCount - 1;
constexpr char kBackupKey[] = "BACKUP_";
constexpr int kBackupKeyLength = sizeof kBackupKey - 1;

bool IsPlcNumber(int32_t number) { return number >= 1 && number <= kPlcCount; }

int OffsetIn(const char* line, const char* at) { return static_cast<int>(at - line); }

// A number read at `at` (skipped to its first digit): where it stands and
// what it says.
bool ReadNumberAt(const char* line, const char* at, int32_t& value, int& start, int& end) {
  // Skipping to the first digit also skips a sign. At the end of the text the scan fails and false
  // is returned.
  const char* digits = SkipToDigit(at);
  if (ScanText(digits, "%d", {&value}) != 1) return false;
  start = OffsetIn(line, digits);
  end = OffsetIn(line, SkipDigits(digits));
  return true;
}

// What follows the address: "503", ",503", " 503,7", ", 503, 7", " ,7". The
// separator is the first blank after the address or, when there is none, the
// first comma.
void ReadPortAndUnit(const char* line, const char* position, StationLineReading& reading) {
  const char* separator = std::strchr(position, ' ');
  if (separator == nullptr) separator = std::strchr(position, ',');
  if (separator == nullptr) return;
  const char* rest = separator + 1;
  // With no comma left, the one number is the port.
  if (std::strchr(rest, ',') == nullptr) {
    reading.portGiven = ReadNumberAt(line, rest, reading.port, reading.portStart, reading.portEnd);
    return;
  }
  const char* number = SkipToDigit(rest);
  // A second comma after the first number means port and unit, as in " 503,7". Otherwise the comma
  // came first, as in " ,7", and the number is the unit.
  if (std::strchr(number, ',') != nullptr) {
    reading.portGiven = ReadNumberAt(line, number, reading.port, reading.portStart, reading.portEnd);
    reading.unitGiven =
        ReadNumberAt(line, SkipDigits(number), reading.unit, reading.unitStart, reading.unitEnd);
  } else {
    reading.unitGiven = ReadNumberAt(line, number, reading.unit, reading.unitStart, reading.unitEnd);
  }
}

}  // namespace

const char* SkipToDigit(const char* text) {
  while (*text != '\0' && !IsDecimalDigit(*text)) ++text;
  return text;
}

const char* SkipDigits(const char* text) {
  while (IsDecimalDigit(*text)) ++text;
  return text;
}

bool ReadStationLine(const char* line, StationLineReading& reading) {
  reading = StationLineReading{};
  reading.port = kDefaultStationSettings.port;
  reading.unit = kDefaultStationSettings.force_address;
  reading.addressStart = reading.addressEnd = kNotInLine;
  reading.portStart = reading.portEnd = reading.unitStart = reading.unitEnd = kNotInLine;
  // A line that does not start with a number is not a station line. This is how backup and other
  // lines get past.
  if (ScanText(line, "%d", {&reading.station}) != 1) return false;

  // The address starts at the first digit after the station number; blanks
  // around its dots are allowed ("10 . 0 . 0 . 1").
  const char* position = SkipToDigit(SkipDigits(SkipToDigit(line)));
  int32_t* part = reading.parts;
  reading.partsRead = ScanText(position, "%d . %d . %d . %d", {&part[0], &part[1], &part[2], &part[3]});
  if (reading.partsRead == kAddressParts) {
    reading.addressStart = OffsetIn(line, position);
    // Steps over the four digit runs of the address, dots and blanks included, to where the port
    // and unit may follow.
    for (int i = 0; i < kAddressParts; ++i) position = SkipDigits(SkipToDigit(position));
    reading.addressEnd = OffsetIn(line, position);
  }
  // Runs even when the address is incomplete. StoreStation refuses such a reading later.
  ReadPortAndUnit(line, position, reading);
  return true;
}

int StoreStationLine(InstanceRecord& instance, const char* line, int32_t lineNumber) {
  StationLineReading reading;
  if (!ReadStationLine(line, reading)) return 1;
  return StoreStation(instance, reading, lineNumber);
}

int StoreStation(InstanceRecord& instance, const StationLineReading& reading, int32_t lineNumber) {
  const int32_t stationNumber = reading.station;
  // The checks run in this order: too big, negative, then incomplete address. The first one that
  // fails picks the log line.
  if (stationNumber > kMaxStation) {
    LOG(kLogEvent, "TOLDEX: InitFile: station number too big, line: %d", lineNumber);
    return 1;
  }
  if (stationNumber < 0) {
    LOG(kLogEvent, "TOLDEX: InitFile illegal line, line: %d", lineNumber);
    return 1;
  }
  if (reading.partsRead != kAddressParts) {
    LOG(kLogEvent, "TOLDEX: InitFile illegal line, line: %d", lineNumber);
    return 1;
  }

  // The line sets what it gives (a port and unit not written are the
  // defaults); settings given by lines of their own stay as they are.
  StationRecord& station = instance.stations[stationNumber];
  StationSettings& settings = SettingsOf(station);
  const int32_t* part = reading.parts;
  std::snprintf(settings.ip, sizeof settings.ip, "%d.%d.%d.%d", part[0], part[1], part[2], part[3]);
  settings.port = static_cast<uint16_t>(reading.port);
  settings.force_address = static_cast<int16_t>(reading.unit);
  // A unit equal to kNoForcedAddress means no forced address, so the log leaves force_address out.
  if (reading.unit == kNoForcedAddress) {
    LOG(kLogEvent, "\tStation: %d   IP: %s ,port = %d", stationNumber, station.ip,
        static_cast<int>(station.port));
  } else {
    LOG(kLogEvent, "\tStation: %d   IP: %s ,port = %d, force_address = %d", stationNumber,
        station.ip, static_cast<int>(station.port), static_cast<int>(station.force_address));
  }
  return 0;
}

int StationLine(DriverRequest* request, const char* line, int32_t lineNumber) {
  return StoreStationLine(InstanceOf(request), line, lineNumber);
}

BackupOutcome BackupLine(InstanceRecord& instance, const char* line, int32_t* plcStored) {
  const char* key = std::strstr(line, kBackupKey);
  if (key == nullptr) return BackupOutcome::kNone;
  int32_t plc = 0;
  // A PLC number that cannot be read is reported only after the '=' check, with the complaint
  // about an illegal PLC number.
  const bool plcRead = ScanText(key + kBackupKeyLength, "%d", {&plc}) == 1;
  // This is the first '=' anywhere in the line, not only after the key.
  const char* equals = std::strchr(line, '=');
  if (equals == nullptr) {
    LOG(kLogEvent, "TOLDEX: Illegal line in init file : %s", line);
    return BackupOutcome::kRefused;
  }
  int32_t backup = 0;
  const bool backupRead = ScanText(equals + 1, "%d", {&backup}) == 1;
  if (!plcRead || !backupRead || !IsPlcNumber(plc) || !IsPlcNumber(backup)) {
    LOG(kLogEvent, "TOLDEX: Illegal PLC number: %s", line);
    return BackupOutcome::kRefused;
  }
  LOG(kLogEvent, "TOLDEX: ============================");
  LOG(kLogEvent, "TOLDEX:  PLC # %d Backup is PLC # %d", plc, backup);
  LOG(kLogEvent, "TOLDEX: ============================");
  // A later line for the same PLC overwrites this pairing.
  instance.backups[plc].backupPlc = static_cast<uint16_t>(backup);
  if (plcStored != nullptr) *plcStored = plc;
  return BackupOutcome::kStored;
}

}  // namespace toldex
