// A frame of `poll --watch` fitted to the terminal: a frame taller or wider
// than the window would scroll, and a redraw in place would leave only its
// bottom in view. Lines past the window's width are cut, rows past its height
// left out, and the last row says how many of each are hidden.
#pragma once

#include <string>
#include <vector>

namespace toldex::cli {

struct WindowSize {
  int columns = 0;
  int rows = 0;
};

// The lines as they fit; unchanged when they fit or the size is unknown (0).
std::vector<std::string> FitFrame(const std::vector<std::string>& lines, WindowSize window);

}  // namespace toldex::cli
