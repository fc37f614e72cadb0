/*
 * Asks the kernel about standard output: isatty for whether it is a terminal, and TIOCGWINSZ for
 * its size, where a zero dimension counts as unknown.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace toldex::platform {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StandardOutputWindowSize(int& columns, int& rows) {
  columns = 0;
  rows = 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

}  // namespace toldex::platform
