// Running a program on Windows: CreateProcessA with inheritable file handles
// for its output, an environment block of the caller's variables and the
// extra ones, and a wait that terminates it at the time limit.
#include "platform/process.h"

#include <windows.h>

#include <cstring>

namespace toldex::platform {
namespace {

// Starts a program with its output and error written to newly created files and its input read
// from NUL, then waits for it. StartProcess joins the quoted arguments into one command line,
// builds an environment block, passes inheritable handles and records the process handle, id, time
// limit and start tick in StartedProcess. WaitProcess takes that handle out of the record, waits
// for whatever remains of the limit, terminates the program on timeout and closes the handle.
// RunProcess does both in that order.
HANDLE OpenOutput(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Quoting by the rules that the C run-time's argument parser undoes.
std::string Quoted(const std::string& argument) {
  // An empty argument is quoted as "" so that it still counts as an argument.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are doubled and one more added only before a quote, which then stays literal:
    // a\"b becomes "a\\\"b". Elsewhere they pass unchanged.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string EnvironmentBlock(const std::vector<std::string>& extra) {
  std::string block;
  char* current = GetEnvironmentStringsA();
  for (const char* entry = current; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
    bool replaced = false;
    for (const std::string& added : extra) {
      // The length includes the '=', so an extra "Path=x" drops an inherited "PATH=..." (compared
      // without case) but not "PATHEXT=...".
      const size_t name = added.find('=') + 1;
      replaced = replaced || _strnicmp(entry, added.c_str(), name) == 0;
    }
    if (!replaced) block.append(entry).push_back('\0');
  }
  if (current != nullptr) FreeEnvironmentStringsA(current);
  for (const std::string& added : extra) block.append(added).push_back('\0');
  // The block ends with an empty string, the double terminator CreateProcessA requires.
  block.push_back('\0');
  return block;
}

}  // namespace

bool StartProcess(const ProcessRun& run, StartedProcess& started) {
  if (run.arguments.empty()) return false;
  std::string commandLine;
  for (const std::string& argument : run.arguments) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += Quoted(argument);
  }
  HANDLE output = OpenOutput(run.outputPath);
  HANDLE error = OpenOutput(run.errorPath);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  std::string environment = EnvironmentBlock(run.environment);
  // The new process group lets InterruptProcess send Ctrl-Break using the process id as the group
  // id.
  const BOOL created = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                     environment.data(), nullptr, &startup, &process);
  // The child holds its own inherited copies, so ours close whether or not it started.
  CloseHandle(output);
  CloseHandle(error);
  CloseHandle(input);
  if (!created) return false;
  CloseHandle(process.hThread);
  started.handle = reinterpret_cast<intptr_t>(process.hProcess);
  started.id = process.dwProcessId;
  started.timeoutMs = run.timeoutMs;
  started.startedMs = GetTickCount64();
  return true;
}

bool InterruptProcess(const StartedProcess& process) {
  return process.handle != 0 && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.id) != 0;
}

bool InterruptReachesChildren() {
  // Non-zero: this process is attached to a console, which its children
  // inherit (they are started without a console of their own).
  DWORD processes[1];
  return GetConsoleProcessList(processes, 1) != 0;
}

int WaitProcess(StartedProcess& started) {
  if (started.handle == 0) return kProcessNotStarted;
  HANDLE process = reinterpret_cast<HANDLE>(started.handle);
  // Clearing the handle makes a second wait return kProcessNotStarted.
  started.handle = 0;
  DWORD wait = INFINITE;
  if (started.timeoutMs != 0) {
    const uint64_t spent = GetTickCount64() - started.startedMs;
    // With a 5000 ms limit and 1200 ms already spent, the wait is 3800 ms; at or past 5000 it is
    // 0, a mere check.
    wait = spent >= started.timeoutMs ? 0 : static_cast<DWORD>(started.timeoutMs - spent);
  }
  int result = kProcessNotStarted;
  if (WaitForSingleObject(process, wait) == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    // The handle is closed only after the terminated process has really ended.
    WaitForSingleObject(process, INFINITE);
    result = kProcessTimedOut;
  } else {
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code)) result = static_cast<int>(code);
  }
  CloseHandle(process);
  return result;
}

int RunProcess(const ProcessRun& run) {
  StartedProcess process;
  if (!StartProcess(run, process)) return kProcessNotStarted;
  return WaitProcess(process);
}

}  // namespace toldex::platform
