// Running a program on POSIX: posix_spawn with the output files opened by the
// spawn itself, and a wait that kills the child at the time limit.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

// The calling process's own environment, walked below to build the child's list.
extern char** environ;

namespace toldex::platform {
namespace {

// 5 * 1000 * 1000 ns is 5 ms: the pause between checks while a time limit runs.
constexpr long kPollNanoseconds = 5 * 1000 * 1000;
constexpr int kOutputMode = 0644;

// The monotonic clock, so a change of the wall clock never moves a deadline; 2 s and 7,500,000 ns
// give 2007 ms.
uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

bool StartProcess(const ProcessRun& run, StartedProcess& process) {
  if (run.arguments.empty()) return false;
  std::vector<char*> argv;
  // The pointers stay owned by `run`, which outlives the spawn; posix_spawnp only reads them.
  for (const std::string& argument : run.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> names;
  // Each prefix keeps its '=', so "PATH=/x" yields "PATH=" and drops the inherited PATH but not a
  // variable named PATHX.
  for (const std::string& entry : run.environment) names.push_back(entry.substr(0, entry.find('=') + 1));
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& name : names) replaced = replaced || std::strncmp(*entry, name.c_str(), name.size()) == 0;
    if (!replaced) envp.push_back(*entry);
  }
  // Overrides go after the inherited entries that survived, so each overridden name appears once.
  for (const std::string& entry : run.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads end-of-file at once instead of the caller's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   kOutputMode);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   kOutputMode);
  pid_t child = 0;
  // The spawn returns an error number, not -1 with errno; the PATH search applies only when
  // argv[0] has no slash.
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  process.handle = child;
  process.id = static_cast<unsigned long>(child);
  process.timeoutMs = run.timeoutMs;
  process.startedMs = NowMs();
  return true;
}

bool InterruptProcess(const StartedProcess& process) {
  // A handle of 0 means no process; kill with pid 0 would signal the caller's whole process group.
  return process.handle != 0 && kill(static_cast<pid_t>(process.handle), SIGINT) == 0;
}

bool InterruptReachesChildren() { return true; }

int WaitProcess(StartedProcess& process) {
  if (process.handle == 0) return kProcessNotStarted;
  const pid_t child = static_cast<pid_t>(process.handle);
  // Cleared first, so a second wait or an interrupt finds no process.
  process.handle = 0;
  // 0 means no limit; started at 1000 with a 250 ms limit, the deadline is 1250.
  const uint64_t deadline = process.timeoutMs == 0 ? 0 : process.startedMs + process.timeoutMs;
  int status = 0;
  for (;;) {
    // Without a limit waitpid blocks, so it returns only the child or an error and the deadline
    // check below never runs with a deadline of 0; with a limit, WNOHANG returns 0 while the child
    // runs.
    const pid_t done = waitpid(child, &status, deadline == 0 ? 0 : WNOHANG);
    if (done == child) break;
    if (done < 0) return kProcessNotStarted;
    if (NowMs() >= deadline) {
      kill(child, SIGKILL);
      // Reaping the killed child leaves no zombie behind.
      waitpid(child, &status, 0);
      return kProcessTimedOut;
    }
    const timespec pause{0, kPollNanoseconds};
    nanosleep(&pause, nullptr);
  }
  // A child ended by a signal gives no exit status and is reported as not started.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kProcessNotStarted;
}

int RunProcess(const ProcessRun& run) {
  StartedProcess process;
  if (!StartProcess(run, process)) return kProcessNotStarted;
  return WaitProcess(process);
}

}  // namespace toldex::platform
