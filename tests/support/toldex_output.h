// For tests of the command-line host: running toldex and reading its output.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/program_runner.h"

namespace toldex::testing {

// The exit statuses toldex promises in its help, written out here rather than
// taken from the tool, so that a changed status fails a test. A namespace of
// their own, so that a test takes them all with one using-directive.
namespace exit_status {
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitCommFailure = 2;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitUnavailable = 69;
}  // namespace exit_status

inline ProgramResult Toldex(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), BuiltProgram("toldex").string());
  return RunProgram(arguments);
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A cell of a table line and where it starts.
struct CellText {
  size_t start;
  std::string text;
};

// The cells of one line of a table, split at runs of two or more blanks.
inline std::vector<CellText> CellsOf(const std::string& line) {
  std::vector<CellText> cells;
  size_t start = 0;
  while (start < line.size()) {
    size_t gap = line.find("  ", start);
    if (gap == std::string::npos) gap = line.size();
    cells.push_back(CellText{start, line.substr(start, gap - start)});
    start = line.find_first_not_of(' ', gap);
    if (start == std::string::npos) break;
  }
  return cells;
}

// Cells of a table row, split at runs of two or more blanks.
inline std::vector<std::string> Row(const std::string& output, const std::string& gate) {
  for (const std::string& line : SplitLines(output)) {
    if (line.rfind(gate + " ", 0) != 0) continue;
    std::vector<std::string> cells;
    for (const CellText& cell : CellsOf(line)) cells.push_back(cell.text);
    return cells;
  }
  return {};
}

// The cell of the gate's row (the first row that starts with it) under the
// heading, found in the nearest line above the row that has that heading. The
// table aligns its columns, so the cell is what the row holds from where the
// heading starts to where the next heading starts, without the blanks around
// it: a column found this way stays the same when a column is added before
// it, and an empty cell or one with double blanks is still read whole. Empty
// when the output has no such row or heading.
inline std::string Cell(const std::string& output, const std::string& gate,
                        const std::string& heading) {
  const std::vector<std::string> lines = SplitLines(output);
  for (size_t row = 0; row < lines.size(); ++row) {
    if (lines[row].rfind(gate + " ", 0) != 0) continue;
    for (size_t above = row; above-- > 0;) {
      const std::vector<CellText> headings = CellsOf(lines[above]);
      for (size_t h = 0; h < headings.size(); ++h) {
        if (headings[h].text != heading) continue;
        const std::string& line = lines[row];
        const size_t start = std::min(headings[h].start, line.size());
        const size_t end = h + 1 < headings.size() ? std::min(headings[h + 1].start, line.size())
                                                   : line.size();
        const size_t first = line.find_first_not_of(' ', start);
        if (first == std::string::npos || first >= end) return {};
        const size_t last = line.find_last_not_of(' ', end - 1);
        return line.substr(first, last - first + 1);
      }
    }
    return {};
  }
  return {};
}


// The cells of the gate's row under each of the headings, in their order: a
// row compared column by column in one assertion.
inline std::vector<std::string> Cells(const std::string& output, const std::string& gate,
                                      const std::vector<std::string>& headings) {
  std::vector<std::string> cells;
  for (const std::string& heading : headings) cells.push_back(Cell(output, gate, heading));
  return cells;
}

// The last cell of the gate's row; empty when the output has no such row, so
// that a missing row fails the comparison instead of reading past an empty list.
inline std::string LastCell(const std::string& output, const std::string& gate) {
  const std::vector<std::string> cells = Row(output, gate);
  return cells.empty() ? std::string() : cells.back();
}

}  // namespace toldex::testing
