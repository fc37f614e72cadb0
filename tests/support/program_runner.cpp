/*
 * Runs built test programs as child processes through the platform layer and returns their exit
 * code and captured output. Each run gets its own temporary folder with out.txt and err.txt, to
 * which the child's stdout and stderr go. RunProgram starts, waits and cleans up in one call.
 * RunningProgram starts the child in its constructor, lets a test interrupt it, and reads the
 * files in Finish. The folder is removed in RunProgram after the files are read, and in the
 * RunningProgram destructor.
 */
#include "support/program_runner.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/process.h"

namespace toldex::testing {
namespace {

// The whole file, with Windows line ends (a program's text-mode output
// there) turned into plain ones, so that output compares the same everywhere.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly followed by LF is dropped; a lone CR, or a CR at the very end, is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

std::filesystem::path NewRunFolder() {
  // The random number keeps concurrent test processes apart, and the counter keeps runs within one
  // process apart.
  static std::atomic<int> counter{0};
  std::random_device random;
  const auto folder = std::filesystem::temp_directory_path() /
                      ("toldex-run-" + std::to_string(random()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

// TOLDEX_BIN_DIR comes from the build as a define; on Windows the .exe suffix is added.
std::filesystem::path BuiltProgram(const std::string& name) {
#if defined(_WIN32)
  return std::filesystem::path(TOLDEX_BIN_DIR) / (name + ".exe");
#else
  return std::filesystem::path(TOLDEX_BIN_DIR) / name;
#endif
}

RunningProgram::RunningProgram(const std::vector<std::string>& arguments, uint32_t timeoutMs) : folder_(NewRunFolder()) {
  platform::ProcessRun run;
  run.arguments = arguments;
  run.outputPath = (folder_ / "out.txt").string();
  run.errorPath = (folder_ / "err.txt").string();
  run.timeoutMs = timeoutMs;
  // If the start fails, started_ is false, and the folder stays until the destructor removes it.
  started_ = platform::StartProcess(run, process_);
}

RunningProgram::~RunningProgram() {
  // Waits unless the handle is 0, so that the child is not still writing into the folder removed
  // below.
  if (process_.handle != 0) platform::WaitProcess(process_);
  std::error_code ignored;
  // With the error_code overload, a failed removal is ignored rather than thrown from a
  // destructor.
  std::filesystem::remove_all(folder_, ignored);
}

bool RunningProgram::Interrupt() { return platform::InterruptProcess(process_); }

ProgramResult RunningProgram::Finish() {
  ProgramResult result;
  // Waits first, so that both files are complete before they are read.
  result.exitCode = platform::WaitProcess(process_);
  result.out = ReadAll(folder_ / "out.txt");
  result.err = ReadAll(folder_ / "err.txt");
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                         uint32_t timeoutMs) {
  const auto folder = NewRunFolder();
  platform::ProcessRun run;
  run.arguments = arguments;
  run.outputPath = (folder / "out.txt").string();
  run.errorPath = (folder / "err.txt").string();
  run.environment = environment;
  run.timeoutMs = timeoutMs;
  ProgramResult result;
  result.exitCode = platform::RunProcess(run);
  result.out = ReadAll(run.outputPath);
  result.err = ReadAll(run.errorPath);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Removes a CR that text not read through ReadAll may hold. A last line without a newline is
    // still returned, and "a\n" gives just {"a"}.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace toldex::testing
