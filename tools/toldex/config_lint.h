// What check-config says about an initialisation file beyond the driver's
// own messages: lines that the driver reads without a word but not as their
// writer most likely meant (a port out of range, IP:PORT, a station given
// twice, a byte-order mark, a line longer than the driver's lines ...). The
// driver keeps reading files as it does; these warnings put its reading
// beside the likely intent, with the file's own line numbers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core_access.h"
#include "printable.h"

namespace toldex::cli {

struct LineWarning {
  int line;             // of the file, from 1; 0 for the file as a whole
  std::string text;     // the line, printable
  std::string warning;  // the driver's reading and what was likely meant
};

// The file's lines as the driver sees them: split at line ends, "\r" dropped.
std::vector<std::string> FileLines(const std::string& content);

// True for content that is no text file (NUL bytes, or mostly control and
// non-ASCII bytes): its lines are not worth listing.
bool LooksBinary(const std::string& content);

// The reader's lines by the file's lines: a line longer than the reader's
// lines comes in several pieces.
std::vector<std::vector<const LineRead*>> ReadingsByFileLine(const InitFileResult& result, size_t fileLines);

// The lines (number, text) the driver skips without a message: every piece
// of them taken by no key, no station and no backup pair. Blank lines are not
// listed.
std::vector<std::pair<int, std::string>> SkippedLines(const std::string& content, const InitFileResult& result);

// The warnings for a file the driver read as `result` says; `skipped` are the
// lines the driver skips without a message.
std::vector<LineWarning> LintInitFile(const std::string& content, const InitFileResult& result,
                                      const std::vector<std::pair<int, std::string>>& skipped);

}  // namespace toldex::cli
