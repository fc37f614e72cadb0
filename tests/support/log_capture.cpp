/*
 * Collects the host library's log lines, with their levels, into a vector under a mutex. The
 * constructor routes output to the static Receive callback, with this object as its context. The
 * destructor routes it nowhere. The queries each lock the mutex and read the vector.
 */
#include "support/log_capture.h"

#include "qirpro.h"

namespace toldex::testing {

LogCapture::LogCapture() {
  // Level 0, so that no line is held back before it reaches Receive.
  QirCtlSetLogLevel(0);
  QirCtlLogToCallback(&LogCapture::Receive, this);
}

LogCapture::~LogCapture() { QirCtlLogToNowhere(); }

void LogCapture::Receive(void* context, int level, const char* line) {
  auto* self = static_cast<LogCapture*>(context);
  // Locked because Receive runs on whichever thread logs, while a test may read the lines at the
  // same time.
  std::lock_guard<std::mutex> guard(self->mutex_);
  self->lines_.push_back(LogLine{level, line});
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lines_;
}

int LogCapture::Count(const std::string& text, int level) const {
  std::lock_guard<std::mutex> guard(mutex_);
  int count = 0;
  for (const LogLine& line : lines_) {
    // A level of 0 matches lines of any level.
    if (line.text == text && (level == 0 || line.level == level)) ++count;
  }
  return count;
}

int LogCapture::CountContaining(const std::string& part) const {
  std::lock_guard<std::mutex> guard(mutex_);
  int count = 0;
  for (const LogLine& line : lines_) {
    if (line.text.find(part) != std::string::npos) ++count;
  }
  return count;
}

std::string LogCapture::Dump() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string all;
  for (const LogLine& line : lines_) {
    all += "[" + std::to_string(line.level) + "] " + line.text + "\n";
  }
  return all;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  lines_.clear();
}

// Works in one pass and moves to the next wanted entry at its first match. For lines A B A and
// wanted A A, the first and third lines match, so the result is true.
bool InOrder(const std::vector<LogLine>& lines, const std::vector<LogLine>& wanted) {
  size_t next = 0;
  for (const LogLine& line : lines) {
    if (next < wanted.size() && line.level == wanted[next].level && line.text == wanted[next].text) ++next;
  }
  return next == wanted.size();
}

}  // namespace toldex::testing
