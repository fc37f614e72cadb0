// Whether the program's standard output is a terminal, so that a program can
// redraw a screen in place there and print plain successive text elsewhere;
// and the size of its window, so that a redrawn screen fits in it.
#pragma once

namespace toldex::platform {

bool StandardOutputIsTerminal();

// The window of the terminal on standard output, in character cells; false
// (and zeros) when standard output is no terminal or the size is unknown.
bool StandardOutputWindowSize(int& columns, int& rows);

}  // namespace toldex::platform
