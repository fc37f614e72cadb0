// The "Tag Format" dialog of TOLDEXDR.DLL on Windows.
//
// The template is read from the DLL's resources and compared with the layout
// the dialog must have. The dialog itself is opened through the DLL's VpiMain
// on a thread of its own, as a host's tag editor would open it, and filled,
// checked and closed from the test's thread as a user would. Those cases need
// a display: they run when TOLDEX_GUI_TESTS is 1, which the script that runs
// this program in a virtual display sets. That script also takes the
// screenshots this program asks for (TOLDEX_SHOT_DIR).
#include <gtest/gtest.h>

#if defined(_WIN32)

#include <qirpro.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/host_records.h"
#include "support/driver_fixture.h"
#include "support/wait_for.h"

namespace toldex {
namespace {

// Loaded by bare name, so the loader's usual search order decides which copy of the DLL is used.
constexpr char kDriverFile[] = "TOLDEXDR.DLL";
// Resource id under which the DLL keeps the dialog template read below.
constexpr int kTemplateId = 101;
constexpr char kDialogTitle[] = "Tag Format";
// The window class Windows gives dialog boxes, message boxes included, so both the dialog and its
// refusal boxes are looked up by it.
constexpr char kDialogClass[] = "#32770";
// Control ids of the dialog; the template test checks these same ids against the resource.
constexpr int kIdMemoryType = 1006;
constexpr int kIdAddress = 1007;
constexpr int kIdBitNumber = 1022;
constexpr int kIdPlcSpin = 1036;
constexpr int kIdPlcNumber = 1037;
// Upper bound, twenty seconds, for every wait on the dialog's thread, its windows and the
// screenshot script.
constexpr uint32_t kPatienceMs = 20000;
// Written into the result buffer before each call; finding it afterwards shows that the driver did
// not write the buffer.
constexpr char kUntouched[] = "untouched";

using VpiMainFunction = int32_t(__stdcall*)(DriverRequest*);

// --- The template -------------------------------------------------------

struct TemplateControl {
  // Coordinates are in dialog units; the static labels have id -1 because the id is read as a full
  // DWORD and cast to a signed value.
  int id;
  std::string className;
  std::string text;
  int x, y, width, height;
  DWORD style;
  DWORD extendedStyle;
};

struct DialogTemplate {
  // fontPoints and fontName stay at 0 and empty when the style has neither DS_SETFONT nor
  // DS_SHELLFONT.
  DWORD style = 0;
  DWORD extendedStyle = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string caption;
  int fontPoints = 0;
  std::string fontName;
  std::vector<TemplateControl> controls;
};

// Reads an extended dialog template (DLGTEMPLATEEX and DLGITEMTEMPLATEEX).
class TemplateReader {
 public:
  // The bytes are not copied: data must stay valid, here the locked resource, for as long as Read
  // runs.
  TemplateReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // Fields are read in the order the extended template stores them. Any read past size_ sets ok_
  // to false and yields 0, so a short resource ends the control loop and Read returns false
  // instead of reading beyond the end.
  bool Read(DialogTemplate& dialog) {
    // The || stops at the first mismatch, so a classic template, which starts with its style, is
    // refused here.
    if (Word() != 1 || Word() != 0xFFFF) return false;  // version 1, extended signature
    Dword();                                           // help id
    dialog.extendedStyle = Dword();
    dialog.style = Dword();
    // Number of control records that follow; the loop reads at most this many.
    const int count = Word();
    dialog.x = Short();
    dialog.y = Short();
    dialog.width = Short();
    dialog.height = Short();
    NameOrOrdinal();  // menu
    NameOrOrdinal();  // window class
    dialog.caption = Text();
    // The font block exists only when one of these style bits is set; reading it otherwise would
    // shift every later field.
    if (dialog.style & (DS_SETFONT | DS_SHELLFONT)) {
      dialog.fontPoints = Word();
      Word();  // weight
      Byte();  // italic
      Byte();  // character set
      dialog.fontName = Text();
    }
    for (int i = 0; i < count && ok_; ++i) {
      // Each control record starts on a 4-byte boundary, so padding left after the previous text
      // is skipped.
      Align(4);
      TemplateControl control;
      Dword();  // help id
      control.extendedStyle = Dword();
      control.style = Dword();
      control.x = Short();
      control.y = Short();
      control.width = Short();
      control.height = Short();
      // The cast turns 0xFFFFFFFF into -1.
      control.id = static_cast<int32_t>(Dword());
      control.className = ClassName();
      // The title may also be an ordinal, which then comes back as "#n" like a class.
      control.text = NameOrOrdinal();
      // Creation data follows the title; its byte count is skipped whole, and a count running past
      // the end is caught by the final position check.
      const int extra = Word();
      position_ += static_cast<std::size_t>(extra);
      dialog.controls.push_back(control);
    }
    return ok_ && position_ <= size_;
  }

 private:
  unsigned Byte() {
    // Every read goes through here: at the end of the data it marks failure and returns 0 without
    // moving position_.
    if (position_ + 1 > size_) return Fail();
    return data_[position_++];
  }
  unsigned Word() {
    // Little-endian, low byte first. The low byte is read in its own statement because the order
    // of two reads inside one expression is unspecified.
    const unsigned low = Byte();
    return low | (Byte() << 8);
  }
  // Coordinates are signed 16-bit values, so 0xFFFF becomes -1.
  int Short() { return static_cast<int16_t>(Word()); }
  DWORD Dword() {
    // Low word first, read in its own statement for the same ordering reason as in Word.
    const DWORD low = Word();
    return low | (static_cast<DWORD>(Word()) << 16);
  }
  // Rounds up to a multiple: with to = 4, position 74 becomes 76 and 76 stays 76.
  void Align(std::size_t to) { position_ = (position_ + to - 1) / to * to; }
  std::string Text() {
    std::string text;
    // Reads UTF-16 units up to the terminating zero; each unit is cut to its low byte, so only
    // ASCII comes through as written. A failed read returns 0 and ends the loop too.
    for (unsigned c = Word(); c != 0 && ok_; c = Word()) text += static_cast<char>(c);
    return text;
  }
  std::string NameOrOrdinal() {
    // A leading 0xFFFF marks a number: 0xFFFF followed by 0x0082 comes back as "#130". Anything
    // else is read as text; the bounds test keeps the peek inside the data.
    if (position_ + 2 <= size_ && data_[position_] == 0xFF && data_[position_ + 1] == 0xFF) {
      Word();
      std::string ordinal = "#";
      ordinal += std::to_string(Word());
      return ordinal;
    }
    return Text();
  }
  // Predefined classes may be written as names or as their atoms.
  std::string ClassName() {
    // An atom maps through this table, e.g. #133 to COMBOBOX; a name given as text is upper-cased
    // so "Edit" and "EDIT" compare equal.
    std::string name = NameOrOrdinal();
    const char* const atoms[][2] = {{"#128", "BUTTON"},  {"#129", "EDIT"},
                                    {"#130", "STATIC"},  {"#131", "LISTBOX"},
                                    {"#132", "SCROLLBAR"}, {"#133", "COMBOBOX"}};
    for (const auto& atom : atoms) {
      if (name == atom[0]) return atom[1];
    }
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }
  unsigned Fail() {
    // Returns 0 so callers can hand it on where a value is expected.
    ok_ = false;
    return 0;
  }

  const unsigned char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// Loaded as a data file, the DLL's code does not run and only its resources are mapped, so this
// test needs no display and runs whatever TOLDEX_GUI_TESTS says.
TEST(TagFormatTemplate, IsTheDialogTheDriverShows) {
  const HMODULE driver = LoadLibraryExA(kDriverFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(driver, nullptr) << "error " << GetLastError();
  const HRSRC resource = FindResourceA(driver, MAKEINTRESOURCEA(kTemplateId), RT_DIALOG);
  ASSERT_NE(resource, nullptr) << "no dialog template " << kTemplateId;
  const HGLOBAL loaded = LoadResource(driver, resource);
  // The pointer stays valid until FreeLibrary at the end of the test.
  const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
  ASSERT_NE(data, nullptr);
  DialogTemplate dialog;
  ASSERT_TRUE(TemplateReader(data, SizeofResource(driver, resource)).Read(dialog))
      << "not an extended dialog template";

  EXPECT_EQ(dialog.caption, "Tag Format");
  EXPECT_EQ(dialog.width, 262);
  EXPECT_EQ(dialog.height, 111);
  // Every required bit must be set, and the next check requires the listed bits clear: a
  // fixed-size modal popup with a caption and no system menu.
  EXPECT_EQ(dialog.style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME),
            static_cast<DWORD>(WS_POPUP | WS_CAPTION | DS_MODALFRAME));
  EXPECT_EQ(dialog.style & (WS_CHILD | WS_SYSMENU | WS_THICKFRAME), 0u);
  EXPECT_EQ(dialog.fontName, "MS Sans Serif");
  EXPECT_EQ(dialog.fontPoints, 8);

  // Every control is a visible child, and the list is in template order, which is also the tab
  // order.
  constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;
  // By the numbers, the group box at 56,18, 36 wide and 18 high, surrounds the PLC edit at 57,22
  // and the spin at 80,23.
  const TemplateControl expected[] = {
      {1037, "EDIT", "", 57, 22, 23, 12, kShown | ES_UPPERCASE | ES_AUTOHSCROLL | WS_TABSTOP,
       WS_EX_STATICEDGE | WS_EX_CLIENTEDGE},
      {1006, "COMBOBOX", "", 56, 42, 157, 145,
       kShown | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 0},
      {1007, "EDIT", "", 56, 63, 27, 12, kShown | ES_UPPERCASE | WS_BORDER | WS_TABSTOP, 0},
      {1022, "LISTBOX", "", 56, 82, 35, 11,
       kShown | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_WANTKEYBOARDINPUT | WS_VSCROLL |
           WS_BORDER | WS_TABSTOP,
       0},
      {IDOK, "BUTTON", "OK", 214, 70, 40, 14, kShown | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
      {IDCANCEL, "BUTTON", "Cancel", 214, 87, 40, 14, kShown | BS_PUSHBUTTON | WS_TABSTOP, 0},
      {1036, "SCROLLBAR", "", 80, 23, 11, 12, kShown | SBS_VERT, 0},
      {-1, "STATIC", "PLC number:", 7, 21, 45, 8, kShown | SS_LEFT | WS_GROUP, 0},
      {-1, "STATIC", "Memory type:", 7, 42, 47, 10, kShown | SS_LEFT | WS_GROUP, 0},
      {-1, "STATIC", "Address:", 7, 62, 44, 8, kShown | SS_LEFT | WS_GROUP, 0},
      {-1, "STATIC", "Bit number:", 7, 82, 38, 10, kShown | SS_LEFT | WS_GROUP, 0},
      {-1, "BUTTON", "", 56, 18, 36, 18, kShown | BS_GROUPBOX, 0},
  };
  // Compared index by index, so a reordered template fails even with the same controls.
  ASSERT_EQ(dialog.controls.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const TemplateControl& want = expected[i];
    const TemplateControl& got = dialog.controls[i];
    // Names the control in each failure below, since several entries share a class or the id -1.
    SCOPED_TRACE("control " + std::to_string(i) + " (" + want.className + " " +
                 std::to_string(want.id) + ")");
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.className, want.className);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    // Styles are printed in hex so the differing bits are readable.
    EXPECT_EQ(got.style, want.style) << std::hex << got.style << " " << want.style;
    EXPECT_EQ(got.extendedStyle, want.extendedStyle);
  }
  FreeLibrary(driver);
}

// --- The dialog on a display -----------------------------------------------

bool GuiTestsWanted() {
  const char* wanted = std::getenv("TOLDEX_GUI_TESTS");
  // Only the exact value "1" turns the display tests on; unset, empty or any other value skips
  // them.
  return wanted != nullptr && std::strcmp(wanted, "1") == 0;
}

std::string TextOf(HWND window) {
  // Zero-filled so a failed send, e.g. to a null window, yields an empty string; longer texts are
  // cut to 255 characters.
  char text[256] = {};
  SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

// GetDlgItem gives nullptr for an unknown id, and TextOf then returns an empty string.
std::string ItemText(HWND dialog, int id) { return TextOf(GetDlgItem(dialog, id)); }

// Asks the script around this program for a screenshot of the given windows
// and waits until it was taken. Nothing happens outside that script.
void Screenshot(const std::string& name, std::initializer_list<HWND> windows) {
  const char* folder = std::getenv("TOLDEX_SHOT_DIR");
  // Outside the script the variable is unset or empty, and the function returns before touching
  // any window.
  if (folder == nullptr || folder[0] == '\0') return;
  // The picture covers the union of the windows' screen rectangles; null or vanished windows are
  // skipped, and with none left the area stays 0 by 0 at 0,0.
  RECT area{};
  bool first = true;
  for (HWND window : windows) {
    RECT rect;
    if (window == nullptr || !GetWindowRect(window, &rect)) continue;
    if (first) {
      area = rect;
      first = false;
    } else {
      UnionRect(&area, &area, &rect);
    }
  }
  // Forces a synchronous repaint of each window and its children so the picture shows what the
  // test has just set.
  for (HWND window : windows) {
    if (window != nullptr) RedrawWindow(window, nullptr, nullptr,
                                        RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  // Handshake by file names: the request is written in full and only then renamed to .ready, so
  // the script never sees a half-written file; the script answers by creating .taken.
  const std::filesystem::path base = std::filesystem::path(folder) / name;
  const std::filesystem::path request = base.string() + ".request";
  const std::filesystem::path ready = base.string() + ".ready";
  const std::filesystem::path taken = base.string() + ".taken";
  {
    std::ofstream out(request);
    // Width x height + left + top: a rectangle from 100,50 to 500,250 gives "400x200+100+50".
    out << (area.right - area.left) << "x" << (area.bottom - area.top) << "+" << area.left << "+"
        << area.top << "\n";
  }
  std::filesystem::rename(request, ready);
  // A missing .taken only fails this expectation; the test goes on.
  EXPECT_TRUE(testing::WaitFor([&] { return std::filesystem::exists(taken); }, kPatienceMs))
      << "no screenshot " << name;
}

// One call of BrowseAddress through the DLL, on a thread of its own that
// owns a host window, as a host's user-interface thread would.
struct MessageBoxSearch {
  // The owner a box must have to match, and the result, left nullptr when nothing matches.
  HWND dialog;
  HWND found;
};

// EnumWindows callback: the first visible dialog-class window owned by the dialog is taken as its
// message box, and returning FALSE stops the enumeration there.
BOOL CALLBACK MatchMessageBox(HWND window, LPARAM raw) {
  auto* search = reinterpret_cast<MessageBoxSearch*>(raw);
  // Sixteen bytes hold "#32770"; a longer class name is cut and then cannot match.
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  if (std::strcmp(className, kDialogClass) == 0 && IsWindowVisible(window) &&
      GetWindow(window, GW_OWNER) == search->dialog) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

class BrowseCall {
 public:
  // The worker thread starts last, once buffer_ holds the marker, because Run reads this object's
  // fields through the pointer.
  BrowseCall(VpiMainFunction vpiMain, int32_t driverNumber, bool withOwner)
      : vpiMain_(vpiMain), driverNumber_(driverNumber), withOwner_(withOwner) {
    std::strcpy(buffer_, kUntouched);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }

  ~BrowseCall() {
    if (thread_ == nullptr) return;
    // A finished thread needs only its handle closed. Otherwise, as after an assertion returned
    // early, each of up to 50 rounds waits 100 ms, about five seconds in all, answering any
    // message box of the dialog and posting Cancel to the dialog.
    if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) {
      // A failed case must not leave the dialog open: close what is open.
      for (int round = 0; round < 50 && WaitForSingleObject(thread_, 100) != WAIT_OBJECT_0;
           ++round) {
        CloseMessageBoxes();
        if (HWND dialog = FindWindowA(kDialogClass, kDialogTitle)) {
          PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
      }
    }
    CloseHandle(thread_);
  }

  // Polls up to kPatienceMs for a top-level window with the dialog's class and title that is
  // visible, and returns the handle found last, nullptr when there was none.
  HWND WaitForDialog() {
    HWND dialog = nullptr;
    testing::WaitFor(
        [&] {
          dialog = FindWindowA(kDialogClass, kDialogTitle);
          return dialog != nullptr && IsWindowVisible(dialog);
        },
        kPatienceMs);
    return dialog;
  }

  // The operation's status once the dialog has closed, -1 if it did not.
  int32_t Finish() {
    // The thread ends only after VpiMain has returned and status_ holds its result, so the load
    // after a completed wait sees that result.
    if (WaitForSingleObject(thread_, kPatienceMs) != WAIT_OBJECT_0) return -1;
    return status_.load();
  }

  // Meaningful after Finish: while the dialog is open the driver may write this buffer on the
  // worker thread.
  std::string buffer() const { return buffer_; }
  // Atomic because Run stores it on the worker thread; nullptr until the window exists, and always
  // when no owner was asked for.
  HWND owner() const { return owner_.load(); }

  // The message box the dialog shows, nullptr when none.
  static HWND FindMessageBox(HWND dialog) {
    MessageBoxSearch search{dialog, nullptr};
    // EnumWindows visits top-level windows, which include message boxes, since they are owned and
    // not child windows.
    EnumWindows(MatchMessageBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

 private:
  // Runs on the worker thread. The owner is created here so that this thread owns it, as a host's
  // interface thread would; it is never shown. The thread stays in VpiMain while the dialog is
  // open.
  static DWORD WINAPI Run(void* raw) {
    auto* self = static_cast<BrowseCall*>(raw);
    HWND owner = nullptr;
    if (self->withOwner_) {
      owner = CreateWindowExA(0, "STATIC", "TOLDEX test host", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                              100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
      self->owner_.store(owner);
    }
    DriverRequest request{};
    request.op = kOpBrowseAddress;
    request.driverNumber = self->driverNumber_;
    // The driver gets buffer_ itself to write the address into, and the owner, nullptr when
    // withOwner_ is false.
    BrowseParams params{self->buffer_, owner};
    request.params = &params;
    self->status_.store(self->vpiMain_(&request));
    // DestroyWindow works only on the thread that created the window, so the owner is destroyed
    // here and not in the destructor.
    if (owner != nullptr) DestroyWindow(owner);
    return 0;
  }

  static void CloseMessageBoxes() {
    if (HWND dialog = FindWindowA(kDialogClass, kDialogTitle)) {
      if (HWND box = FindMessageBox(dialog)) PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
  }

  VpiMainFunction vpiMain_;
  int32_t driverNumber_;
  bool withOwner_;
  // Receives the composed address; the longest result the tests expect has 9 characters.
  char buffer_[16];
  // -1 until VpiMain returns; written on the worker thread and read on the test thread.
  std::atomic<int32_t> status_{-1};
  std::atomic<HWND> owner_{nullptr};
  HANDLE thread_ = nullptr;
};

// EnumChildWindows callback appending each child's text and a newline; TRUE keeps the enumeration
// going.
BOOL CALLBACK CollectText(HWND child, LPARAM raw) {
  *reinterpret_cast<std::string*>(raw) += TextOf(child) + "\n";
  return TRUE;
}

// The texts of a window's controls, one a line.
std::string ChildTexts(HWND window) {
  std::string texts;
  // EnumChildWindows also visits the children of children.
  EnumChildWindows(window, CollectText, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

class TagFormatDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped before anything is loaded, so TearDown finds driver_ null and frees nothing.
    if (!GuiTestsWanted()) GTEST_SKIP() << "needs a display (TOLDEX_GUI_TESTS=1)";
    // The host library starts from its reset state at version 820, from which the dialog takes the
    // host window as owner, as the ownership test checks.
    QirCtlReset();
    QirCtlSetVersion(820);
    // Loaded for real this time, so its code runs; the dialog is opened only through the exported
    // VpiMain.
    driver_ = LoadLibraryA(kDriverFile);
    ASSERT_NE(driver_, nullptr) << "error " << GetLastError();
    // GetProcAddress returns a generic function pointer; going through void* converts it to the
    // VpiMain signature.
    vpiMain_ = reinterpret_cast<VpiMainFunction>(
        reinterpret_cast<void*>(GetProcAddress(driver_, "VpiMain")));
    ASSERT_NE(vpiMain_, nullptr);
  }
  void TearDown() override {
    // Undoes what a test may have set, so an injected QirMkClient failure or another version does
    // not reach the next test.
    QirCtlSetFailure("QirMkClient", 0);
    QirCtlSetVersion(820);
    if (driver_ != nullptr) FreeLibrary(driver_);
  }

  void Spin(HWND dialog, int code) {
    // Sends WM_VSCROLL as the spin scroll bar would, with its handle in lParam; the same message
    // with lParam 0 is ignored, as the OK test shows.
    SendMessageA(dialog, WM_VSCROLL, MAKEWPARAM(code, 0),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, kIdPlcSpin)));
  }
  void Type(HWND dialog, int id, const char* keys) {
    const HWND control = GetDlgItem(dialog, id);
    // Clears the field, then sends one WM_CHAR per key, so the control's own rules apply as to
    // typing: ES_UPPERCASE turns "fe" into "FE". lParam 1 is a repeat count of one.
    SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    for (const char* key = keys; *key != '\0'; ++key) {
      SendMessageA(control, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(*key)), 1);
    }
  }
  void ChooseMemoryType(HWND dialog, char code) {
    const HWND list = GetDlgItem(dialog, kIdMemoryType);
    // Picks the first item whose text starts with the code, so '4' selects "4: Holding Registers
    // ...". CB_SETCURSEL sends no CBN_SELCHANGE, so the dialog sees the choice when it reads the
    // selection. An unknown code fails the test and leaves the selection as it was.
    const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      char text[64] = {};
      SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      if (text[0] == code) {
        SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        return;
      }
    }
    ADD_FAILURE() << "no memory type " << code;
  }
  // Scrolls the one-row bit list to the item.
  void ChooseBit(HWND dialog, int item) {
    // Item 0 is "None" and item n is hex digit n-1, so 11 is "A" and 4 is "3".
    SendDlgItemMessageA(dialog, kIdBitNumber, LB_SETTOPINDEX, static_cast<WPARAM>(item), 0);
  }
  // Presses OK and returns the message box it brings up (nullptr when none).
  HWND PressOkExpectingRefusal(HWND dialog) {
    // Posted, not sent: OK brings up a modal box on the dialog's thread, and a sent message would
    // not return until that box was closed, which is this thread's job.
    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    HWND box = nullptr;
    testing::WaitFor([&] { return (box = BrowseCall::FindMessageBox(dialog)) != nullptr; },
                     kPatienceMs);
    return box;
  }
  void CloseMessageBox(HWND box) {
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    // Waits until the box is destroyed, so the dialog is back in its own loop before the next
    // step.
    EXPECT_TRUE(testing::WaitFor([&] { return !IsWindow(box); }, kPatienceMs));
  }

  HMODULE driver_ = nullptr;
  VpiMainFunction vpiMain_ = nullptr;
};

TEST_F(TagFormatDialog, StartsWithPlcOneAndTheListsFilled) {
  BrowseCall call(vpiMain_, 1, true);
  const HWND dialog = call.WaitForDialog();
  ASSERT_NE(dialog, nullptr);
  // The owner is the host window the worker thread made.
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), call.owner());
  EXPECT_EQ(ItemText(dialog, kIdPlcNumber), "01");
  GUITHREADINFO input{};
  input.cbSize = sizeof input;
  // Focus is kept per thread, so it is read from the dialog's thread with GetGUIThreadInfo.
  ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &input));
  EXPECT_EQ(input.hwndFocus, GetDlgItem(dialog, kIdPlcNumber)) << "the first tab stop has the focus";
  EXPECT_EQ(ItemText(dialog, kIdAddress), "");
  const HWND memoryTypes = GetDlgItem(dialog, kIdMemoryType);
  // Eight memory types, and none chosen at the start.
  ASSERT_EQ(SendMessageA(memoryTypes, CB_GETCOUNT, 0, 0), 8);
  EXPECT_EQ(SendMessageA(memoryTypes, CB_GETCURSEL, 0, 0), CB_ERR);
  const char* const expectedTypes[] = {
      "0: Coils (only for Modicon PLC's)",
      "1: Inputs (only for Modicon PLC's)",
      "3: Input Registers (only for Modicon PLC's)",
      "4: Holding Registers (only for Modicon PLC's)",
      "5: Input Registers (32 bits floating point)",
      "6: Input Registers (32 bits unsigned long)",
      "7: Holding Registers (32 bits floating point)",
      "8: Holding Registers (32 bits unsigned long)",
  };
  for (int i = 0; i < 8; ++i) {
    char text[64] = {};
    SendMessageA(memoryTypes, CB_GETLBTEXT, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, expectedTypes[i]);
  }
  const HWND bits = GetDlgItem(dialog, kIdBitNumber);
  // Seventeen entries, "None" and then the 16 hex digits, with "None" at the top.
  ASSERT_EQ(SendMessageA(bits, LB_GETCOUNT, 0, 0), 17);
  EXPECT_EQ(SendMessageA(bits, LB_GETTOPINDEX, 0, 0), 0);
  const char* const expectedBits = "0123456789ABCDEF";
  for (int i = 0; i < 17; ++i) {
    char text[16] = {};
    SendMessageA(bits, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::string(text), i == 0 ? std::string("None") : std::string(1, expectedBits[i - 1]));
  }
  // A scroll bar made with an empty range ignores its arrows on Windows: the
  // spin needs a range, and a thumb that leaves both arrows room.
  int low = 0;
  int high = 0;
  ASSERT_TRUE(GetScrollRange(GetDlgItem(dialog, kIdPlcSpin), SB_CTL, &low, &high));
  EXPECT_LT(low, high);
  const int position = GetScrollPos(GetDlgItem(dialog, kIdPlcSpin), SB_CTL);
  EXPECT_GT(position, low);
  EXPECT_LT(position, high);
  // Cancel reports that no address was chosen.
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(call.Finish(), kStatusNoAddress);
}

TEST_F(TagFormatDialog, OkWritesTheComposedAddress) {
  BrowseCall call(vpiMain_, 1, true);
  const HWND dialog = call.WaitForDialog();
  ASSERT_NE(dialog, nullptr);
  // SB_LINEUP counts up: four steps from "01" give "05".
  for (int i = 0; i < 4; ++i) Spin(dialog, SB_LINEUP);
  EXPECT_EQ(ItemText(dialog, kIdPlcNumber), "05");
  // Down to 04; the page step and the WM_VSCROLL without the spin's handle then leave it there.
  Spin(dialog, SB_LINEDOWN);
  Spin(dialog, SB_PAGEUP);  // only the arrows step
  SendMessageA(dialog, WM_VSCROLL, MAKEWPARAM(SB_LINEUP, 0), 0);  // not from the spin arrows
  EXPECT_EQ(ItemText(dialog, kIdPlcNumber), "04");
  // Back to 05, so the buffer reads "05" + "4" + "0100" + "A".
  Spin(dialog, SB_LINEUP);
  ChooseMemoryType(dialog, '4');
  Type(dialog, kIdAddress, "0100");
  ChooseBit(dialog, 11);  // "A"
  EXPECT_EQ(SendDlgItemMessageA(dialog, kIdBitNumber, LB_GETTOPINDEX, 0, 0), 11);
  // Taken with every field filled, before OK closes the dialog.
  Screenshot("tag-format-dialog", {dialog});
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(call.Finish(), kStatusOk);
  EXPECT_EQ(call.buffer(), "0540100A");
  // The dialog window is gone once the call has returned.
  EXPECT_EQ(FindWindowA(kDialogClass, kDialogTitle), nullptr);
}

TEST_F(TagFormatDialog, CancelAndEscapeLeaveTheBufferAlone) {
  {
    BrowseCall call(vpiMain_, 1, true);
    const HWND dialog = call.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // Fields are filled first, so a buffer still holding the marker shows Cancel discards them.
    ChooseMemoryType(dialog, '3');
    Type(dialog, kIdAddress, "0001");
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(call.Finish(), kStatusNoAddress);
    EXPECT_EQ(call.buffer(), kUntouched);
  }
  {
    BrowseCall call(vpiMain_, 1, true);
    const HWND dialog = call.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // Escape pressed in the PLC field must act as Cancel.
    PostMessageA(GetDlgItem(dialog, kIdPlcNumber), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(call.Finish(), kStatusNoAddress);
    EXPECT_EQ(call.buffer(), kUntouched);
  }
}

TEST_F(TagFormatDialog, RefusalsShowTheirMessageAndKeepTheDialogOpen) {
  BrowseCall call(vpiMain_, 1, true);
  const HWND dialog = call.WaitForDialog();
  ASSERT_NE(dialog, nullptr);
  // One dialog serves every step: each OK is refused, the box is closed, and the dialog must still
  // be visible. A memory type chosen in a step stays chosen in the next.
  struct Step {
    char memoryType;  // 0: none chosen
    const char* plc;
    const char* address;
    const char* message;
    const char* screenshot;
  };
  const Step steps[] = {
      {0, "5", "12", "missing value!", nullptr},
      // Both are wrong: only the address is reported.
      {'8', "5", "12", "Wrong address! (4 decimal digits)", "tag-format-refusal"},
      {'8', "5", "0012", "Wrong PLC number! (2 decimal digits)", nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.message);
    // memoryType 0 leaves the combo box alone, so nothing is chosen in the first step.
    if (step.memoryType != 0) ChooseMemoryType(dialog, step.memoryType);
    Type(dialog, kIdPlcNumber, step.plc);
    Type(dialog, kIdAddress, step.address);
    const HWND box = PressOkExpectingRefusal(dialog);
    ASSERT_NE(box, nullptr);
    // The box's own text is its caption; the message sits in a child window.
    EXPECT_EQ(TextOf(box), "Error");
    const std::string texts = ChildTexts(box);
    EXPECT_NE(texts.find(step.message), std::string::npos) << texts;
    // A wrong-address message must not also name the PLC number: only the PLC step may contain
    // that text.
    if (step.message[0] == 'W' && texts.find("Wrong PLC number!") != std::string::npos) {
      EXPECT_STREQ(step.message, "Wrong PLC number! (2 decimal digits)") << texts;
    }
    if (step.screenshot != nullptr) {
      // Wine centres the box on the screen; beside the dialog both fit one picture.
      RECT dialogRect;
      GetWindowRect(dialog, &dialogRect);
      // Puts the box 8 pixels right of the dialog, keeping its size and z-order and without
      // activating it.
      SetWindowPos(box, nullptr, dialogRect.right + 8, dialogRect.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Screenshot(step.screenshot, {dialog, box});
    }
    CloseMessageBox(box);
    EXPECT_TRUE(IsWindowVisible(dialog));
  }
  // With a two-digit PLC number OK is taken: "05" + "8" + "0012", and no bit, since the bit list
  // still shows "None".
  Type(dialog, kIdPlcNumber, "05");
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(call.Finish(), kStatusOk);
  EXPECT_EQ(call.buffer(), "0580012");
}

TEST_F(TagFormatDialog, HexadecimalBaseFromTheFileCapitalsAndSpinToFF) {
  testing::TempWorkDir folder;
  // The file name carries the driver number, 07 for driver 7, and "H" in its BUS line gives
  // hexadecimal PLC numbers.
  folder.WriteFile("TOLDEX07.INT", "BUS=M,H\n");
  BrowseCall call(vpiMain_, 7, true);
  const HWND dialog = call.WaitForDialog();
  ASSERT_NE(dialog, nullptr);
  Type(dialog, kIdPlcNumber, "fe");
  EXPECT_EQ(ItemText(dialog, kIdPlcNumber), "FE");
  // FE steps up to FF, and a further step stays at FF.
  Spin(dialog, SB_LINEUP);
  EXPECT_EQ(ItemText(dialog, kIdPlcNumber), "FF");
  Spin(dialog, SB_LINEUP);
  EXPECT_EQ(ItemText(dialog, kIdPlcNumber), "FF");
  Type(dialog, kIdPlcNumber, "1f");
  ChooseMemoryType(dialog, '7');
  Type(dialog, kIdAddress, "00ff");
  EXPECT_EQ(ItemText(dialog, kIdAddress), "00FF");
  // Enter presses the default button, OK.
  PostMessageA(GetDlgItem(dialog, kIdAddress), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(call.Finish(), kStatusOk);
  // "1F" + "7" + "00FF", with no bit chosen.
  EXPECT_EQ(call.buffer(), "1F700FF");
}

TEST_F(TagFormatDialog, LongDecimalBaseTakesFiveDigits) {
  testing::TempWorkDir folder;
  // BUS=M,L, for driver 8, gives five-digit decimal addresses.
  folder.WriteFile("TOLDEX08.INT", "BUS=M,L\n");
  BrowseCall call(vpiMain_, 8, true);
  const HWND dialog = call.WaitForDialog();
  ASSERT_NE(dialog, nullptr);
  Type(dialog, kIdPlcNumber, "05");
  ChooseMemoryType(dialog, '3');
  // Set, not typed: the field is 27 units wide with no horizontal scroll, and
  // Wine draws "MS Sans Serif" with a wider substitute, in which a fifth
  // typed digit no longer fits and is refused.
  SetDlgItemTextA(dialog, kIdAddress, "12345");
  EXPECT_EQ(ItemText(dialog, kIdAddress), "12345");
  ChooseBit(dialog, 4);  // "3"
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(call.Finish(), kStatusOk);
  // "05" + "3" + "12345" + "3".
  EXPECT_EQ(call.buffer(), "053123453");
}

TEST_F(TagFormatDialog, OwnedByTheHostWindowOnlyFromARecentHostLibrary) {
  struct Case {
    uint16_t version;
    const char* failure;
    bool owned;
  };
  // Version 820 gives the dialog the host window as owner; 819 does not, and neither does 900 when
  // QirMkClient fails. Each case must end with no host client left.
  const Case cases[] = {{820, nullptr, true}, {819, nullptr, false}, {900, "QirMkClient", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    QirCtlSetVersion(c.version);
    // Only whether failure is set matters; 0 clears the injection.
    QirCtlSetFailure("QirMkClient", c.failure != nullptr ? 5 : 0);
    BrowseCall call(vpiMain_, 1, true);
    const HWND dialog = call.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // The host window exists in every case, so an unowned dialog comes from the driver, not from a
    // missing owner.
    ASSERT_NE(call.owner(), nullptr);
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), c.owned ? call.owner() : nullptr);
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(call.Finish(), kStatusNoAddress);
    EXPECT_EQ(QirCtlClientCount(), 0);
  }
}

TEST_F(TagFormatDialog, ASecondCallWhileOpenGets53AndTheNextShowsItAgain) {
  {
    // No owner here, so the test thread can call VpiMain itself while this dialog is open.
    BrowseCall first(vpiMain_, 1, false);
    const HWND dialog = first.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    char buffer[16] = "untouched";
    BrowseParams params{buffer, nullptr};
    DriverRequest request{};
    request.op = kOpBrowseAddress;
    request.driverNumber = 1;
    request.params = &params;
    // The second call, made on the test thread, returns at once with no address instead of opening
    // a second dialog.
    EXPECT_EQ(vpiMain_(&request), kStatusNoAddress);
    EXPECT_STREQ(buffer, kUntouched);
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(first.Finish(), kStatusNoAddress);
  }
  // Once the first dialog has closed, a new call opens the dialog again.
  BrowseCall next(vpiMain_, 1, false);
  const HWND dialog = next.WaitForDialog();
  ASSERT_NE(dialog, nullptr);
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(next.Finish(), kStatusNoAddress);
}

}  // namespace
}  // namespace toldex

#else

TEST(TagFormatDialog, DrivenOnWindowsOnly) {
  // Off Windows the file reduces to this one skipped case.
  GTEST_SKIP() << "the dialog window is a Windows resource";
}

#endif
