// The initialisation file: protocol, address base, options, checks, stations
// and backup pairs of one driver instance.
#pragma once

#include <cstdint>
#include <cstdio>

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

constexpr int kInitFileNameSize = 32;  // "TOLDEX" and any 32-bit driver number
// Opens the file the driver reads for the driver number from the current
// directory: TOLDEXnn.INT, else TOLDEXn.INT, else TOLDEX.INT; nullptr when
// there is none. `name` holds the name of the one opened.
std::FILE* OpenInitFile(int32_t driverNumber, char (&name)[kInitFileNameSize]);
// Reads TOLDEXnn.INT (or TOLDEXn.INT, TOLDEX.INT) from the current directory
// into the request's instance. Never fails: returns 0.
int32_t InitFileReader(DriverRequest* request);
// The same on a given record, for readers that have no request (the browse
// dialog's scratch record).
int32_t ReadInitFile(InstanceRecord& instance, int32_t driverNumber);
// The reading itself, on a file already open (nullptr: none was found); `name`
// is shown in the log. The caller closes the file. Once the whole file is read
// its address settings are published to the parsers.
int32_t ReadInitStream(InstanceRecord& instance, std::FILE* file, const char* name);

// A station line ("1 127.0.0.10 503,7"): 0 when the line was stored as a
// station, 1 otherwise (with a log line when it names a station but cannot be
// stored).
int StationLine(DriverRequest* request, const char* line, int32_t lineNumber);
int StoreStationLine(InstanceRecord& instance, const char* line, int32_t lineNumber);
// A backup line ("BACKUP_3 = 5"): pairs a PLC with its backup. Lines without
// "BACKUP_" are left alone.
void BackupLine(InstanceRecord& instance, const char* line);

// The two scanners of the station line. Both stop at the end of the text.
const char* SkipToDigit(const char* text);
const char* SkipDigits(const char* text);

}  // namespace toldex
