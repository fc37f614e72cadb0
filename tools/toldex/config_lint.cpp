/*
 * Compares an initialisation file as written with what the driver's reader made of it, and turns
 * the differences into warnings per line. ReadingsByFileLine maps the reader's pieces onto file
 * lines by counting the pieces that end in a newline. SkippedLines uses that map to find the lines
 * the reader took nothing from. LintInitFile checks for binary content, a byte-order mark and
 * overlong lines, then runs StationWarnings and BackupWarning on each line read in one piece, and
 * KeyWarning on the skipped lines. The warnings come back sorted by line.
 */
#include "config_lint.h"

#include <cctype>
#include <algorithm>
#include <map>

#include "config/init_file.h"

namespace toldex::cli {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkSize = 3;
// The driver reads a file in pieces of this many characters.
constexpr size_t kDriverLineLength = static_cast<size_t>(kInitLineSize) - 1;
constexpr long long kHighestPort = 65535;
constexpr long long kHighestUnit = 255;
constexpr long long kHighestAddressPart = 255;
constexpr int kFirstPlc = 1;
// More than 30% odd bytes marks the content binary: 31 such bytes in 100 do, 30 do not.
constexpr double kBinaryShare = 0.3;
// A unit id is shown as the low byte of force_address.
constexpr int kUnitMask = 0xFF;

// Tab, LF and CR are left out, so ordinary line ends and tabs never count as odd bytes.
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

size_t SkipDigitsFrom(const std::string& text, size_t at) {
  while (IsDigitAt(text, at)) ++at;
  return at;
}

// Address parts written after the four the driver reads ("127.0.0.1.5"):
// their count, and where the address as written ends.
size_t PartsAfter(const std::string& line, size_t end, size_t& writtenEnd) {
  size_t count = 0;
  writtenEnd = end;
  for (;;) {
    const size_t dot = SkipBlanks(line, writtenEnd);
    if (dot >= line.size() || line[dot] != '.') return count;
    const size_t digits = SkipBlanks(line, dot + 1);
    if (!IsDigitAt(line, digits)) return count;
    writtenEnd = SkipDigitsFrom(line, digits);
    ++count;
  }
}

// A number the reader found at `start`, with the minus sign written before
// it that the reader steps over.
long long Signed(const std::string& line, int start, int32_t value) {
  const bool negative = start > 0 && line[static_cast<size_t>(start) - 1] == '-';
  return negative ? -static_cast<long long>(value) : value;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Edit distance between a and b, with one row reused per character of a: "SWAPP" and "SWAP" give
// 1.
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
  // Only a word of letters, digits or underscores followed by '=' gets a warning; an empty result
  // tells the caller to add none.
  if (end == start || equals >= upper.size() || upper[equals] != '=') return {};
  const std::string key = upper.substr(start, end - start);
  const std::span<const char* const> names = FileKeyNames();
  const std::vector<std::string> keys(names.begin(), names.end());
  if (key == "BUS") return "the driver takes BUS only when written without blanks, as BUS=M,D: it skips this line";
  for (const std::string& known : keys) {
    if (key == known) return "the driver does not read this value of " + key + ": it skips the line";
  }
  std::string nearest;
  // Starting at 3, only keys within two edits are suggested; on a tie, the first key in
  // FileKeyNames' order is kept.
  int best = 3;
  for (const std::string& known : keys) {
    const int distance = Distance(key, known);
    if (distance < best) {
      best = distance;
      nearest = known;
    }
  }
  return "unknown key " + key + (nearest.empty() ? "" : " (" + nearest + "?)") + ": the driver skips the line";
}

// A station line the driver stored, beside what its writer likely meant. The
// reader says where it found each field; what was meant is what the reader
// finds when the fields are separated as it expects (blanks, not tabs).
void StationWarnings(const std::string& line, int number, const LineReading& reading,
                     std::map<long long, int>& seen, std::vector<LineWarning>& warnings) {
  // Only station lines the reader stored without complaint are checked; the others already have
  // the driver's own message.
  if (reading.role != LineRole::kStation || reading.complained) return;  // refused with the driver's own message
  const StationLineReading& found = reading.station;
  const StationSettings& read = reading.stored;
  auto warn = [&](const std::string& text) { warnings.push_back({number, line, text}); };
  const long long stationNumber = found.station;
  const std::string station = "station " + std::to_string(stationNumber);
  const std::string port = std::to_string(read.port);
  size_t addressEnd = 0;
  const size_t partsWritten = kAddressParts + PartsAfter(line, static_cast<size_t>(found.addressEnd), addressEnd);
  // The address as written runs to writtenEnd, so extra parts are quoted too.
  const std::string address = line.substr(static_cast<size_t>(found.addressStart), addressEnd - found.addressStart);
  if (partsWritten > kAddressParts) {
    warn(Quoted(address) + " has " + std::to_string(partsWritten) + " parts: the driver connects " + station + " to " +
         read.ip + " and ignores the rest");
  }
  bool inRange = true;
  for (int32_t part : found.parts) inRange = inRange && part >= 0 && part <= kHighestAddressPart;
  // Only an address of exactly four parts gets this warning, so an address with five parts is
  // reported once, above.
  if (partsWritten == kAddressParts && !inRange) {
    warn(Quoted(address) + " is no IPv4 address (each part 0 to 255): the driver keeps it as " + read.ip +
         " and every connect of " + station + " fails");
  }
  const std::string rest = line.substr(static_cast<size_t>(found.addressEnd));
  // A ':' right after the address marks IP:PORT. The port and unit read after it are then ignored
  // below, so they bring no second warning.
  const bool ipAndPort = !rest.empty() && rest[0] == ':';
  if (ipAndPort) {
    warn("the driver takes no IP:PORT: it connects " + station + " to port " + port + "; write the port after a blank, " +
         Quoted(std::to_string(stationNumber) + " " + read.ip + " " + rest.substr(1)));
  }
  std::string blanked = line;
  for (char& c : blanked) c = c == '\t' ? ' ' : c;
  StationLineReading meant;
  // With each tab turned into a blank, the reader finds what the writer meant; positions are
  // unchanged, since one character replaces one.
  ReadStationLine(blanked.c_str(), meant);
  const bool portGiven = meant.portGiven && !ipAndPort;
  const bool unitGiven = meant.unitGiven && !ipAndPort;
  const long long givenPort = portGiven ? Signed(line, meant.portStart, meant.port) : 0;
  const long long givenUnit = unitGiven ? Signed(line, meant.unitStart, meant.unit) : 0;
  if (portGiven && !unitGiven) {
    const size_t extra = SkipBlanks(line, static_cast<size_t>(meant.portEnd));
    if (IsDigitAt(line, extra)) {
      warn("the driver reads no unit id from " + Quoted(line.substr(extra)) + ": it needs a comma after the port, as " +
           Quoted(std::to_string(givenPort) + "," + line.substr(extra)));
    }
  }
  const bool portOutside = portGiven && (givenPort < 1 || givenPort > kHighestPort);
  const bool unitOutside = unitGiven && (givenUnit < 0 || givenUnit > kHighestUnit);
  if (portOutside) {
    warn("port " + std::to_string(givenPort) + " is outside 1 to 65535: the driver connects " + station + " to port " + port);
  }
  if (unitOutside) {
    warn("unit id " + std::to_string(givenUnit) + " is outside 0 to 255: the driver's requests to " + station +
         " carry unit id " + std::to_string(read.force_address & kUnitMask));
  }
  // Whatever the remarks above missed: what the line means beside what the
  // driver read, field by field (a tab where the driver looks for a blank
  // gives the default port without a word).
  const bool portWarned = ipAndPort || portOutside;
  // Without a written port the writer meant the default port, and without a unit,
  // kNoForcedAddress.
  const long long meantPort = portGiven ? givenPort : kDefaultStationSettings.port;
  const long long meantUnit = unitGiven ? givenUnit : kNoForcedAddress;
  // The tab explanation is added only when a tab follows the address.
  const std::string byTab = rest.find('\t') != std::string::npos
                                ? ": the driver looks for a blank after the address, and a tab is none; separate the "
                                  "fields with blanks"
                                : "";
  if (!portWarned && meantPort != read.port) {
    warn("the driver connects " + station + " to port " + port + ", not to the " + std::to_string(meantPort) +
         " written" + byTab);
  }
  if (!unitOutside && meantUnit != read.force_address) {
    // A negative force_address means the requests carry the station number as unit id.
    const std::string readUnit = read.force_address < 0 ? "the station number " + std::to_string(stationNumber)
                                                         : std::to_string(read.force_address);
    const std::string meantText = meantUnit < 0 ? "none" : std::to_string(meantUnit);
    warn("the driver's requests to " + station + " carry unit id " + readUnit + ", not " + meantText + " as written" +
         byTab);
  }
  // seen holds the last line that gave each station number, so a third line names the second.
  auto first = seen.find(stationNumber);
  if (first != seen.end()) {
    warn(station + " was given on line " + std::to_string(first->second) + " already: the driver forgets that line and keeps " +
         read.ip + ":" + port);
  }
  seen[stationNumber] = number;
}

void BackupWarning(const std::string& line, int number, const LineReading& reading,
                   std::vector<LineWarning>& warnings) {
  // A backupOf of 0 means the line gives no backup.
  if (reading.backupOf != 0 && reading.backupOf == reading.backupPlc) {
    warnings.push_back({number, line, "PLC " + std::to_string(reading.backupOf) +
                                          " is its own backup: a failover would go back to the same station"});
  }
}

// A piece without a trailing newline was cut at the driver's read length, or is a last line
// without a line end.
bool EndsLine(const LineRead& line) { return !line.text.empty() && line.text.back() == '\n'; }

}  // namespace

std::vector<std::vector<const LineRead*>> ReadingsByFileLine(const InitFileResult& result, size_t fileLines) {
  std::vector<std::vector<const LineRead*>> byLine(fileLines);
  size_t index = 0;
  for (const LineRead& line : result.lines) {
    if (index >= fileLines) break;
    byLine[index].push_back(&line);
    if (EndsLine(line)) ++index;
  }
  return byLine;
}

std::vector<std::pair<int, std::string>> SkippedLines(const std::string& content, const InitFileResult& result) {
  const std::vector<std::string> lines = FileLines(content);
  const auto readings = ReadingsByFileLine(result, lines.size());
  std::vector<std::pair<int, std::string>> skipped;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find_first_not_of(" \t") == std::string::npos || readings[i].empty()) continue;
    bool skippedWhole = true;
    // A line counts as skipped only when every one of its pieces has role kNone.
    for (const LineRead* piece : readings[i]) skippedWhole = skippedWhole && piece->reading.role == LineRole::kNone;
    if (skippedWhole) skipped.emplace_back(static_cast<int>(i) + 1, lines[i]);
  }
  return skipped;
}

// Splits on '\n' and drops one trailing '\r'. A final line end adds no empty line, and empty
// content gives none.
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
  // A single NUL byte marks the content binary, whatever the share of other bytes.
  if (content.find('\0') != std::string::npos) return true;
  size_t odd = 0;
  for (unsigned char c : content) odd += IsControl(c) || c > 0x7E ? 1 : 0;
  // Empty content is never binary.
  return !content.empty() && static_cast<double>(odd) > kBinaryShare * static_cast<double>(content.size());
}

std::vector<LineWarning> LintInitFile(const std::string& content, const InitFileResult& result,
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
  const auto readings = ReadingsByFileLine(result, lines.size());
  std::map<long long, int> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string& line = lines[i];
    if (line.size() >= kDriverLineLength) {
      // One piece for each full read length, plus one for the rest; a line of exactly
      // kDriverLineLength characters gives 2. Such a line is quoted by its first 60 characters
      // only, and gets no station checks.
      const size_t pieces = line.size() / kDriverLineLength + 1;
      warnings.push_back({number, Printable(line.substr(0, 60), false) + "...",
                          "the line is " + std::to_string(line.size()) + " characters long: the driver reads lines of " +
                              std::to_string(kDriverLineLength) + " characters, so it reads this one as " +
                              std::to_string(pieces) + " lines, and counts them in the line numbers of its messages"});
      continue;
    }
    if (number == 1 && !warnings.empty() && warnings.back().line == 1) continue;  // read with the mark, not as written
    if (readings[i].size() != 1) continue;  // the driver read it in pieces (a CR before a line end at its limit)
    const LineReading& reading = readings[i].front()->reading;
    StationWarnings(line, number, reading, seen, warnings);
    BackupWarning(line, number, reading, warnings);
  }
  for (const auto& [number, text] : skipped) {
    if (number == 1 && content.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0) continue;
    const std::string warning = KeyWarning(text);
    if (!warning.empty()) warnings.push_back({number, text, warning});
  }
  // Stable, so warnings on the same line keep the order in which they were found.
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const LineWarning& a, const LineWarning& b) { return a.line < b.line; });
  return warnings;
}

}  // namespace toldex::cli
