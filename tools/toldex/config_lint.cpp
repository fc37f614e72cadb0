#include "config_lint.h"

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <map>

#include "config/init_file.h"
#include "temp_folder.h"

namespace toldex::cli {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkSize = 3;
// The driver reads a file in pieces of this many characters.
constexpr size_t kDriverLineLength = static_cast<size_t>(kInitLineSize) - 1;
constexpr long long kHighestPort = 65535;
constexpr long long kHighestUnit = 255;
constexpr long long kHighestAddressPart = 255;
constexpr size_t kAddressParts = 4;
constexpr int kFirstPlc = 1;
constexpr int kLastStation = 255;
constexpr double kBinaryShare = 0.3;
constexpr int kUnitMask = 0xFF;

const char* const kKeys[] = {"BUS", "SWAP", "FLOATSWAP", "LONGADDR", "PARITY_ADDR_CHECKING", "RECEIVED_FRAMES_CHECKING"};

bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

size_t SkipBlanks(const std::string& text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

bool IsDigitAt(const std::string& text, size_t at) {
  return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0;
}

// A whole number with an optional sign at `at`; moves past it. Large values
// saturate rather than overflow: they only need to read as out of range.
bool ReadNumberAt(const std::string& text, size_t& at, long long& value) {
  size_t i = at;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  if (!IsDigitAt(text, i)) return false;
  value = 0;
  for (; IsDigitAt(text, i); ++i) value = value > 1000000000LL ? value : value * 10 + (text[i] - '0');
  if (negative) value = -value;
  at = i;
  return true;
}

// A station line as its writer meant it: number, address parts, and what
// follows the address.
struct StationIntent {
  long long number = 0;
  std::vector<long long> parts;
  std::string address;  // as written
  std::string rest;     // after the address
};

bool ReadStationIntent(const std::string& line, StationIntent& intent) {
  size_t at = SkipBlanks(line, 0);
  if (!ReadNumberAt(line, at, intent.number)) return false;
  const size_t start = SkipBlanks(line, at);
  if (start == at || !IsDigitAt(line, start)) return false;
  at = start;
  size_t end = at;
  for (;;) {
    long long part = 0;
    if (!ReadNumberAt(line, at, part)) break;
    intent.parts.push_back(part);
    end = at;
    const size_t dot = SkipBlanks(line, at);
    if (dot >= line.size() || line[dot] != '.') break;
    at = SkipBlanks(line, dot + 1);
  }
  if (intent.parts.size() < 2) return false;  // no address: the driver says so itself
  intent.address = line.substr(start, end - start);
  intent.rest = line.substr(end);
  return true;
}

// The next number from `at` on, with its sign, where the driver would skip
// to the next digit.
bool NextNumber(const std::string& text, size_t& at, long long& value) {
  while (at < text.size() && !IsDigitAt(text, at) && !(text[at] == '-' && IsDigitAt(text, at + 1))) ++at;
  return ReadNumberAt(text, at, value);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

int Distance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// What a skipped line that looks like "KEY = VALUE" was likely meant to be.
std::string KeyWarning(const std::string& line) {
  const std::string upper = Upper(line);
  const size_t start = SkipBlanks(upper, 0);
  size_t end = start;
  while (end < upper.size() && (std::isalnum(static_cast<unsigned char>(upper[end])) != 0 || upper[end] == '_')) ++end;
  const size_t equals = SkipBlanks(upper, end);
  if (end == start || equals >= upper.size() || upper[equals] != '=') return {};
  const std::string key = upper.substr(start, end - start);
  if (key == "BUS") return "the driver takes BUS only when written without blanks, as BUS=M,D: it skips this line";
  for (const char* known : kKeys) {
    if (key == known) return "the driver does not read this value of " + key + ": it skips the line";
  }
  std::string nearest;
  int best = 3;
  for (const char* known : kKeys) {
    const int distance = Distance(key, known);
    if (distance < best) {
      best = distance;
      nearest = known;
    }
  }
  return "unknown key " + key + (nearest.empty() ? "" : " (" + nearest + "?)") + ": the driver skips the line";
}

void StationWarnings(const std::string& line, int number, int32_t driverNumber, std::map<long long, int>& seen,
                     std::vector<LineWarning>& warnings) {
  StationIntent intent;
  if (!ReadStationIntent(line, intent) || intent.number < 0 || intent.number > kLastStation) return;
  Trial trial;
  RunTrial(trial, line + "\n", driverNumber);
  const StationRecord& read = trial.instance.record().stations[intent.number];
  if (read.ip[0] == '\0') return;  // refused, with the driver's own message
  auto warn = [&](const std::string& text) { warnings.push_back({number, line, text}); };
  const std::string station = "station " + std::to_string(intent.number);
  const std::string port = std::to_string(read.port);
  if (intent.parts.size() > kAddressParts) {
    warn(Quoted(intent.address) + " has " + std::to_string(intent.parts.size()) + " parts: the driver connects " + station +
         " to " + read.ip + " and ignores the rest");
  }
  for (long long part : intent.parts) {
    if (intent.parts.size() == kAddressParts && (part < 0 || part > kHighestAddressPart)) {
      warn(Quoted(intent.address) + " is no IPv4 address (each part 0 to 255): the driver keeps it as " + read.ip +
           " and every connect of " + station + " fails");
      break;
    }
  }
  const std::string& rest = intent.rest;
  const bool ipAndPort = !rest.empty() && rest[0] == ':';
  if (ipAndPort) {
    warn("the driver takes no IP:PORT: it connects " + station + " to port " + port + "; write the port after a blank, " +
         Quoted(std::to_string(intent.number) + " " + read.ip + " " + rest.substr(1)));
  }
  // Port and unit id where the driver looks for them (after the first blank,
  // else the first comma), read with their signs and without truncation.
  long long givenPort = 0;
  long long givenUnit = 0;
  bool portGiven = false;
  bool unitGiven = false;
  size_t separator = rest.find_first_of(" \t");
  if (separator == std::string::npos) separator = rest.find(',');
  if (separator != std::string::npos && !ipAndPort) {
    size_t at = separator + 1;
    if (rest.find(',', at) == std::string::npos) {
      portGiven = NextNumber(rest, at, givenPort);
      const size_t extra = SkipBlanks(rest, at);
      if (portGiven && IsDigitAt(rest, extra)) {
        warn("the driver reads no unit id from " + Quoted(rest.substr(extra)) + ": it needs a comma after the port, as " +
             Quoted(std::to_string(givenPort) + "," + rest.substr(extra)));
      }
    } else {
      size_t probe = at;
      long long ignored = 0;
      const bool numberFirst = NextNumber(rest, probe, ignored);
      if (numberFirst && rest.find(',', probe) != std::string::npos) {
        portGiven = NextNumber(rest, at, givenPort);
        unitGiven = NextNumber(rest, at, givenUnit);
      } else {
        unitGiven = NextNumber(rest, at, givenUnit);
      }
    }
  }
  if (portGiven && (givenPort < 1 || givenPort > kHighestPort)) {
    warn("port " + std::to_string(givenPort) + " is outside 1 to 65535: the driver connects " + station + " to port " + port);
  }
  if (unitGiven && (givenUnit < 0 || givenUnit > kHighestUnit)) {
    warn("unit id " + std::to_string(givenUnit) + " is outside 0 to 255: the driver's requests to " + station +
         " carry unit id " + std::to_string(read.force_address & kUnitMask));
  }
  // Whatever the remarks above missed: what the line means beside what the
  // driver read, field by field (a tab where the driver looks for a blank
  // gives the default port without a word).
  const bool portWarned = ipAndPort || (portGiven && (givenPort < 1 || givenPort > kHighestPort));
  const bool unitWarned = unitGiven && (givenUnit < 0 || givenUnit > kHighestUnit);
  const long long meantPort = portGiven ? givenPort : kDefaultPort;
  const long long meantUnit = unitGiven ? givenUnit : -1;
  const std::string byTab = rest.find('\t') != std::string::npos
                                ? ": the driver looks for a blank after the address, and a tab is none; separate the "
                                  "fields with blanks"
                                : "";
  if (!portWarned && meantPort != read.port) {
    warn("the driver connects " + station + " to port " + port + ", not to the " + std::to_string(meantPort) +
         " written" + byTab);
  }
  if (!unitWarned && meantUnit != read.force_address) {
    const std::string readUnit = read.force_address < 0 ? "the station number " + std::to_string(intent.number)
                                                         : std::to_string(read.force_address);
    const std::string meant = meantUnit < 0 ? "none" : std::to_string(meantUnit);
    warn("the driver's requests to " + station + " carry unit id " + readUnit + ", not " + meant + " as written" + byTab);
  }
  bool inRange = intent.parts.size() == kAddressParts;
  std::string meantIp;
  for (long long part : intent.parts) {
    inRange = inRange && part >= 0 && part <= kHighestAddressPart;
    meantIp += (meantIp.empty() ? "" : ".") + std::to_string(part);
  }
  if (inRange && meantIp != read.ip) {
    warn("the driver connects " + station + " to " + read.ip + ", not to the " + meantIp + " written");
  }
  auto first = seen.find(intent.number);
  if (first != seen.end()) {
    warn(station + " was given on line " + std::to_string(first->second) + " already: the driver forgets that line and keeps " +
         read.ip + ":" + port);
  }
  seen[intent.number] = number;
}

void BackupWarning(const std::string& line, int number, std::vector<LineWarning>& warnings) {
  const std::string upper = Upper(line);
  int plc = 0;
  int backup = 0;
  const size_t key = upper.find("BACKUP_");
  if (key == std::string::npos || std::sscanf(upper.c_str() + key, "BACKUP_%d = %d", &plc, &backup) != 2) return;
  if (plc == backup && plc >= kFirstPlc) {
    warnings.push_back({number, line, "PLC " + std::to_string(plc) +
                                          " is its own backup: a failover would go back to the same station"});
  }
}

}  // namespace

void RunTrial(Trial& trial, const std::string& content, int32_t driverNumber) {
  TempFolder folder("toldex-line-");
  folder.Write(InitFileName(driverNumber), content);
  trial.messages = ReadInitialisationFile(trial.instance, folder.path(), driverNumber).messages.size();
}

std::vector<std::string> FileLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool LooksBinary(const std::string& content) {
  if (content.find('\0') != std::string::npos) return true;
  size_t odd = 0;
  for (unsigned char c : content) odd += IsControl(c) || c > 0x7E ? 1 : 0;
  return !content.empty() && static_cast<double>(odd) > kBinaryShare * static_cast<double>(content.size());
}

std::vector<LineWarning> LintInitFile(const std::string& content, int32_t driverNumber,
                                      const std::vector<std::pair<int, std::string>>& skipped) {
  std::vector<LineWarning> warnings;
  if (LooksBinary(content)) {
    warnings.push_back({0, "", "this is no text file (NUL bytes or mostly control characters): the driver reads it as "
                               "lines all the same"});
    return warnings;
  }
  std::vector<std::string> lines = FileLines(content);
  if (content.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0) {
    lines[0].erase(0, kByteOrderMarkSize);
    warnings.push_back({1, lines[0],
                        "the file starts with a UTF-8 byte-order mark (Notepad writes one): the driver reads its three "
                        "bytes as part of line 1 and does not recognise that line; save the file without it"});
  }
  std::map<long long, int> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string& line = lines[i];
    if (line.size() >= kDriverLineLength) {
      const size_t pieces = line.size() / kDriverLineLength + 1;
      warnings.push_back({number, Printable(line.substr(0, 60), false) + "...",
                          "the line is " + std::to_string(line.size()) + " characters long: the driver reads lines of " +
                              std::to_string(kDriverLineLength) + " characters, so it reads this one as " +
                              std::to_string(pieces) + " lines, and counts them in the line numbers of its messages"});
      continue;
    }
    if (number == 1 && !warnings.empty() && warnings.back().line == 1) continue;  // read with the mark, not as written
    StationWarnings(line, number, driverNumber, seen, warnings);
    BackupWarning(line, number, warnings);
  }
  for (const auto& [number, text] : skipped) {
    if (number == 1 && content.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0) continue;
    const std::string warning = KeyWarning(text);
    if (!warning.empty()) warnings.push_back({number, text, warning});
  }
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const LineWarning& a, const LineWarning& b) { return a.line < b.line; });
  return warnings;
}

}  // namespace toldex::cli
