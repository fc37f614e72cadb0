// The tool's pure text functions, without the driver: Modbus TCP frames as
// --trace shows them, and the live view's frame fitted to a terminal window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_fit.h"
#include "frame_text.h"

namespace toldex::cli {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ToldexFrameText, EachFunctionIsDecodedWithItsFieldsAndAnythingElseIsSaidToBeSo) {
  struct Case {
    Bytes frame;
    bool request;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0, 1, 0, 0, 0, 6, 1, 3, 0, 9, 0, 2}, true, "tid 1, unit 1, fc 03 read holding registers, address 9, count 2"},
      {{0, 1, 0, 0, 0, 7, 1, 3, 4, 0x12, 0x34, 0, 5}, false, "tid 1, unit 1, fc 03 read holding registers, values 4660 5"},
      {{0, 2, 0, 0, 0, 6, 9, 1, 0, 0, 0, 3}, true, "tid 2, unit 9, fc 01 read coils, address 0, count 3"},
      {{0, 2, 0, 0, 0, 4, 9, 1, 1, 0x05}, false, "tid 2, unit 9, fc 01 read coils, bits 10100000"},
      {{0, 3, 0, 0, 0, 6, 1, 4, 0, 1, 0, 1}, true, "tid 3, unit 1, fc 04 read input registers, address 1, count 1"},
      {{0, 4, 0, 0, 0, 6, 1, 5, 0, 7, 0, 0}, true, "tid 4, unit 1, fc 05 write single coil, address 7, value OFF (00 00)"},
      {{0, 5, 0, 0, 0, 6, 1, 6, 0, 7, 0xFF, 0xFF}, true, "tid 5, unit 1, fc 06 write single register, address 7, value 65535"},
      {{0, 6, 0, 0, 0, 11, 1, 16, 0, 4, 0, 2, 4, 0, 1, 0, 2}, true,
       "tid 6, unit 1, fc 10 write multiple registers, address 4, count 2, values 1 2"},
      {{0, 6, 0, 0, 0, 6, 1, 16, 0, 4, 0, 2}, false, "tid 6, unit 1, fc 10 write multiple registers, address 4, count 2"},
      {{0, 7, 0, 0, 0, 8, 1, 15, 0, 0, 0, 3, 1, 0x06}, true,
       "tid 7, unit 1, fc 0F write multiple coils, address 0, count 3, bits 011"},
      {{0, 8, 0, 0, 0, 3, 1, 0x83, 0x02}, false, "tid 8, unit 1, fc 83 exception 02h Illegal Data Address"},
      {{0, 8, 0, 0, 0, 3, 1, 0x83, 0x0B}, false, "tid 8, unit 1, fc 83 exception 0Bh Gateway Target Device Failed to Respond"},
      {{0, 9, 0, 0, 0, 2, 1, 0x2B}, true, "tid 9, unit 1, fc 2B, unknown function"},
      {{0, 9, 0, 0, 0, 4, 1, 3, 0, 9}, true, "tid 9, unit 1, fc 03 read holding registers, malformed"},
      {{0, 9, 0, 5, 0, 6, 1, 3, 0, 9, 0, 2}, true, "tid 9, unit 1, fc 03, protocol 5 read holding registers, address 9, count 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameLength(c.frame.data(), c.frame.size()), static_cast<long>(c.frame.size())) << c.text;
    EXPECT_EQ(DescribeFrame(c.frame.data(), c.frame.size(), c.request), c.text);
  }
  const Bytes header = {0, 1, 0, 0, 0, 6, 1, 3};
  EXPECT_EQ(FrameLength(header.data(), 6), 0);   // not yet a whole header
  EXPECT_EQ(FrameLength(header.data(), 8), 12);  // a header: the length it announces
  const Bytes noFrame = {0, 1, 0, 0, 0x40, 0, 1, 3};
  EXPECT_EQ(FrameLength(noFrame.data(), noFrame.size()), -1);
  EXPECT_EQ(HexBytes(header.data(), 3), "00 01 00");
}

TEST(ToldexFrameFit, AFrameLargerThanTheWindowIsCutAndSaysWhatIsHidden) {
  const std::vector<std::string> frame = {"title", "", "GATE    VALUE", "0140001 1", "0140002 2"};
  struct Case {
    int columns;
    int rows;
    std::vector<std::string> fitted;
  };
  const std::vector<Case> cases = {
      {0, 0, frame},    // size unknown: as it is
      {80, 24, frame},  // fits
      {13, 5, frame},   // fits exactly
      {80, 4, {"title", "", "GATE    VALUE", "-- not shown: 2 rows below (window 80x4) --"}},
      {80, 1, {"-- not shown: 5 rows below (window 80x1) --"}},
      {8, 24, {"title", "", "GATE    ", "0140001 ", "0140002 ", "-- not s"}},
      {40, 3, {"title", "", "-- not shown: 3 rows below (window 40x3)"}},  // no columns hidden
      {10, 3, {"title", "", "-- not sho"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitFrame(frame, {c.columns, c.rows}), c.fitted) << c.columns << "x" << c.rows;
  }
  EXPECT_EQ(FitFrame(frame, {12, 4}),
            (std::vector<std::string>{"title", "", "GATE    VALU", "-- not shown"}));
}

}  // namespace
}  // namespace toldex::cli
