// Fuzzes the command-line host's readers and writers of values: whole numbers
// and decimals as typed, a value put into a gate's slot and shown again, JSON
// values, the printable form, CSV lines, and --station values with the line
// written for the driver. The first byte chooses the gate type and byte gate;
// the rest is the text. Each finding is a text that is read, shown or handed
// on otherwise than it means.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"
#include "config/init_file.h"
#include "gate.h"
#include "printable.h"
#include "records/instance.h"
#include "report.h"
#include "station_text.h"

namespace {

using namespace toldex::cli;
using toldex::kGateTypeCount;
using toldex::kGateTypeFloat;
using toldex::kGateTypeInteger32;
using toldex::kGateTypeOther16;
using toldex::kGateTypeUnsigned32;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

// A whole number by its own rule, digit by digit: [+-] then decimal digits,
// or "0x" and hexadecimal digits. False when it is no such number or does not
// fit a long long.
bool ReferenceWhole(const std::string& text, long long& value) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int radix = 10;
  if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    radix = 16;
    at += 2;
  }
  if (at >= text.size()) return false;
  unsigned long long magnitude = 0;
  for (; at < text.size(); ++at) {
    const int c = static_cast<unsigned char>(text[at]);
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    if (magnitude > (1ULL << 63) / static_cast<unsigned>(radix)) return false;
    magnitude = magnitude * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    if (magnitude > (1ULL << 63)) return false;
  }
  if (!negative && magnitude > static_cast<unsigned long long>(INT64_MAX)) return false;
  value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

bool OnlyDecimalCharacters(const std::string& text) {
  return !text.empty() && text.find_first_not_of("+-.eE0123456789") == std::string::npos;
}

// JSON's grammar for a value that JsonValue writes: a number, or a string
// without raw control bytes.
bool IsJsonNumber(const std::string& text) {
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
  if (text[at] == '0') ++at;
  else while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  }
  return at == text.size();
}

bool IsJsonString(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x80) return false;
    if (c == '\\') {
      ++i;  // the escaped character
      continue;
    }
    if (c == '"') return false;
  }
  return true;
}

bool FreeOfControlBytes(const std::string& text) {
  for (char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

void CheckNumbers(const std::string& text) {
  long long value = 0;
  long long reference = 0;
  const bool read = ReadWholeNumber(text, value);
  const bool expected = ReferenceWhole(text, reference);
  Check(read == expected, "ReadWholeNumber takes exactly the whole numbers");
  if (read) Check(value == reference, "ReadWholeNumber reads the number written");
  double decimal = 0;
  if (ReadDouble(text, decimal)) {
    Check(OnlyDecimalCharacters(text), "ReadDouble takes nothing but a decimal number");
    Check(std::isfinite(decimal), "ReadDouble gives a finite number");
  }
}

void CheckValue(int32_t gateType, bool byteGate, const std::string& text) {
  uint8_t slot[4] = {};
  std::string reason;
  if (!EncodeSingleValue(gateType, byteGate, text, slot, reason)) return;
  // Shown as a read shows it, the value goes into JSON as a number (or, for
  // w16, a quoted hexadecimal text), and reads back into the same slot.
  const std::string shown = FormatSingleValue(gateType, slot);
  const std::string json = JsonValue(shown);
  Check(IsJsonNumber(json) || IsJsonString(json), "a written value is valid JSON");
  if (gateType != kGateTypeOther16) Check(IsJsonNumber(json), "a written number is a JSON number");
  uint8_t again[4] = {};
  Check(EncodeSingleValue(gateType, byteGate, shown, again, reason), "what is shown is taken again");
  Check(std::memcmp(slot, again, sizeof slot) == 0, "what is shown reads back to the same value");
}

void CheckText(const std::string& text) {
  const std::string json = JsonValue(text);
  Check(IsJsonNumber(json) || IsJsonString(json), "JsonValue writes valid JSON");
  if (IsJsonNumber(json)) Check(json == text, "a number goes into JSON as written only in JSON's own form");
  Check(IsJsonString(JsonQuote(text)), "JsonQuote writes a JSON string");
  Check(FreeOfControlBytes(Printable(text)), "Printable leaves no control byte");
  Check(FreeOfControlBytes(CsvLine({text, text})), "a CSV line carries no control byte");
}

void CheckStation(const std::string& text) {
  GivenStation station;
  try {
    station = ReadGivenStation(text);
  } catch (const UsageError&) {
    return;
  }
  // The line written for the driver gives it the station as given.
  const long number = station.number >= 0 ? station.number : 1;
  const std::string line = StationLine(number, station);
  static toldex::InstanceRecord instance{};
  std::memset(&instance.stations[number], 0, sizeof instance.stations[number]);
  Check(toldex::StoreStationLine(instance, line.c_str(), 1) == 0, "the driver takes the station line");
  const toldex::StationRecord& read = instance.stations[number];
  unsigned parts[4] = {};
  Check(std::sscanf(station.ip.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) == 4,
        "the address has four parts");
  char ip[32];
  std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
  Check(std::strcmp(read.ip, ip) == 0, "the driver connects to the address given");
  Check(read.port == (station.port >= 0 ? station.port : kModbusPort), "the driver connects to the port given");
  Check(read.force_address == station.unit, "the driver sends the unit id given");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const int32_t gateType = data[0] % kGateTypeCount;
  const bool byteGate = (data[0] & 0x80) != 0 && gateType != kGateTypeFloat && gateType != kGateTypeInteger32 &&
                        gateType != kGateTypeUnsigned32;
  CheckNumbers(text);
  CheckValue(gateType, byteGate, text);
  CheckText(text);
  CheckStation(text);
  return 0;
}
