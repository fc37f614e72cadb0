// Ctrl-C for a command-line program that works in calls it should not cut in
// half: the first interrupt is only noted, so the program can stop after the
// call in progress; a second one ends the program at once with exit status
// kInterruptedExit, whatever it is doing.
#pragma once

namespace toldex::platform {

constexpr int kInterruptedExit = 130;

// From now on Ctrl-C (and, on Windows, Ctrl-Break) is taken as above.
void CatchInterrupts();
// True once the first interrupt came.
bool Interrupted();

}  // namespace toldex::platform
