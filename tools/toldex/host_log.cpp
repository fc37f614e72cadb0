/*
 * Collects every driver log line through a callback into a bounded, sequence-numbered deque
 * guarded by one mutex, and echoes lines at or above a set level to stderr. A caller takes a Mark
 * before a driver call, then asks for the lines since it, from all threads or only its own. Start
 * must run before lines can arrive.
 */
#include "host_log.h"

#include <cstdio>

#include "platform/thread.h"
#include "printable.h"
#include "qirpro.h"

namespace toldex::cli {
namespace {

constexpr size_t kKeptLines = 20000;

// Null becomes empty, and trailing CR and LF are stripped: "ok\r\n" becomes "ok".
std::string WithoutLineEnd(const char* line) {
  std::string text(line != nullptr ? line : "");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

HostLog& HostLog::Instance() {
  static HostLog log;
  return log;
}

void HostLog::Start() {
  QirCtlSetLogLevel(0);
  QirCtlLogToCallback(&HostLog::Receive, this);
}

void HostLog::SetEchoLevel(int level) {
  std::lock_guard<std::mutex> guard(mutex_);
  echoLevel_ = level;
}

int HostLog::EchoLevel() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return echoLevel_;
}

void HostLog::SetMuted(bool muted) {
  std::lock_guard<std::mutex> guard(mutex_);
  muted_ = muted;
}

uint64_t HostLog::Mark() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return next_;
}

std::vector<LogEntry> HostLog::Since(uint64_t mark) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<LogEntry> entries;
  for (const LogEntry& entry : lines_) {
    // Sequence numbers rise along the deque, so every kept line at or after the mark is returned;
    // lines already pushed out by the cap are gone.
    if (entry.sequence >= mark) entries.push_back(entry);
  }
  return entries;
}

std::vector<LogEntry> HostLog::SinceOnThisThread(uint64_t mark) const {
  const uint32_t self = platform::CurrentThreadId();
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<LogEntry> entries;
  for (const LogEntry& entry : lines_) {
    if (entry.sequence >= mark && entry.threadId == self) entries.push_back(entry);
  }
  return entries;
}

void HostLog::PrintSince(uint64_t mark, int minimumLevel, std::FILE* out, const char* indent) const {
  for (const LogEntry& entry : Since(mark)) {
    if (entry.level >= minimumLevel) std::fprintf(out, "%s%s\n", indent, FormatLogEntry(entry).c_str());
  }
  std::fflush(out);
}

void HostLog::Receive(void* context, int level, const char* line) {
  auto* log = static_cast<HostLog*>(context);
  // Text, time and thread are taken before locking; the sequence is set under the lock, so it
  // rises in deque order.
  LogEntry entry{0, level, WithoutLineEnd(line), platform::MonotonicMilliseconds(), platform::CurrentThreadId()};
  std::lock_guard<std::mutex> guard(log->mutex_);
  // A muted line takes no sequence number, so a mark taken before muting stays exact.
  if (log->muted_) return;
  entry.sequence = log->next_++;
  if (level >= log->echoLevel_) {
    // Echoing inside the lock keeps stderr lines in sequence order across threads.
    std::fprintf(stderr, "%s\n", FormatLogEntry(entry).c_str());
    std::fflush(stderr);
  }
  log->lines_.push_back(std::move(entry));
  // Only the newest 20000 lines are kept.
  if (log->lines_.size() > kKeptLines) log->lines_.pop_front();
}

std::string FormatLogEntry(const LogEntry& entry) {
  std::string text = "[";
  text += std::to_string(entry.level);
  text += "] ";
  // Driver lines carry text from the initialisation file and from PLCs.
  text += Printable(entry.text);
  return text;
}

}  // namespace toldex::cli
