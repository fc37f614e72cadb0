// For tests of the command-line host: running toldex and reading its output.
#pragma once

#include <string>
#include <vector>

#include "support/program_runner.h"

namespace toldex::testing {

inline ProgramResult Toldex(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), BuiltProgram("toldex").string());
  return RunProgram(arguments);
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Cells of a table row, split at runs of two or more blanks.
inline std::vector<std::string> Row(const std::string& output, const std::string& gate) {
  for (const std::string& line : SplitLines(output)) {
    if (line.rfind(gate + " ", 0) != 0) continue;
    std::vector<std::string> cells;
    size_t start = 0;
    while (start < line.size()) {
      size_t gap = line.find("  ", start);
      if (gap == std::string::npos) gap = line.size();
      cells.push_back(line.substr(start, gap - start));
      start = line.find_first_not_of(' ', gap);
      if (start == std::string::npos) break;
    }
    return cells;
  }
  return {};
}

// The cells of the gate's row without its last, the response time, which
// differs from run to run.
inline std::vector<std::string> RowWithoutResponse(const std::string& output, const std::string& gate) {
  std::vector<std::string> cells = Row(output, gate);
  if (!cells.empty()) cells.pop_back();
  return cells;
}

// The last cell of the gate's row; empty when the output has no such row, so
// that a missing row fails the comparison instead of reading past an empty list.
inline std::string LastCell(const std::string& output, const std::string& gate) {
  const std::vector<std::string> cells = Row(output, gate);
  return cells.empty() ? std::string() : cells.back();
}

}  // namespace toldex::testing
