/*
 * Cuts a watch frame to the window's width and height and, when anything is cut, adds a last row
 * that counts the hidden rows and columns.
 */
#include "frame_fit.h"

#include <algorithm>

namespace toldex::cli {

std::vector<std::string> FitFrame(const std::vector<std::string>& lines, WindowSize window) {
  if (window.columns <= 0 || window.rows <= 0) return lines;
  const std::size_t columns = static_cast<std::size_t>(window.columns);
  const std::size_t rows = static_cast<std::size_t>(window.rows);
  std::size_t widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, line.size());
  // When everything fits, the lines come back unchanged with no note.
  if (widest <= columns && lines.size() <= rows) return lines;
  // The note takes a row of its own, so one row fewer is left for the frame.
  const std::size_t shown = lines.size() <= rows - 1 ? lines.size() : rows - 1;
  const std::size_t hiddenRows = lines.size() - shown;
  const std::size_t hiddenColumns = widest > columns ? widest - columns : 0;
  std::vector<std::string> fitted;
  for (std::size_t k = 0; k < shown; ++k) fitted.push_back(lines[k].substr(0, columns));
  std::string note = "-- not shown:";
  if (hiddenRows > 0) note += " " + std::to_string(hiddenRows) + (hiddenRows == 1 ? " row" : " rows") + " below";
  if (hiddenRows > 0 && hiddenColumns > 0) note += ",";
  if (hiddenColumns > 0) note += " " + std::to_string(hiddenColumns) + (hiddenColumns == 1 ? " column" : " columns") + " at the right";
  note += " (window " + std::to_string(window.columns) + "x" + std::to_string(window.rows) + ") --";
  // The note is cut to the width as well.
  fitted.push_back(note.substr(0, columns));
  return fitted;
}

}  // namespace toldex::cli
