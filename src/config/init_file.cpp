// Reading the initialisation file: finding it, the key lines and the summary.
// Station and backup lines are in station_line.cpp.
#include "config/init_file.h"

#include <array>
#include <cstdio>
#include <iterator>

#include "records/address_settings.h"
#include "records/log.h"
#include "records/text_scan.h"

namespace toldex {
namespace {

constexpr char kFileBaseName[] = "TOLDEX";
constexpr int kFileNameSize = 32;  // "TOLDEX" and any 32-bit driver number

// Every line is tried against the key forms in this order; blanks in a form
// match any white space, each %1c takes the next character whatever it is.
constexpr char kBusKey[] = "BUS";
constexpr char kBusForm[] = " BUS=%1c , %1c";

struct YesNoKey {
  const char* name;  // as written before the "="
  const char* form;
  const char* checkMessage;  // second line of the complaint about a bad value
  bool onWhenIllegal;        // the setting a bad value leaves
  void (*apply)(InstanceRecord& instance, bool on);
};

void SetOption(InstanceRecord& instance, uint16_t bit, bool on) {
  if (on) {
    instance.options = static_cast<uint16_t>(instance.options | bit);
  } else {
    instance.options = static_cast<uint16_t>(instance.options & ~bit);
  }
}

constexpr YesNoKey kYesNoKeys[] = {
    {"SWAP", " SWAP = %1c%1c%1c", "TOLDEX: Check for SWAP = in your int file. Assuming NO swap", false,
     [](InstanceRecord& instance, bool on) { SetOption(instance, kOptionSwap, on); }},
    {"FLOATSWAP", " FLOATSWAP = %1c%1c%1c", "TOLDEX: Check for FLOATSWAP = in your int file. Assuming NO swap",
     false, [](InstanceRecord& instance, bool on) { SetOption(instance, kOptionFloatSwap, on); }},
    {"LONGADDR", " LONGADDR = %1c%1c%1c",
     "TOLDEX: Check for LONGADDR = in your int file. Assuming NO switching", false,
     [](InstanceRecord& instance, bool on) { SetOption(instance, kOptionLongAddr, on); }},
    {"PARITY_ADDR_CHECKING", " PARITY_ADDR_CHECKING = %1c%1c%1c",
     "TOLDEX: Check for PARITY_ADDR_CHECKING = in your int file. Assuming Parity Checking enabled",
     true, [](InstanceRecord& instance, bool on) { instance.parityAddrChecking = on ? 1 : 0; }},
    {"RECEIVED_FRAMES_CHECKING", " RECEIVED_FRAMES_CHECKING = %1c%1c%1c",
     "TOLDEX: Check for RECEIVED_FRAMES_CHECKING = in your int file. Assuming Received Frames "
     "Checking enabled",
     true, [](InstanceRecord& instance, bool on) { instance.receivedFramesChecking = on ? 1 : 0; }},
};

// The form of a yes/no key is its name between a blank and " = %1c%1c%1c".
constexpr bool FormNamesKey(const YesNoKey& key) {
  const char* form = key.form;
  if (*form++ != ' ') return false;
  for (const char* name = key.name; *name != '\0'; ++name, ++form) {
    if (*form != *name) return false;
  }
  constexpr char kValueForm[] = " = %1c%1c%1c";
  for (const char* rest = kValueForm; *rest != '\0'; ++rest, ++form) {
    if (*form != *rest) return false;
  }
  return *form == '\0';
}

constexpr bool EveryFormNamesItsKey() {
  for (const YesNoKey& key : kYesNoKeys) {
    if (!FormNamesKey(key)) return false;
  }
  return true;
}
static_assert(EveryFormNamesItsKey(), "a yes/no key's form must name the key");

std::FILE* OpenInitFile(int32_t driverNumber, char (&name)[kFileNameSize]) {
  std::snprintf(name, sizeof name, "%s%02d.INT", kFileBaseName, driverNumber);
  if (std::FILE* file = std::fopen(name, "r")) return file;
  std::snprintf(name, sizeof name, "%s%01d.INT", kFileBaseName, driverNumber);
  if (std::FILE* file = std::fopen(name, "r")) return file;
  std::snprintf(name, sizeof name, "%s.INT", kFileBaseName);
  return std::fopen(name, "r");
}

void UpperCase(char* line) {
  for (; *line != '\0'; ++line) {
    if (*line >= 'a' && *line <= 'z') *line = static_cast<char>(*line - 'a' + 'A');
  }
}

bool IsProtocolLetter(char c) { return c == 'M' || c == 'J'; }
bool IsBaseLetter(char c) { return c == 'D' || c == 'H' || c == 'L'; }

bool BusLine(InstanceRecord& instance, const char* line, LineReading& reading) {
  char protocol = 0;
  char base = 0;
  if (ScanText(line, kBusForm, {&protocol, &base}) != 2) return false;
  reading.role = LineRole::kBus;
  reading.key = kBusKey;
  if (IsProtocolLetter(protocol) && IsBaseLetter(base)) {
    instance.protocol = protocol;
    instance.base = base;
  } else {
    reading.complained = true;
    LOG(kLogEvent, "TOLDEX: Illegal format of Int File! - ");
    LOG(kLogEvent, "TOLDEX: Default values used: Protocol=Modbus Base=Decimal");
  }
  return true;
}

// Two or three characters after the "=" make the line this key's. NO is
// judged on the first two of them, YES on all three.
bool YesNoLine(InstanceRecord& instance, const YesNoKey& key, const char* line,
               LineReading& reading) {
  char value[3] = {0, 0, 0};
  const int read = ScanText(line, key.form, {&value[0], &value[1], &value[2]});
  if (read < 2) return false;
  reading.role = LineRole::kYesNoKey;
  reading.key = key.name;
  if (value[0] == 'N' && value[1] == 'O') {
    key.apply(instance, false);
  } else if (read == 3 && value[0] == 'Y' && value[1] == 'E' && value[2] == 'S') {
    key.apply(instance, true);
  } else {
    key.apply(instance, key.onWhenIllegal);
    reading.complained = true;
    LOG(kLogEvent, "TOLDEX: Illegal format of Int File:");
    LOG(kLogEvent, "%s", key.checkMessage);
  }
  return true;
}

void ReadLine(InstanceRecord& instance, const char* line, LineReading& reading) {
  if (BusLine(instance, line, reading)) return;
  for (const YesNoKey& key : kYesNoKeys) {
    if (YesNoLine(instance, key, line, reading)) return;
  }
  // A line may be read both as a station and as a backup line.
  if (ReadStationLine(line, reading.station)) {
    reading.role = LineRole::kStation;
    // Every refusal of a line that starts with a number is logged.
    reading.complained = StoreStation(instance, reading.station, reading.lineNumber) != 0;
    if (!reading.complained) reading.stored = SettingsOf(instance.stations[reading.station.station]);
  }
  const BackupOutcome backup = BackupLine(instance, line, &reading.backupOf);
  if (reading.role == LineRole::kNone && backup != BackupOutcome::kNone) {
    reading.role = LineRole::kBackup;
  }
  if (backup == BackupOutcome::kStored) reading.backupPlc = instance.backups[reading.backupOf].backupPlc;
  if (backup == BackupOutcome::kRefused) reading.complained = true;
}

const char* YesNo(bool on) { return on ? "YES" : "NO"; }

void LogSummary(const InstanceRecord& instance) {
  if (instance.protocol == 'M') {
    LOG(kLogDetail, "TOLDEX: Protocol = Modbus");
  } else {
    LOG(kLogDetail, "TOLDEX: Protocol = J-Bus");
  }
  switch (instance.base) {
    case 'D': LOG(kLogDetail, "TOLDEX: Base = Decimal"); break;
    case 'H': LOG(kLogDetail, "TOLDEX: Base = Hexadecimal"); break;
    case 'L': LOG(kLogDetail, "TOLDEX: Base = Long Decimal"); break;
    default: break;
  }
  LOG(kLogDetail, "TOLDEX: Word swap of int 32bit gates = %s",
      YesNo((instance.options & kOptionSwap) != 0));
  LOG(kLogDetail, "TOLDEX: Word swap of float gates = %s",
      YesNo((instance.options & kOptionFloatSwap) != 0));
  LOG(kLogDetail, "TOLDEX: Long word addres mapping = %s",
      YesNo((instance.options & kOptionLongAddr) != 0));
  LOG(kLogDetail, "TOLDEX: Analog 32 bits tags parity address checking = %s",
      YesNo(instance.parityAddrChecking != 0));
  LOG(kLogDetail, "TOLDEX: Received Frames Checking = %s",
      YesNo(instance.receivedFramesChecking != 0));
}

}  // namespace

void ResetInstance(InstanceRecord& instance) {
  instance.base = 'D';
  instance.options = 0;
  instance.parityAddrChecking = 1;
  instance.receivedFramesChecking = 1;
  for (BackupEntry& entry : instance.backups) entry = BackupEntry{};
  for (StationRecord& station : instance.stations) {
    station = StationRecord{};
    station.socket = platform::kNoSocket;
  }
}

std::span<const char* const> FileKeyNames() {
  static constexpr auto kNames = [] {
    std::array<const char*, 1 + std::size(kYesNoKeys)> names{kBusKey};
    for (size_t i = 0; i < std::size(kYesNoKeys); ++i) names[i + 1] = kYesNoKeys[i].name;
    return names;
  }();
  return kNames;
}

int32_t ReadInitFile(InstanceRecord& instance, int32_t driverNumber, const ReadObserver* observer) {
  char name[kFileNameSize];
  // Text mode: the Windows C library turns CR LF into LF and ends the file at
  // a Ctrl-Z; other C libraries hand both through as they are.
  std::FILE* file = OpenInitFile(driverNumber, name);
  ReadInitStream(instance, file, name, observer);
  if (file != nullptr) std::fclose(file);
  return 0;
}

int32_t ReadInitStream(InstanceRecord& instance, std::FILE* file, const char* name,
                       const ReadObserver* observer) {
  ResetInstance(instance);
  if (file == nullptr) {
    LOG(kLogEvent, "TOLDEX: ColdStart() no initfile found, defaults used");
  } else {
    LOG(kLogDetail, "TOLDEX: ColdStart() reading initfile '%s'", name);
  }
  if (observer != nullptr && observer->fileOpened != nullptr) {
    observer->fileOpened(observer->context, file != nullptr ? name : nullptr);
  }
  if (file != nullptr) {
    char line[kInitLineSize];
    int32_t lineNumber = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
      ++lineNumber;
      UpperCase(line);
      LineReading reading{};
      reading.lineNumber = lineNumber;
      reading.text = line;
      ReadLine(instance, line, reading);
      if (observer != nullptr && observer->lineRead != nullptr) observer->lineRead(observer->context, reading);
    }
  }
  LogSummary(instance);
  // Only now do the parsers see this reading: never its defaults, never half
  // of it.
  PublishAddressSettings(instance);
  return 0;
}

int32_t InitFileReader(DriverRequest* request) {
  return ReadInitFile(InstanceOf(request), request->driverNumber);
}

}  // namespace toldex
