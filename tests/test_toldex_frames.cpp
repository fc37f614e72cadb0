// The tool's pure text functions, without the driver: Modbus TCP frames as
// --trace shows them, the live view's frame fitted to a terminal window, and
// what a station record says happened, in words: the cause of a failure and
// the demo's events. These take the record only, never a log line, so a
// change of the driver's wording cannot change them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_events.h"
#include "failure_cause.h"
#include "frame_fit.h"
#include "frame_text.h"

namespace toldex::cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Each case is a whole Modbus TCP frame: a seven-byte header (transaction id, protocol id, length,
// unit) and then the function code and its data. The length field counts the unit byte and
// everything after it, so a length of 6 announces a 12-byte frame.
TEST(ToldexFrameText, EachFunctionIsDecodedWithItsFieldsAndAnythingElseIsSaidToBeSo) {
  struct Case {
    Bytes frame;
    bool request;
    std::string text;
  };
  // Register values are read big-endian, so 0x12 0x34 is 4660. Coil bits are listed lowest bit
  // first: 0x05 reads 10100000, and 0x06 with count 3 reads 011. A function code with its high bit
  // set, such as 0x83, is written as an exception with the code's name. A non-zero protocol id is
  // named after the code and does not stop the decoding.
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
  // FrameLength must give each frame's own size before DescribeFrame reads it, even for the
  // exception, unknown and malformed cases, since it goes by the header's length field alone.
  for (const Case& c : cases) {
    EXPECT_EQ(FrameLength(c.frame.data(), c.frame.size()), static_cast<long>(c.frame.size())) << c.text;
    EXPECT_EQ(DescribeFrame(c.frame.data(), c.frame.size(), c.request), c.text);
  }
  // The header's length field says 6, so eight bytes are enough to know the frame will be 12 bytes
  // long, though only eight have arrived.
  const Bytes header = {0, 1, 0, 0, 0, 6, 1, 3};
  EXPECT_EQ(FrameLength(header.data(), 6), 0);   // not yet a whole header
  EXPECT_EQ(FrameLength(header.data(), 8), 12);  // a header: the length it announces
  // An announced length of 0x4000 gives -1, not 0: these bytes are rejected as a frame rather than
  // waited on.
  const Bytes noFrame = {0, 1, 0, 0, 0x40, 0, 1, 3};
  EXPECT_EQ(FrameLength(noFrame.data(), noFrame.size()), -1);
  // Each byte is written as two hex digits, with single spaces between and none at the end.
  EXPECT_EQ(HexBytes(header.data(), 3), "00 01 00");
}

TEST(ToldexFrameFit, AFrameLargerThanTheWindowIsCutAndSaysWhatIsHidden) {
  // The longest line, "GATE    VALUE", is 13 characters, so 13x5 is the smallest window that shows
  // the frame whole.
  const std::vector<std::string> frame = {"title", "", "GATE    VALUE", "0140001 1", "0140002 2"};
  struct Case {
    int columns;
    int rows;
    std::vector<std::string> fitted;
  };
  // When there are too few rows, the last visible row goes to a notice counting the hidden rows.
  // At 80x4 three frame rows stay and the notice counts the other two; at 80x1 only the notice is
  // left. A notice is also added when only columns are cut, as at 8x24. Every line, the notice
  // included, is cut to the column count.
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
  // At 12 columns the notice itself is cut to "-- not shown", so a narrow window loses the counts
  // but still marks the frame as cut.
  EXPECT_EQ(FitFrame(frame, {12, 4}),
            (std::vector<std::string>{"title", "", "GATE    VALU", "-- not shown"}));
}

// A station record as the driver leaves it: so many socket errors, the last
// one and its step, so many connects and the last one's error, so many
// exception replies and the last code.
StationHappenings Happened(uint32_t socketErrors, int error, SocketStep step, uint32_t connects, int connectError,
                           uint32_t exceptions = 0, int exceptionCode = 0) {
  // The record holds the step as a plain int32_t, so the enum is converted here.
  return StationHappenings{socketErrors, error, static_cast<int32_t>(step), connects, connectError, exceptions,
                           exceptionCode};
}

// Every expected cause names this address, and every call passes 1000 ms, the time-out that the
// time-out texts quote.
constexpr char kAddress[] = "127.0.0.5:1502";

TEST(ToldexFailureCause, AFailedExchangeIsToldFromTheSocketErrorThatHappenedDuringIt) {
  struct Case {
    const char* what;
    StationHappenings before;
    StationHappenings after;
    std::string cause;
  };
  // The baseline already holds three socket errors, the last a receive time-out, so that only
  // errors counted during the call matter.
  const StationHappenings quiet = Happened(3, 10060, SocketStep::kReceive, 1, 0);
  // A cause is given only when socketErrors rose between the two records, and error 0 still gives
  // no words. For 10038 the last connect decides: if it failed, its cause is given with a note
  // about the sends; if it succeeded, the text is only "no connection". When the step is the
  // connect, "at connect" is added.
  const std::vector<Case> cases = {
      {"no socket error during the call: an old one says nothing", quiet, quiet, ""},
      {"time-out at receive", quiet, Happened(4, 10060, SocketStep::kReceive, 1, 0),
       "no answer from 127.0.0.5:1502 within 1000 ms (Windows Sockets error 10060)"},
      {"reset at send", quiet, Happened(5, 10054, SocketStep::kSend, 1, 0),
       "127.0.0.5:1502 closed the connection (Windows Sockets error 10054)"},
      {"aborted at receive", quiet, Happened(4, 10053, SocketStep::kReceive, 1, 0),
       "127.0.0.5:1502 closed the connection (Windows Sockets error 10053)"},
      {"peer closed: no number", quiet, Happened(4, 0, SocketStep::kReceive, 1, 0), ""},
      {"unreachable", quiet, Happened(4, 10065, SocketStep::kSend, 1, 0),
       "127.0.0.5:1502 cannot be reached (Windows Sockets error 10065)"},
      {"network unreachable", quiet, Happened(4, 10051, SocketStep::kSend, 1, 0),
       "127.0.0.5:1502 cannot be reached (Windows Sockets error 10051)"},
      {"another number", quiet, Happened(4, 10055, SocketStep::kSend, 1, 0),
       "socket error talking to 127.0.0.5:1502 (Windows Sockets error 10055)"},
      {"no socket, and the connect was refused", Happened(3, 10061, SocketStep::kConnect, 1, 10061),
       Happened(7, 10038, SocketStep::kSend, 1, 10061),
       "connection refused by 127.0.0.5:1502 (Windows Sockets error 10061) at connect; without a connection every "
       "send fails with 10038"},
      {"no socket, but the last connect succeeded", quiet, Happened(4, 10038, SocketStep::kSend, 1, 0),
       "no connection to 127.0.0.5:1502 (Windows Sockets error 10038)"},
      {"a connect during the call", quiet, Happened(4, 10060, SocketStep::kConnect, 2, 10060),
       "no answer from 127.0.0.5:1502 within 1000 ms (Windows Sockets error 10060) at connect"},
  };
  // The last argument is the time-out in milliseconds, which the time-out texts repeat.
  for (const Case& c : cases) EXPECT_EQ(ExchangeCause(c.before, c.after, kAddress, 1000), c.cause) << c.what;
}

TEST(ToldexFailureCause, TheConnectCauseAndTheExceptionCodeComeFromTheRecord) {
  EXPECT_EQ(ConnectCause(Happened(1, 10061, SocketStep::kConnect, 1, 10061), kAddress, 1000),
            "connection refused by 127.0.0.5:1502 (Windows Sockets error 10061) at connect");
  // The connect count has moved on to 2 with error 0, so the last connect succeeded and the older
  // refusal is no longer a cause.
  EXPECT_EQ(ConnectCause(Happened(1, 10061, SocketStep::kConnect, 2, 0), kAddress, 1000), "") << "connected since";
  // Two exception replies so far, the last with code 0x02.
  const StationHappenings before = Happened(0, 0, SocketStep::kNone, 1, 0, 2, 0x02);
  // -1 means the exception count did not rise, so no reply came between the records.
  EXPECT_EQ(ExceptionCodeBetween(before, before), -1) << "the code of an earlier reply";
  EXPECT_EQ(ExceptionCodeBetween(before, Happened(0, 0, SocketStep::kNone, 1, 0, 3, 0x0B)), 0x0B);
  // The count, not the code, marks a new reply, so a repeat of 0x02 is still reported.
  EXPECT_EQ(ExceptionCodeBetween(before, Happened(0, 0, SocketStep::kNone, 1, 0, 3, 0x02)), 0x02) << "the same again";
}

// Events come in a fixed order: the socket cause with its step, then the online flag, then the PLC
// switch.
TEST(ToldexDemoEvents, EachChangeOfTheDriversStateIsOneEventInWords) {
  const StationHappenings quiet = Happened(2, 10060, SocketStep::kReceive, 1, 0);
  // Builds a demo state with one station, number 1; a switch value or online flag of -1 stands for
  // not read yet.
  auto state = [](int switchValue, int online, const StationHappenings& happened) {
    DemoState demo;
    demo.switchValue = switchValue;
    demo.stations.push_back({1, "127.0.0.11:502", online, happened});
    return demo;
  };
  struct Case {
    const char* what;
    DemoState before;
    DemoState after;
    std::vector<std::string> events;
  };
  // A -1 in the earlier state gives no event, so the first real reading raises nothing. Sends
  // failing with 10038 add no event. A rise in the connect count gives either "did not connect"
  // with the connect cause or "connected again". A switch from 0 to 1 reads master to backup, and
  // from 1 to 0 backup back to master.
  const std::vector<Case> cases = {
      {"nothing changed", state(0, 1, quiet), state(0, 1, quiet), {}},
      {"switch and online flag not read yet", state(-1, -1, quiet), state(1, 0, quiet), {}},
      {"the master stops: a reset, offline, the PLC switches", state(0, 1, quiet),
       state(1, 0, Happened(3, 10054, SocketStep::kSend, 1, 0)),
       {"station 1: 127.0.0.11:502 closed the connection (Windows Sockets error 10054) at send", "station 1 is offline",
        "PLC 1 switched from its master to its backup"}},
      {"sends without a connection are no news", state(1, 0, quiet),
       state(1, 0, Happened(9, 10038, SocketStep::kSend, 1, 0)), {}},
      {"a warm start that is refused", state(1, 0, quiet),
       state(1, 0, Happened(3, 10061, SocketStep::kConnect, 2, 10061)),
       {"station 1 did not connect: connection refused by 127.0.0.11:502 (Windows Sockets error 10061) at connect"}},
      {"a warm start that connects, and the PLC goes back", state(1, 0, quiet),
       state(0, 1, Happened(2, 10060, SocketStep::kReceive, 2, 0)),
       {"station 1 connected again", "station 1 is online again", "PLC 1 switched from its backup back to its master"}},
  };
  // The 1000 is the time-out that any time-out text in an event would quote.
  for (const Case& c : cases) EXPECT_EQ(DemoEvents(c.before, c.after, 1000), c.events) << c.what;
}

}  // namespace
}  // namespace toldex::cli
