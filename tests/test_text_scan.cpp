// The driver's formatted-input scanner against the C library's sscanf: the
// same count and the same values for every form the driver uses, on texts
// that stay inside the 32-bit range (beyond it the C library is undefined).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "records/text_scan.h"

namespace toldex {
namespace {

// The texts cover initialisation-file lines, IP lines, gate addresses and diagnostic names. They
// vary blanks, case, truncation, signs and bytes above 0x7F, so each form meets full matches,
// partial matches and early failures.
const char* const kTexts[] = {
    "",
    " ",
    "\n",
    "SWAP = YES\n",
    "SWAP=YE",
    "swap = yes",
    "  SWAP\t=\tNO\r\n",
    "SWAP =\n",
    "SWAP = N",
    "SWAP = NOPE",
    "SWAPS = YES",
    "SWAP == YES",
    "FLOATSWAP = YES",
    "BUS=M,D\n",
    "BUS = J,H",
    "BUS=J , L",
    "BUS=M,",
    "BUS=M,\n",
    "BUS= M,D",
    "BUS=,,,",
    "BUS=X,D",
    " \tBUS=J,H",
    "LONGADDR=NO",
    "PARITY_ADDR_CHECKING = YES",
    "RECEIVED_FRAMES_CHECKING=no",
    "127.0.0.10",
    "127 . 0 . 0 . 1 503",
    "127.0.0",
    "127.0.0.",
    "127.-1.0.1",
    "+12.3.4.5",
    "0130001",
    "01300012",
    "1A3FFFF",
    "0A30001",
    "4130001",
    "-130001",
    "+7BACKUP",
    " 7BACKUP",
    "0x5",
    "0x",
    "-",
    "- 5",
    "12x",
    "FF",
    "ff",
    "7",
    "NUMCOMMS:07",
    "NUMCOMMS:1F",
    "NUMCOMMS: 7",
    "NUMCOMMS:-1",
    "NUMCOMMS:",
    "NUMSUCCESS:07",
    "ST_ONLINE:FF",
    "ST_ONLINE:0x",
    "ERRORS:123",
    "\x80\xff=YES",
    "SWAP = \x01\x02\x03",
};

TEST(ScanText, CharacterFormsMatchTheCLibrary) {
  // A blank in a form skips any run of whitespace in the text, including none, while %1c takes the
  // next byte without skipping. So " SWAP = %1c%1c%1c" on "SWAP=YE" fills 'Y' and 'E', then meets
  // the end and returns 2.
  const char* const forms[] = {" SWAP = %1c%1c%1c", " FLOATSWAP = %1c%1c%1c", " BUS=%1c , %1c",
                               " LONGADDR = %1c%1c%1c", " RECEIVED_FRAMES_CHECKING = %1c%1c%1c"};
  for (const char* form : forms) {
    for (const char* text : kTexts) {
      // The '?' fillers make slots that neither side assigns compare equal, so a scanner that
      // writes a slot sscanf leaves alone fails the value check.
      char mine[3] = {'?', '?', '?'};
      char theirs[3] = {'?', '?', '?'};
      const int count = ScanText(text, form, {&mine[0], &mine[1], &mine[2]});
      int expected = std::sscanf(text, form, &theirs[0], &theirs[1], &theirs[2]);
      // sscanf returns EOF, a negative number, when the text ends before the first conversion, as
      // for "" with any form; the scanner is held to 0 there.
      if (expected < 0) expected = 0;
      ASSERT_EQ(count, expected) << "form '" << form << "' text '" << text << "'";
      EXPECT_EQ(std::string(mine, 3), std::string(theirs, 3)) << form << " / " << text;
    }
  }
}

TEST(ScanText, NumberFormsMatchTheCLibrary) {
  // The widths match the gate forms: "%02d" on "0130001" reads 01 and stops, and "%02x" on
  // "1A3FFFF" reads 0x1A, which is 26.
  const char* const forms[] = {"%d",
                               "%2d",
                               "%02d",
                               "%04d",
                               "%05d",
                               "%02x",
                               "%04x",
                               "%01x",
                               "%d . %d . %d . %d",
                               "NUMCOMMS:%02d",
                               "NUMCOMMS:%02x",
                               "ST_ONLINE:%02x",
                               "%02dBACKUP"};
  for (const char* form : forms) {
    for (const char* text : kTexts) {
      int32_t mine[4] = {-7, -7, -7, -7};
      int theirs[4] = {-7, -7, -7, -7};
      const int count = ScanText(text, form, {&mine[0], &mine[1], &mine[2], &mine[3]});
      // Every call passes four destinations, but only the dotted form uses all four. "127.0.0"
      // yields 3 and leaves the fourth at -7 on both sides.
      int expected = std::sscanf(text, form, &theirs[0], &theirs[1], &theirs[2], &theirs[3]);
      if (expected < 0) expected = 0;
      ASSERT_EQ(count, expected) << "form '" << form << "' text '" << text << "'";
      for (int i = 0; i < 4; ++i) EXPECT_EQ(mine[i], theirs[i]) << form << " / " << text;
    }
  }
}

// A text beyond the 32-bit range still counts as one conversion, and its value is clamped:
// "99999999999" reads as 2147483647. The exact limits read unchanged.
TEST(ScanText, NumbersBeyondThirtyTwoBitsReadAsTheNearestLimit) {
  int32_t value = 0;
  EXPECT_EQ(ScanText("99999999999", "%d", {&value}), 1);
  EXPECT_EQ(value, INT32_MAX);
  EXPECT_EQ(ScanText("-99999999999999999999999", "%d", {&value}), 1);
  EXPECT_EQ(value, INT32_MIN);
  EXPECT_EQ(ScanText("2147483647", "%d", {&value}), 1);
  EXPECT_EQ(value, INT32_MAX);
  EXPECT_EQ(ScanText("-2147483648", "%d", {&value}), 1);
  EXPECT_EQ(value, INT32_MIN);
}

TEST(ScanText, NeverReadsPastTheEndOfTheText) {
  // A text without room after its NUL: the scanner must stop at the NUL.
  char text[] = {'1', '2', '\0'};
  int32_t value = 0;
  char c = 0;
  // "%d" takes 12 and "%1c" finds the end, which is not counted, so the count is 1 and c keeps its
  // 0.
  EXPECT_EQ(ScanText(text, "%d%1c", {&value, &c}), 1);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(c, 0);
}

TEST(BoundedLength, StopsAtTheLimit) {
  // The result is the length capped at the limit: 0 for "", 3 for "abc" and 256 for a
  // 300-character text.
  EXPECT_EQ(BoundedLength("", 256), 0);
  EXPECT_EQ(BoundedLength("abc", 256), 3);
  const std::string longText(300, 'x');
  EXPECT_EQ(BoundedLength(longText.c_str(), 256), 256);
}

}  // namespace
}  // namespace toldex
