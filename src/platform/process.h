// Running another program to its end, for tools and tests: its arguments, its
// standard output and error written to files, a few extra environment
// variables, and a time limit after which it is killed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toldex::platform {

struct ProcessRun {
  std::vector<std::string> arguments;   // arguments[0]: the program, searched in PATH when it names no folder
  std::string outputPath;               // standard output goes here (created anew)
  std::string errorPath;                // standard error goes here (created anew)
  std::vector<std::string> environment; // "NAME=value" added to the caller's environment
  uint32_t timeoutMs = 0;               // 0: no limit
};

constexpr int kProcessNotStarted = -1;
constexpr int kProcessTimedOut = -2;

// The program's exit status, kProcessNotStarted, or kProcessTimedOut when it
// was killed at the time limit.
int RunProcess(const ProcessRun& run);

// A program started and not yet waited for.
struct StartedProcess {
  intptr_t handle = 0;     // the process (its id on POSIX, its handle on Windows); 0: none
  unsigned long id = 0;    // the process id
  uint32_t timeoutMs = 0;  // of the run, counted from the start
  uint64_t startedMs = 0;
};

// Starts the program; false when it cannot be started. On Windows it gets a
// process group of its own, so that InterruptProcess reaches it alone.
bool StartProcess(const ProcessRun& run, StartedProcess& process);
// What Ctrl-C at the program's terminal does: SIGINT on POSIX, Ctrl-Break to
// its process group on Windows (a program in a group of its own ignores
// Ctrl-C there).
bool InterruptProcess(const StartedProcess& process);
// Whether InterruptProcess can reach the programs this process starts. On
// Windows a Ctrl-Break travels only through a console that the child shares
// with its parent, so a parent without a console (a service, a test runner
// whose output goes to files) cannot interrupt its children; signals on POSIX
// need nothing of the kind.
bool InterruptReachesChildren();
// Waits for the end of a started program: its exit status as RunProcess
// gives it (kProcessNotStarted as well for a program ended by a signal).
int WaitProcess(StartedProcess& process);

}  // namespace toldex::platform
