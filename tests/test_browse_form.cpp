// The decisions of the "Tag Format" form: spin arrows, checks and their
// messages, the composed address, the choices offered, the owner window and
// the host library version.
#include <gtest/gtest.h>
#include <qirpro.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "addressing/browse_address.h"
#include "addressing/browse_form.h"
#include "support/driver_fixture.h"
#include "support/log_capture.h"

namespace toldex {
namespace {

using platform::SpinDirection;
using platform::TagFormFields;

constexpr auto kUp = SpinDirection::kUp;
constexpr auto kDown = SpinDirection::kDown;

// Filling the buffer with '#' first means the returned text comes only from what SpinPlcNumber
// wrote, not from earlier stack contents.
std::string Spin(char base, const char* text, SpinDirection direction) {
  char next[platform::kFormSpinTextSize];
  std::memset(next, '#', sizeof next);
  browse::SpinPlcNumber(base, text, direction, next);
  return next;
}

// The range is 01 to 99 for 'D' and 'L' and 01 to FF for 'H', clamped at both ends. A one-digit
// number of the base still steps and is padded: 'D' "5" up gives "06", and 'H' "F" up gives "10".
// Lower-case hex is read and written back in upper case: "1f" down gives "1E".
TEST(TagFormSpin, StepsWithinTheRangeOfTheBaseAndStartsAtOneFromAnyOtherText) {
  struct Case {
    char base;
    const char* text;
    SpinDirection direction;
    const char* expected;
  };
  // Each row holds the base, the text in the field, the arrow pressed and the text expected
  // afterwards.
  const Case cases[] = {
      {'D', "01", kUp, "02"},   {'D', "01", kDown, "01"}, {'D', "99", kUp, "99"},
      {'D', "98", kUp, "99"},   {'D', "10", kDown, "09"}, {'D', "09", kUp, "10"},
      {'L', "99", kUp, "99"},   {'L', "42", kDown, "41"}, {'H', "FE", kUp, "FF"},
      {'H', "FF", kUp, "FF"},   {'H', "09", kUp, "0A"},   {'H', "10", kDown, "0F"},
      {'H', "99", kUp, "9A"},   {'H', "01", kDown, "01"}, {'H', "1f", kDown, "1E"},
      {'H', "0a", kUp, "0B"},   {'D', "5", kUp, "06"},    {'H', "F", kUp, "10"},
      // Zero is below the range: a step of either way lands on the lowest number.
      {'D', "00", kDown, "01"}, {'D', "00", kUp, "01"},   {'H', "00", kDown, "01"},
      // Only the first two characters count.
      {'D', "123", kUp, "13"},  {'D', "05x", kDown, "04"},
      // Text that is no number of the base starts at one, then steps.
      {'D', "0A", kUp, "02"},   {'L', "0A", kUp, "02"},   {'D', "", kUp, "02"},
      {'D', "", kDown, "01"},   {'H', "", kUp, "02"},     {'H', "G1", kUp, "02"},
      {'D', " 5", kUp, "02"},   {'D', "-1", kUp, "02"},   {'D', "+9", kUp, "02"},
      {'H', "0x", kUp, "02"},   {'D', "AB", kDown, "01"}, {'D', "1F", kUp, "02"},
  };
  // The streamed message names the base, text and direction, so a failing row identifies itself
  // among the many.
  for (const Case& c : cases) {
    EXPECT_EQ(Spin(c.base, c.text, c.direction), c.expected)
        << "base " << c.base << " text '" << c.text << "' "
        << (c.direction == kUp ? "up" : "down");
  }
}

// A check's answer: nullptr where the text is accepted, else the message.
void ExpectMessage(const char* got, const char* expected, const std::string& where) {
  // The message is only streamed when the check fails, that is when got is non-null, so it shows
  // the unexpected rejection text.
  if (expected == nullptr) {
    EXPECT_EQ(got, nullptr) << where << ": " << got;
  } else {
    // ASSERT_NE ends the call before EXPECT_STREQ would compare the expected text against a null
    // pointer.
    ASSERT_NE(got, nullptr) << where;
    EXPECT_STREQ(got, expected) << where;
  }
}

// Labels a row for failure output. For example, base 'H' with text "0FF" gives "base H '0FF'".
std::string BaseAndText(char base, const char* text) {
  return std::string("base ") + base + " '" + text + "'";
}

// The check counts digits and checks their kind, not their value, so "0000" is accepted. A leading
// or trailing space, a sign or a "0x" prefix is rejected. 'H' accepts either letter case.
TEST(TagFormCheck, AddressNeedsExactlyTheDigitsOfTheBase) {
  constexpr const char* kDecimal = "Wrong address! (4 decimal digits)";
  constexpr const char* kHexadecimal = "Wrong address! (4 hexadecimal digits)";
  // Base 'L' is the only one that needs five digits.
  constexpr const char* kLong = "Wrong address! (5 decimal digits)";
  struct Case {
    char base;
    const char* text;
    const char* expected;  // nullptr: accepted
  };
  const Case cases[] = {
      {'D', "0100", nullptr},   {'D', "0000", nullptr},  {'D', "9999", nullptr},
      {'D', "12", kDecimal},    {'D', "123", kDecimal},  {'D', "12345", kDecimal},
      {'D', "01A0", kDecimal},  {'D', " 100", kDecimal}, {'D', "0100 ", kDecimal},
      {'D', "", kDecimal},      {'D', "-100", kDecimal}, {'H', "00FF", nullptr},
      {'H', "00ff", nullptr},   {'H', "AbCd", nullptr},  {'H', "0000", nullptr},
      {'H', "00FG", kHexadecimal}, {'H', "0FF", kHexadecimal}, {'H', "000FF", kHexadecimal},
      {'H', "0x1F", kHexadecimal}, {'L', "12345", nullptr}, {'L', "00000", nullptr},
      {'L', "1234", kLong},     {'L', "123456", kLong},  {'L', "1234A", kLong},
  };
  for (const Case& c : cases) {
    ExpectMessage(browse::CheckAddress(c.base, c.text), c.expected, BaseAndText(c.base, c.text));
  }
}

// Unlike the spin, the check accepts "00" because it tests the form of the text only. 'L' uses the
// decimal rule, so "0A" gets the decimal message.
TEST(TagFormCheck, PlcNumberNeedsExactlyTwoDigitsOfTheBaseAndNoRange) {
  constexpr const char* kDecimal = "Wrong PLC number! (2 decimal digits)";
  constexpr const char* kHexadecimal = "Wrong PLC number! (2 hexadecimal digits)";
  struct Case {
    char base;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {'D', "05", nullptr},  {'D', "00", nullptr},       {'D', "99", nullptr},
      {'L', "64", nullptr},  {'D', "5", kDecimal},        {'D', "005", kDecimal},
      {'D', "1F", kDecimal}, {'L', "0A", kDecimal},       {'D', "", kDecimal},
      {'D', " 5", kDecimal}, {'H', "1F", nullptr},        {'H', "1f", nullptr},
      {'H', "FF", nullptr},  {'H', "00", nullptr},        {'H', "1G", kHexadecimal},
      {'H', "F", kHexadecimal}, {'H', "0FF", kHexadecimal},
  };
  for (const Case& c : cases) {
    ExpectMessage(browse::CheckPlcNumber(c.base, c.text), c.expected, BaseAndText(c.base, c.text));
  }
}

// The struct is zeroed and then each text is copied with snprintf. A text longer than its field is
// cut short and still ends in a null.
TagFormFields Fields(const char* plc, const char* memoryType, const char* address,
                     const char* bit) {
  TagFormFields fields;
  std::memset(&fields, 0, sizeof fields);
  std::snprintf(fields.plcText, sizeof fields.plcText, "%s", plc);
  std::snprintf(fields.memoryTypeText, sizeof fields.memoryTypeText, "%s", memoryType);
  std::snprintf(fields.addressText, sizeof fields.addressText, "%s", address);
  std::snprintf(fields.bitText, sizeof fields.bitText, "%s", bit);
  return fields;
}

// Any empty field among the four gives "missing value!" first. After that the address is checked,
// then the PLC number. For example, "5", "4:", "12", "A" has both a wrong PLC number and a wrong
// address but reports only the address. Every row uses base 'D'.
TEST(TagFormCheck, MissingFieldsThenAddressThenPlcNumber) {
  struct Case {
    const char* plc;
    const char* memoryType;
    const char* address;
    const char* bit;
    const char* expected;
  };
  const Case cases[] = {
      {"05", "4:", "0100", "None", nullptr},
      {"05", "", "0100", "None", "missing value!"},
      {"", "4:", "0100", "None", "missing value!"},
      {"05", "4:", "", "None", "missing value!"},
      {"05", "4:", "0100", "", "missing value!"},
      // A missing field is reported before any wrong one.
      {"5", "", "12", "None", "missing value!"},
      {"5", "4:", "0100", "None", "Wrong PLC number! (2 decimal digits)"},
      {"05", "4:", "12", "None", "Wrong address! (4 decimal digits)"},
      {"5", "4:", "12", "A", "Wrong address! (4 decimal digits)"},
  };
  for (const Case& c : cases) {
    const std::string where = std::string("plc '") + c.plc + "' type '" + c.memoryType +
                              "' address '" + c.address + "' bit '" + c.bit + "'";
    ExpectMessage(browse::CheckFields('D', Fields(c.plc, c.memoryType, c.address, c.bit)),
                  c.expected, where);
  }
}

// The address is the PLC text, then the memory type up to its ':', then the address digits, then
// the bit unless it is "None". For example, "05" + "4" + "0100" + "A" gives "0540100A", and the
// returned length is 8.
TEST(TagFormCompose, BuildsTheAddressOfTheBase) {
  struct Case {
    char base;
    const char* plc;
    const char* memoryType;
    const char* address;
    const char* bit;
    const char* expected;
  };
  const Case cases[] = {
      {'D', "05", "4:", "0100", "None", "0540100"},
      {'D', "05", "4:", "0100", "A", "0540100A"},
      {'D', "05", "4:", "0100", "0", "05401000"},
      {'L', "05", "3:", "12345", "3", "053123453"},
      {'L', "05", "3:", "12345", "None", "05312345"},
      {'H', "1F", "7:", "00FF", "None", "1F700FF"},
      {'H', "1F", "8:", "ABCD", "F", "1F8ABCDF"},
      {'D', "64", "0:", "9999", "None", "6409999"},
  };
  for (const Case& c : cases) {
    // The buffer must hold the longest expected result, "053123453" (9 characters), plus its null.
    // The '#' fill makes a missing terminator show as a mismatch.
    char address[browse::kComposedAddressSize];
    std::memset(address, '#', sizeof address);
    const std::size_t length =
        browse::ComposeAddress(c.base, Fields(c.plc, c.memoryType, c.address, c.bit), address);
    EXPECT_STREQ(address, c.expected) << "base " << c.base;
    EXPECT_EQ(length, std::strlen(c.expected));
  }
}

// Apart from the hints, the rules are the same for all three bases. There are eight memory types
// with no "2:", and the bit list is "None" followed by the sixteen hex digits.
TEST(TagFormChoices, EightMemoryTypesInSortedOrderAndSeventeenBits) {
  const char* const memoryTypes[] = {
      "0: Coils (only for Modicon PLC's)",
      "1: Inputs (only for Modicon PLC's)",
      "3: Input Registers (only for Modicon PLC's)",
      "4: Holding Registers (only for Modicon PLC's)",
      "5: Input Registers (32 bits floating point)",
      "6: Input Registers (32 bits unsigned long)",
      "7: Holding Registers (32 bits floating point)",
      "8: Holding Registers (32 bits unsigned long)",
  };
  for (const char base : {'D', 'H', 'L'}) {
    // TagFormatRules takes the base by value, so each iteration checks a freshly built set of
    // rules.
    const platform::TagFormRules rules = browse::TagFormatRules(base);
    EXPECT_EQ(rules.addressBase, base);
    ASSERT_EQ(rules.memoryTypeChoiceCount, 8);
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(rules.memoryTypeChoices[i], memoryTypes[i]);
    // The dialog's list sorts its items: the order must survive that.
    EXPECT_TRUE(std::is_sorted(rules.memoryTypeChoices, rules.memoryTypeChoices + 8,
                               [](const char* a, const char* b) { return std::strcmp(a, b) < 0; }));
    ASSERT_EQ(rules.bitChoiceCount, 17);
    EXPECT_STREQ(rules.bitChoices[0], "None");
    const char* const digits = "0123456789ABCDEF";
    // Bit item i holds digits[i - 1], so item 1 is "0" and item 11 is "A".
    for (int i = 1; i < 17; ++i) {
      EXPECT_EQ(rules.bitChoices[i], std::string(1, digits[i - 1])) << "bit item " << i;
    }
    EXPECT_STREQ(rules.initialPlcText, "01");
    EXPECT_STREQ(rules.errorCaption, "Error");
    // The rules carry pointers to the browse functions, so the form spins and checks through
    // exactly these functions.
    EXPECT_EQ(rules.spinPlcNumber, &browse::SpinPlcNumber);
    EXPECT_EQ(rules.checkFields, &browse::CheckFields);
  }
  // The PLC number hint follows the digit kind, not the length. 'L' keeps a decimal hint like 'D',
  // while 'H' gets a hexadecimal one.
  EXPECT_STREQ(browse::TagFormatRules('D').addressHint, "4 decimal digits");
  EXPECT_STREQ(browse::TagFormatRules('H').addressHint, "4 hexadecimal digits");
  EXPECT_STREQ(browse::TagFormatRules('L').addressHint, "5 decimal digits");
  EXPECT_STREQ(browse::TagFormatRules('L').plcNumberHint, "2 decimal digits");
  EXPECT_STREQ(browse::TagFormatRules('H').plcNumberHint, "2 hexadecimal digits");
}

// 820 is the threshold. Versions 0 and 819 give no owner, while 820 and 0xFFFF give the host
// pointer back unchanged.
TEST(TagFormOwner, OnlyARecentHostLibraryGivesTheHostWindow) {
  // window only supplies a distinct address to pass through; its value is never read.
  int window = 0;
  void* host = &window;
  EXPECT_EQ(browse::OwnerWindowFor(0, host), nullptr);
  EXPECT_EQ(browse::OwnerWindowFor(819, host), nullptr);
  EXPECT_EQ(browse::OwnerWindowFor(820, host), host);
  EXPECT_EQ(browse::OwnerWindowFor(0xFFFF, host), host);
}

// SetUp starts each test from reset stub state. TearDown clears the injected QirMkClient failure,
// restores version 820 and resets again, so later tests see the defaults.
class HostVersion : public ::testing::Test {
 protected:
  void SetUp() override { QirCtlReset(); }
  void TearDown() override {
    QirCtlSetFailure("QirMkClient", 0);
    QirCtlSetVersion(820);
    QirCtlReset();
  }
};

// Each query registers a client and removes it again, so the count returns to zero after every
// version asked for.
TEST_F(HostVersion, AskedUnderAClientThatIsRemovedAgain) {
  for (const uint16_t version : {uint16_t{820}, uint16_t{700}, uint16_t{1234}}) {
    QirCtlSetVersion(version);
    EXPECT_EQ(HostLibraryVersion(), version);
    EXPECT_EQ(QirCtlClientCount(), 0);
  }
}

// With QirMkClient made to fail, the version reads as 0 even though 900 is set, and no client is
// left behind.
TEST_F(HostVersion, IsZeroWhenTheClientCannotBeRegistered) {
  QirCtlSetVersion(900);
  QirCtlSetFailure("QirMkClient", 3);
  EXPECT_EQ(HostLibraryVersion(), 0);
  EXPECT_EQ(QirCtlClientCount(), 0);
}

// TempWorkDir gives an empty working folder, so no initialisation file exists and the base falls
// back to 'D'.
TEST(BrowseAddressBase, DecimalWithoutAFile) {
  testing::TempWorkDir folder;
  testing::LogCapture log;
  EXPECT_EQ(BrowseAddressBase(1), 'D');
  EXPECT_TRUE(log.Has("TOLDEX: ColdStart() no initfile found, defaults used", 32)) << log.Dump();
  // The scratch record starts as a cold start does: Modbus unless the file says otherwise.
  EXPECT_TRUE(log.Has("TOLDEX: Protocol = Modbus", 8)) << log.Dump();
}

// The second field of the BUS entry picks the base, whatever its letter case: "bus=j,l" gives 'L'.
// An unknown letter such as 'X' falls back to 'D'. The rows for drivers 3 and 4 show that the
// files TOLDEX3.INT and TOLDEX.INT are also found.
TEST(BrowseAddressBase, TheBaseOfTheDriversOwnFile) {
  struct Case {
    int32_t driverNumber;
    const char* name;
    const char* content;
    char expected;
  };
  const Case cases[] = {
      {1, "TOLDEX01.INT", "BUS=M,H\n", 'H'},
      {2, "TOLDEX02.INT", "bus=j,l\n", 'L'},
      {3, "TOLDEX3.INT", "BUS=M,D\n", 'D'},
      {4, "TOLDEX.INT", "BUS=M,L\n", 'L'},
      {5, "TOLDEX05.INT", "BUS=M,X\n", 'D'},
  };
  for (const Case& c : cases) {
    // A fresh folder for each row keeps one row's file from being read by the next.
    testing::TempWorkDir folder;
    folder.WriteFile(c.name, c.content);
    EXPECT_EQ(BrowseAddressBase(c.driverNumber), c.expected) << c.name << ": " << c.content;
  }
}

}  // namespace
}  // namespace toldex
