// The "Tag Format" text form of POSIX, driven as a user would drive it.
//
// The form runs in a child process whose controlling terminal is a
// fresh pseudo-terminal; the test reads the prompts and types the answers.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "addressing/browse_form.h"
#include "records/host_records.h"
#include "platform/dialog.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"

namespace toldex {
namespace {

// Generous limits that only keep a broken form from hanging the test.
constexpr int kPromptLimitMs = 20000;
constexpr int kResultLimitMs = 20000;
constexpr char kUntouched[] = "untouched";
constexpr char kEndOfInput = '\x04';  // Ctrl-D at the start of a line
constexpr char kEscapeKey = '\x1b';

// A child process that runs `body` with a pseudo-terminal as its controlling
// terminal (and standard streams); what `body` returns comes back as the result.
class TerminalChild {
 public:
  explicit TerminalChild(const std::function<std::string()>& body) {
    int results[2];
    if (pipe(results) != 0) return;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      close(results[0]);
      const std::string result = body();
      const ssize_t written = write(results[1], result.data(), result.size());
      _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(results[1]);
    results_ = results[0];
  }

  ~TerminalChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (results_ >= 0) close(results_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Waits for `text` to appear after everything already waited for.
  ::testing::AssertionResult WaitFor(const std::string& text) {
    for (;;) {
      const std::size_t found = screen_.find(text, consumed_);
      if (found != std::string::npos) {
        consumed_ = found + text.size();
        return ::testing::AssertionSuccess();
      }
      if (!ReadScreen(kPromptLimitMs)) {
        return ::testing::AssertionFailure()
               << "never saw \"" << text << "\"; the terminal shows:\n" << screen_;
      }
    }
  }

  // Types a line and Enter.
  void Type(const std::string& line) { Send(line + "\r"); }
  void Send(const std::string& keys) {
    const ssize_t written = write(master_, keys.data(), keys.size());
    EXPECT_EQ(written, static_cast<ssize_t>(keys.size()));
  }

  // What the body returned, once the child has ended.
  std::string Result() {
    std::string result;
    char chunk[256];
    for (;;) {
      pollfd wait{results_, POLLIN, 0};
      if (poll(&wait, 1, kResultLimitMs) <= 0) {
        ADD_FAILURE() << "no result; the terminal shows:\n" << screen_;
        return result;
      }
      const ssize_t got = read(results_, chunk, sizeof chunk);
      if (got <= 0) break;
      result.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return result;
  }

  const std::string& screen() const { return screen_; }

 private:
  bool ReadScreen(int limitMs) {
    pollfd wait{master_, POLLIN, 0};
    if (poll(&wait, 1, limitMs) <= 0) return false;
    char chunk[512];
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got <= 0) return false;  // EIO once the child has gone
    screen_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int results_ = -1;
  bool reaped_ = false;
  std::string screen_;
  std::size_t consumed_ = 0;
};

// Operation 16 through the entry point; reports "<status> <buffer>".
std::string BrowseThroughVpiMain() {
  testing::InstanceBlock instance;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s", kUntouched);
  BrowseParams params{buffer, nullptr};
  const int32_t status = instance.Call(kOpBrowseAddress, &params);
  return std::to_string(status) + " " + buffer;
}

// The form alone with the rules of a base; reports the composed address or
// how the form ended.
std::string FormWithBase(char base) {
  platform::TagFormFields fields{};
  const platform::FormResult result =
      platform::ShowTagFormatForm(browse::TagFormatRules(base), nullptr, fields);
  if (result == platform::FormResult::kCancelled) return "cancelled";
  if (result == platform::FormResult::kUnavailable) return "unavailable";
  char address[browse::kComposedAddressSize];
  browse::ComposeAddress(base, fields, address);
  return address;
}

const char kPlcPromptDecimal[] = "PLC number (2 decimal digits; + or - steps it) [";
const char kMemoryTypePrompt[] = "Memory type [";
const char kAddressPromptDecimal[] = "Address (4 decimal digits) [";
const char kBitPrompt[] = "Bit number (None 0 1 2 3 4 5 6 7 8 9 A B C D E F) [";
const char kConfirmPrompt[] = "OK or Cancel (O/C) [O]: ";

class TextForm : public ::testing::Test {
 protected:
  testing::TempWorkDir folder_;  // no initialisation file: base 'D'
};

// One step of a user at the form: wait for a text on the terminal, then type
// a line (and Enter), press keys, or type nothing; or check that a text has
// not been shown so far.
struct Step {
  enum class Kind { kLine, kKeys, kNothing, kNotShown };
  Kind kind;
  std::string text;
  std::string input;
};
Step Answer(const std::string& prompt, const std::string& line) { return {Step::Kind::kLine, prompt, line}; }
Step Press(const std::string& prompt, char key) { return {Step::Kind::kKeys, prompt, std::string(1, key) + "\r"}; }
Step See(const std::string& text) { return {Step::Kind::kNothing, text, ""}; }
Step NotShown(const std::string& text) { return {Step::Kind::kNotShown, text, ""}; }

// A whole dialog: the form through VpiMain (base 0: with the driver's
// initialisation file, when there is one) or the form alone with a base.
struct Dialog {
  const char* what;
  const char* initFile;  // nullptr: none
  char base;
  std::vector<Step> steps;
  const char* result;  // "<status> <buffer>" through VpiMain, the address alone
};

std::string Plc(const std::string& shown) { return std::string(kPlcPromptDecimal) + shown + "]: "; }
std::string MemoryType(const std::string& shown) { return std::string(kMemoryTypePrompt) + shown + "]: "; }
std::string Address(const std::string& shown) { return std::string(kAddressPromptDecimal) + shown + "]: "; }
std::string Bit(const std::string& shown) { return std::string(kBitPrompt) + shown + "]: "; }

std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// The memory types are listed before the first memory type prompt.
std::vector<Step> MemoryTypeList() {
  std::vector<Step> steps{See("Memory types:")};
  for (const char* choice : browse::kMemoryTypeChoices) steps.push_back(See(choice));
  return steps;
}

TEST_F(TextForm, DialogsEndWithTheAddressTheUserComposedOrWithNothing) {
  const char kHexPlc[] = "PLC number (2 hexadecimal digits; + or - steps it) [";
  const char kHexAddress[] = "Address (4 hexadecimal digits) []: ";
  const Dialog dialogs[] = {
      {"OK writes the composed address", nullptr, 0,
       Then({See("Tag Format"), Answer(Plc("01"), "++++"), Answer(Plc("05"), "")},
            Then(MemoryTypeList(),
                 {Answer(MemoryType("none"), "4"), Answer(Address(""), "0100"), Answer(Bit("None"), "a"),
                  Answer(kConfirmPrompt, "")})),
       "0 0540100A"},
      {"bit none leaves the bit out", nullptr, 0,
       {Answer(kPlcPromptDecimal, "05"), Answer(kMemoryTypePrompt, "4:"), Answer(kAddressPromptDecimal, " 0100 "),
        Answer(kBitPrompt, "none"), Answer(kConfirmPrompt, "ok")},
       "0 0540100"},
      {"the spin stops at the ends of the range", nullptr, 0,
       {Answer(Plc("01"), "-"), Answer(Plc("01"), "98"), Answer(kMemoryTypePrompt, ""),
        Answer(kAddressPromptDecimal, ""), Answer(kBitPrompt, ""), Answer(kConfirmPrompt, ""),
        See("Error: missing value!"), Answer(Plc("98"), "+"), Answer(Plc("99"), "+"), Answer(Plc("99"), ""),
        Answer(kMemoryTypePrompt, "0"), Answer(kAddressPromptDecimal, "0001"), Answer(kBitPrompt, ""),
        Answer(kConfirmPrompt, "o")},
       "0 9900001"},
      {"cancel writes nothing", nullptr, 0,
       {Answer(kPlcPromptDecimal, "05"), Answer(kMemoryTypePrompt, "4"), Answer(kAddressPromptDecimal, "0100"),
        Answer(kBitPrompt, ""), Answer(kConfirmPrompt, "c")},
       "53 untouched"},
      {"escape writes nothing", nullptr, 0, {Press(kPlcPromptDecimal, kEscapeKey)}, "53 untouched"},
      {"end of input writes nothing", nullptr, 0,
       {Answer(kPlcPromptDecimal, "07"), {Step::Kind::kKeys, kMemoryTypePrompt, std::string(1, kEndOfInput)}},
       "53 untouched"},
      {"a missing value keeps the form open with the values kept", nullptr, 0,
       {Answer(kPlcPromptDecimal, ""), Answer(MemoryType("none"), ""), Answer(kAddressPromptDecimal, "0100"),
        Answer(kBitPrompt, ""), Answer(kConfirmPrompt, ""), See("Error: missing value!"), Answer(Plc("01"), ""),
        Answer(MemoryType("none"), "3"), Answer(Address("0100"), ""), Answer(Bit("None"), "F"),
        Answer(kConfirmPrompt, "")},
       "0 0130100F"},
      {"the address is checked before the PLC number", nullptr, 0,
       {Answer(kPlcPromptDecimal, "5"), Answer(kMemoryTypePrompt, "2"), See("Not in the list: 2"),
        Answer(kMemoryTypePrompt, "8"), Answer(kAddressPromptDecimal, "12"), Answer(kBitPrompt, ""),
        Answer(kConfirmPrompt, ""), See("Error: Wrong address! (4 decimal digits)"), See(Plc("5")),
        NotShown("Wrong PLC number!"), Answer("", ""),  // typed at the prompt just seen
        Answer(kMemoryTypePrompt, ""),
        Answer(Address("12"), "0012"), Answer(kBitPrompt, ""), Answer(kConfirmPrompt, ""),
        See("Error: Wrong PLC number! (2 decimal digits)"),
        Answer(Plc("5"), "+"),  // "5" is a number of the base: the spin makes "06"
        Answer(Plc("06"), ""), Answer(kMemoryTypePrompt, ""), Answer(kAddressPromptDecimal, ""),
        Answer(kBitPrompt, ""), Answer(kConfirmPrompt, "")},
       "0 0680012"},
      {"the hexadecimal base takes lower case and spins up to FF", nullptr, 'H',
       {Answer(std::string(kHexPlc) + "01]: ", "fe"), Answer(kMemoryTypePrompt, ""), Answer(kHexAddress, ""),
        Answer(kBitPrompt, ""), Answer(kConfirmPrompt, ""), See("Error: missing value!"), Answer("[FE]: ", "+"),
        Answer("[FF]: ", "++"), Answer("[FF]: ", "1f"), Answer(kMemoryTypePrompt, "7"), Answer(kHexAddress, "00ff"),
        Answer(kBitPrompt, ""), Answer(kConfirmPrompt, "")},
       "1F700FF"},
      {"the long decimal base takes five address digits", nullptr, 'L',
       {Answer(kPlcPromptDecimal, "05"), Answer(kMemoryTypePrompt, "3"), Answer("Address (5 decimal digits) []: ", "1234"),
        Answer(kBitPrompt, "3"), Answer(kConfirmPrompt, ""), See("Error: Wrong address! (5 decimal digits)"),
        Answer(kPlcPromptDecimal, ""), Answer(kMemoryTypePrompt, ""),
        Answer("Address (5 decimal digits) [1234]: ", "12345"), Answer(Bit("3"), ""), Answer(kConfirmPrompt, "")},
       "053123453"},
      {"the base comes from the driver's initialisation file", "BUS=M,H\n", 0,
       {Answer(std::string(kHexPlc) + "01]: ", "3e"), Answer(kMemoryTypePrompt, "4"), Answer(kHexAddress, "beef"),
        Answer(kBitPrompt, "f"), Answer(kConfirmPrompt, "")},
       "0 3E4BEEFF"},
  };
  for (const Dialog& dialog : dialogs) {
    SCOPED_TRACE(dialog.what);
    std::remove("TOLDEX01.INT");
    if (dialog.initFile != nullptr) folder_.WriteFile("TOLDEX01.INT", dialog.initFile);
    const char base = dialog.base;
    TerminalChild child(base == 0 ? std::function<std::string()>(BrowseThroughVpiMain)
                                  : std::function<std::string()>([base] { return FormWithBase(base); }));
    ASSERT_TRUE(child.started());
    for (const Step& step : dialog.steps) {
      if (step.kind == Step::Kind::kNotShown) {
        EXPECT_EQ(child.screen().find(step.text), std::string::npos) << step.text;
        continue;
      }
      ASSERT_TRUE(child.WaitFor(step.text));
      if (step.kind == Step::Kind::kLine) child.Type(step.input);
      if (step.kind == Step::Kind::kKeys) child.Send(step.input);
    }
    EXPECT_EQ(child.Result(), dialog.result);
  }
}

TEST_F(TextForm, ASecondCallWhileOpenGets53AndTheNextCallShowsTheFormAgain) {
  int go[2];
  int done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  TerminalChild child([&go, &done] {
    std::string first;
    std::thread opener([&first] { first = BrowseThroughVpiMain(); });
    char signal = 0;
    const ssize_t got = read(go[0], &signal, 1);  // the parent saw the form
    std::string second = "no signal";
    if (got == 1) {
      testing::LogCapture log;  // a busy call reads no file, so it logs nothing
      second = BrowseThroughVpiMain();
      if (!log.Lines().empty()) second += " (read the file)";
    }
    const ssize_t told = write(done[1], "x", 1);  // the parent may close the form now
    opener.join();
    const std::string third = BrowseThroughVpiMain();
    return first + "|" + second + "|" + third + (told == 1 ? "" : " (not told)");
  });
  close(go[0]);
  close(done[1]);
  ASSERT_TRUE(child.WaitFor(kPlcPromptDecimal));
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  pollfd secondDone{done[0], POLLIN, 0};
  ASSERT_EQ(poll(&secondDone, 1, kResultLimitMs), 1) << "the second call did not return";
  close(done[0]);
  child.Type("12");
  ASSERT_TRUE(child.WaitFor(kMemoryTypePrompt));
  child.Type("6");
  ASSERT_TRUE(child.WaitFor(kAddressPromptDecimal));
  child.Type("0002");
  ASSERT_TRUE(child.WaitFor(kBitPrompt));
  child.Type("");
  ASSERT_TRUE(child.WaitFor(kConfirmPrompt));
  child.Type("");
  // The busy flag is released when the form has closed: the third call shows it.
  ASSERT_TRUE(child.WaitFor(std::string(kPlcPromptDecimal) + "01]: "));
  child.Type("");
  ASSERT_TRUE(child.WaitFor(kMemoryTypePrompt));
  child.Type("c");  // "c" is no memory type
  ASSERT_TRUE(child.WaitFor("Not in the list: c"));
  child.Send(std::string(1, kEndOfInput));
  EXPECT_EQ(child.Result(), "0 1260002|53 untouched|53 untouched");
}

TEST_F(TextForm, TerminalModeIsSetForTheFormAndRestoredAfterwards) {
  TerminalChild child([] {
    termios raw{};
    tcgetattr(STDIN_FILENO, &raw);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    const std::string result = BrowseThroughVpiMain();
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    const bool restored = (after.c_lflag & (ICANON | ECHO)) == 0;
    return result + (restored ? " restored" : " changed");
  });
  ASSERT_TRUE(child.WaitFor(kPlcPromptDecimal));
  child.Type("33");
  // Line mode with echo: the answer comes back as typed, and Enter ends it.
  ASSERT_TRUE(child.WaitFor("33"));
  ASSERT_TRUE(child.WaitFor(kMemoryTypePrompt));
  child.Type("5");
  ASSERT_TRUE(child.WaitFor(kAddressPromptDecimal));
  child.Type("0101");
  ASSERT_TRUE(child.WaitFor(kBitPrompt));
  child.Type("");
  ASSERT_TRUE(child.WaitFor(kConfirmPrompt));
  child.Type("");
  EXPECT_EQ(child.Result(), "0 3350101 restored");
}

TEST_F(TextForm, ABackgroundProcessGets53WithoutBeingStopped) {
  TerminalChild child([] {
    const pid_t background = fork();
    if (background == 0) {
      setpgid(0, 0);  // its own group, not the terminal's foreground group
      const std::string result = BrowseThroughVpiMain();
      _exit(result == "53 untouched" ? 0 : 1);
    }
    int status = 0;
    waitpid(background, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      kill(background, SIGKILL);
      waitpid(background, &status, 0);
      return std::string("stopped");
    }
    return std::string(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "53" : "shown");
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Result(), "53");
}

TEST(TextFormWithoutTerminal, Returns53AndWritesNothing) {
  testing::TempWorkDir folder;
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(results[0]);
    setsid();  // a new session has no controlling terminal
    const std::string result = BrowseThroughVpiMain();
    const ssize_t written = write(results[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(results[1]);
  std::string result;
  char chunk[64];
  pollfd wait{results[0], POLLIN, 0};
  while (poll(&wait, 1, kResultLimitMs) > 0) {
    const ssize_t got = read(results[0], chunk, sizeof chunk);
    if (got <= 0) break;
    result.append(chunk, static_cast<std::size_t>(got));
  }
  close(results[0]);
  int status = 0;
  if (result.empty()) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  EXPECT_EQ(result, "53 untouched");
}

}  // namespace
}  // namespace toldex

#else

TEST(TagFormatForm, DrivenOnThisPlatformElsewhere) {
  GTEST_SKIP() << "the text form is driven through a Linux pseudo-terminal";
}

#endif
