// The initialisation file: protocol, address base, options, checks, stations
// and backup pairs of one driver instance.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "records/host_records.h"
#include "records/instance.h"

namespace toldex {

// Lines are read in pieces of at most 255 characters; a longer line is read
// as several lines.
constexpr int kInitLineSize = 256;

// What the reader sets before it reads a file: base 'D', no options, both
// checks on, and empty backup and station tables (no socket, no event). The
// address parsers do not see it until the settings are published.
void ResetInstance(InstanceRecord& instance);
// What the reader found in a station line, field by field, before any check:
// numbers as written (not yet narrowed to the record's fields) and where in
// the line each was read, so that a tool can put the line's likely intent
// beside it without reading the line by rules of its own.
constexpr int kAddressParts = 4;
constexpr int kNotInLine = -1;
struct StationLineReading {
  int32_t station;
  int partsRead;                  // address parts found (a stored line has 4)
  int32_t parts[kAddressParts];
  int addressStart;               // offsets into the line; kNotInLine when absent
  int addressEnd;                 // just past the last part read
  bool portGiven;
  int32_t port;
  int portStart;                  // first digit of the port
  int portEnd;
  bool unitGiven;
  int32_t unit;
  int unitStart;
  int unitEnd;
};
// Reads a line as a station line without storing or logging anything; false
// when it does not start with a number.
bool ReadStationLine(const char* line, StationLineReading& reading);

// What the reader made of one line of the file.
enum class LineRole { kNone, kBus, kYesNoKey, kStation, kBackup };
struct LineReading {
  int32_t lineNumber;  // the reader's count: a line longer than 255 characters counts as several
  const char* text;    // as read: upper case, with its line end
  LineRole role;       // kNone: the reader skipped the line without a word
  bool complained;     // the reader logged that it could not take the line as written
  const char* key;     // kBus, kYesNoKey: the key's name
  StationLineReading station;  // kStation
  StationSettings stored;      // kStation, not complained of: what the station got
  int32_t backupOf;            // a backup pair stored from the line: its PLC, else 0
  int32_t backupPlc;           // and that PLC's backup
};

// For a caller that wants to follow the reading (toldex check-config): told
// the file's name (nullptr when none was found) once the reader has logged
// what it opened, then each line once the reader is done with it. Either
// function may be null.
struct ReadObserver {
  void* context;
  void (*fileOpened)(void* context, const char* name);
  void (*lineRead)(void* context, const LineReading& reading);
};

// The keys the reader knows, as written before their "=".
std::span<const char* const> FileKeyNames();

// Reads TOLDEXnn.INT (or TOLDEXn.INT, TOLDEX.INT) from the current directory
// into the request's instance. Never fails: returns 0.
int32_t InitFileReader(DriverRequest* request);
// The same on a given record, for readers that have no request (the browse
// dialog's scratch record).
int32_t ReadInitFile(InstanceRecord& instance, int32_t driverNumber,
                     const ReadObserver* observer = nullptr);
// The reading itself, on a file already open (nullptr: none was found); `name`
// is shown in the log. The caller closes the file. Once the whole file is read
// its address settings are published to the parsers.
int32_t ReadInitStream(InstanceRecord& instance, std::FILE* file, const char* name,
                       const ReadObserver* observer = nullptr);

// A station line ("1 127.0.0.10 503,7"): 0 when the line was stored as a
// station, 1 otherwise (with a log line when it names a station but cannot be
// stored).
int StationLine(DriverRequest* request, const char* line, int32_t lineNumber);
int StoreStationLine(InstanceRecord& instance, const char* line, int32_t lineNumber);
// The same for a line already read.
int StoreStation(InstanceRecord& instance, const StationLineReading& reading, int32_t lineNumber);
// A backup line ("BACKUP_3 = 5"): pairs a PLC with its backup. Lines without
// "BACKUP_" are left alone. kNone for those, else kStored or kRefused (with a
// log line).
// `plcStored`, when given, receives the PLC whose backup was stored.
enum class BackupOutcome { kNone, kStored, kRefused };
BackupOutcome BackupLine(InstanceRecord& instance, const char* line, int32_t* plcStored = nullptr);

// The two scanners of the station line. Both stop at the end of the text.
const char* SkipToDigit(const char* text);
const char* SkipDigits(const char* text);

}  // namespace toldex
