// The PLC simulator: its start pattern, the four areas read and written
// through libmodbus's own client, the station controls, and chaos: the same
// seed gives the same faults, and no fault ever changes the register data of
// a well-formed reply.
#include <gtest/gtest.h>

#if TOLDEX_HAVE_PLCSIM

#include <modbus.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "plcsim/command_line.h"
#include "plcsim/simulator.h"

namespace plcsim {
namespace {

namespace platform = toldex::platform;

// Limit on how long the libmodbus clients wait for a reply unless a test passes its own.
constexpr uint32_t kClientTimeoutMs = 2000;
// Limit on how long tests wait for a connection to come back or for a station's counters to reach
// a value, since the station updates them on its own threads.
constexpr uint32_t kWaitMs = 5000;
// Modbus function code 3, read holding registers. Used to build raw requests and to check the
// station's record of the last function it served.
constexpr uint8_t kReadHolding = 3;

// A libmodbus client of one station.
class Client {
 public:
  // Only builds the context for the station's address and port; nothing connects until Connect or
  // ConnectWithin. The unit goes into every request as its unit id, and the time-out applies to
  // each reply.
  explicit Client(const Station& station, int unit = 1, uint32_t timeoutMs = kClientTimeoutMs)
      : context_(modbus_new_tcp(station.Address().c_str(), station.Port())) {
    modbus_set_slave(context_, unit);
    SetTimeout(timeoutMs);
  }
  // Closes before freeing, so an open connection is shut before its context is released.
  ~Client() {
    modbus_close(context_);
    modbus_free(context_);
  }
  // Copying is deleted: two copies would close and free the same context.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Splits milliseconds into the seconds and microseconds libmodbus expects. For example, 2000
  // gives 2 s and 0 µs, and 1500 gives 1 s and 500000 µs.
  void SetTimeout(uint32_t milliseconds) {
    modbus_set_response_timeout(context_, milliseconds / 1000, (milliseconds % 1000) * 1000);
  }
  // True only when libmodbus reports 0 from the connect.
  bool Connect() { return modbus_connect(context_) == 0; }
  // Connects, retrying while the station is down.
  bool ConnectWithin(uint32_t milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Connect()) return true;
      // Drops the socket of the failed attempt, so each try starts from a closed context.
      modbus_close(context_);
      // A short pause between tries, so a station that is down is not polled in a tight loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached only after the deadline passes with no successful connect.
    return false;
  }
  // Closing first discards any connection a fault left in a bad state, along with the bytes still
  // waiting on it. ConnectWithin's result is ignored, so a failed reconnect only shows when the
  // next request fails.
  void Reconnect() {
    modbus_close(context_);
    ConnectWithin(kWaitMs);
  }
  // Exposes the raw context, so tests call libmodbus directly as modbus_xxx(*client, ...).
  modbus_t* operator*() { return context_; }

 private:
  modbus_t* context_;
};

// Uses function 4 for input registers and function 3 for every other area. A failed read is
// recorded with EXPECT, not ASSERT, and the vector still has count entries. Callers that index [0]
// therefore stay within range even after an error.
std::vector<uint16_t> ReadRegisters(Client& client, Area area, int start, int count) {
  std::vector<uint16_t> values(static_cast<size_t>(count));
  const int got = area == Area::kInputRegisters ? modbus_read_input_registers(*client, start, count, values.data())
                                                : modbus_read_registers(*client, start, count, values.data());
  EXPECT_EQ(got, count) << modbus_strerror(errno);
  return values;
}

// Uses function 1 for coils and function 2 for every other area. libmodbus stores one byte per
// bit, 0 or 1, so results compare directly with 0 or 1.
std::vector<uint8_t> ReadBits(Client& client, Area area, int start, int count) {
  std::vector<uint8_t> values(static_cast<size_t>(count));
  const int got = area == Area::kCoils ? modbus_read_bits(*client, start, count, values.data())
                                       : modbus_read_input_bits(*client, start, count, values.data());
  EXPECT_EQ(got, count) << modbus_strerror(errno);
  return values;
}

// ---------------------------------------------------------------- start pattern

TEST(StartPattern, HoldsTheDocumentedValues) {
  // One register of the start pattern and the value it must hold.
  struct Case {
    Area area;
    uint16_t address;
    uint16_t expected;
  };
  // Station number 7 is passed below, and register 9000 of both register areas echoes it.
  const Case cases[] = {
      {Area::kHoldingRegisters, 0, 0},
      {Area::kHoldingRegisters, 9, 9},
      {Area::kHoldingRegisters, 999, 999},
      {Area::kHoldingRegisters, 1000, 0x447A},  // 1000.5f = 0x447A2000
      {Area::kHoldingRegisters, 1001, 0x2000},
      {Area::kHoldingRegisters, 2000, 0xFFFF},  // -2000 = 0xFFFFF830
      {Area::kHoldingRegisters, 2001, 0xF830},
      {Area::kHoldingRegisters, 3000, 3000},
      {Area::kHoldingRegisters, 9000, 7},  // the station's number
      {Area::kHoldingRegisters, 65535, 65535},
      {Area::kInputRegisters, 0, 0x4000},
      {Area::kInputRegisters, 9, 0x4009},
      {Area::kInputRegisters, 1000, 0xC47A},  // -1000.5f = 0xC47A2000
      {Area::kInputRegisters, 1001, 0x2000},
      {Area::kInputRegisters, 2000, 0x000F},  // 1002000 = 0x000F4A10
      {Area::kInputRegisters, 2001, 0x4A10},
      {Area::kInputRegisters, 9000, 7},
      {Area::kInputRegisters, 0xC000, 0x0000},
  };
  // The third argument is the station number. Only register 9000 among these cases depends on it.
  for (const Case& c : cases) {
    EXPECT_EQ(StartRegister(c.area, c.address, 7), c.expected) << "register " << c.address;
  }
  // StartFloat and StartInteger give the value that the pair starting at an address represents,
  // not a single register.
  EXPECT_EQ(StartFloat(Area::kHoldingRegisters, 1998), 1998.5f);
  EXPECT_EQ(StartFloat(Area::kInputRegisters, 1000), -1000.5f);
  EXPECT_EQ(StartInteger(Area::kHoldingRegisters, 2998), -2998);
  EXPECT_EQ(StartInteger(Area::kInputRegisters, 2000), 1002000);
  // The pair at 1500 and 1501 is joined high word first and read back as a float. The result is
  // 1500.5, the address plus 0.5 seen throughout the float region.
  EXPECT_EQ(FloatFromBits(JoinWords(StartRegister(Area::kHoldingRegisters, 1500, 1),
                                    StartRegister(Area::kHoldingRegisters, 1501, 1))),
            1500.5f);
  // Outside the regions a pair reads (r << 16) | (r + 1).
  EXPECT_EQ(JoinWords(StartRegister(Area::kHoldingRegisters, 20, 1), StartRegister(Area::kHoldingRegisters, 21, 1)),
            0x00140015u);
}

// Coils are set at odd addresses and discrete inputs at multiples of three. The 48 addresses run
// through both cycles many times, for example 0 → coil off and input on, 3 → coil on and input on.
TEST(StartPattern, CoilsAlternateAndInputsAreEveryThird) {
  for (uint16_t a = 0; a < 48; ++a) {
    EXPECT_EQ(StartBit(Area::kCoils, a), a % 2 == 1) << a;
    EXPECT_EQ(StartBit(Area::kDiscreteInputs, a), a % 3 == 0) << a;
  }
}

// ---------------------------------------------------------------- serving

class StationTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port. A nonzero Port() after StartAll shows the station
  // learned the bound port before any client uses it. StartAll explains any failure through error.
  void SetUp() override {
    station_ = &simulator_.AddStation({.number = 3, .address = "127.0.0.1", .port = 0, .chaos = {}});
    std::string error;
    ASSERT_TRUE(simulator_.StartAll(&error)) << error;
    ASSERT_NE(station_->Port(), 0);
  }

  // Owns the stations, so station_ stays valid for the whole test.
  Simulator simulator_;
  Station* station_ = nullptr;
};

// One client walks every area. The counters at the end are checked against the exact number of
// requests made.
TEST_F(StationTest, ReadsEveryAreaThroughLibmodbus) {
  Client client(*station_);
  ASSERT_TRUE(client.Connect());

  // 2000 coils in one request, so a large bit read is checked as well as small ones.
  const auto coils = ReadBits(client, Area::kCoils, 0, 2000);
  const auto inputs = ReadBits(client, Area::kDiscreteInputs, 100, 37);
  for (int a = 0; a < 2000; ++a) ASSERT_EQ(coils[a], a % 2) << "coil " << a;
  for (int a = 0; a < 37; ++a) ASSERT_EQ(inputs[a], (a + 100) % 3 == 0 ? 1 : 0) << "input " << a + 100;

  struct Block {
    Area area;
    int start;
    int count;
  };
  // Each block straddles a boundary between pattern regions (990–1009, 1990–2009, 8990–9009). The
  // last holding block, 65411 plus 125, ends exactly at address 65535.
  const Block blocks[] = {{Area::kHoldingRegisters, 0, 125},   {Area::kHoldingRegisters, 990, 20},
                          {Area::kHoldingRegisters, 1990, 20}, {Area::kHoldingRegisters, 8990, 20},
                          {Area::kHoldingRegisters, 65411, 125}, {Area::kInputRegisters, 0, 125},
                          {Area::kInputRegisters, 1996, 8},    {Area::kInputRegisters, 8999, 2}};
  for (const Block& b : blocks) {
    const auto values = ReadRegisters(client, b.area, b.start, b.count);
    for (int i = 0; i < b.count; ++i) {
      const auto address = static_cast<uint16_t>(b.start + i);
      ASSERT_EQ(values[i], StartRegister(b.area, address, 3)) << "register " << address;
    }
  }
  // libmodbus's ABCD order takes the high word first, matching how the station lays out a float
  // pair.
  const auto floats = ReadRegisters(client, Area::kHoldingRegisters, 1234, 2);
  EXPECT_EQ(modbus_get_float_abcd(floats.data()), 1234.5f);
  // The station number register reads 3 here, the number given in SetUp.
  const auto station = ReadRegisters(client, Area::kInputRegisters, kStationNumberRegister, 1);
  EXPECT_EQ(station[0], 3);

  // Tally of the requests above. Function 1 and function 2 each ran once. Function 3 ran 6 times
  // (five holding blocks plus the float read). Function 4 ran 4 times (three input blocks plus the
  // station read). That makes 12 in all, and each was received, executed and answered once over
  // one connection.
  const StationCounters counters = station_->Counters();
  EXPECT_EQ(counters.requestsByFunction[1], 1u);
  EXPECT_EQ(counters.requestsByFunction[2], 1u);
  EXPECT_EQ(counters.requestsByFunction[3], 6u);
  EXPECT_EQ(counters.requestsByFunction[4], 4u);
  EXPECT_EQ(counters.requestsReceived, 12u);
  EXPECT_EQ(counters.requestsExecuted, 12u);
  EXPECT_EQ(counters.repliesSent, 12u);
  EXPECT_EQ(counters.connectionsAccepted, 1u);
}

TEST_F(StationTest, WritesEveryKindAndTheMapShowsThem) {
  Client client(*station_);
  ASSERT_TRUE(client.Connect());

  // A single coil write echoes a count of 1 in libmodbus. The map is read back directly through
  // the station, not over the wire.
  ASSERT_EQ(modbus_write_bit(*client, 10, 1), 1);  // function 5
  ASSERT_EQ(modbus_write_bit(*client, 11, 0), 1);
  EXPECT_TRUE(station_->GetBit(Area::kCoils, 10));
  EXPECT_FALSE(station_->GetBit(Area::kCoils, 11));

  // The station's map shows the new value right after the reply, with no wait.
  ASSERT_EQ(modbus_write_register(*client, 9, 0x1234), 1);  // function 6
  EXPECT_EQ(station_->GetRegister(Area::kHoldingRegisters, 9), 0x1234);

  // Ten coils written in one request (function 15), mixing ones and zeros so both states are
  // checked.
  const uint8_t bits[10] = {1, 1, 1, 0, 0, 0, 1, 0, 1, 1};
  ASSERT_EQ(modbus_write_bits(*client, 200, 10, bits), 10);  // function 15
  for (int i = 0; i < 10; ++i) EXPECT_EQ(station_->GetBit(Area::kCoils, 200 + i), bits[i] != 0) << i;

  // GetPair joins two registers high word first. So 0x3F80 and 0x0000 written at 20 and 21 read as
  // 0x3F800000.
  const uint16_t registers[4] = {0x3F80, 0x0000, 0xDEAD, 0xBEEF};
  ASSERT_EQ(modbus_write_registers(*client, 20, 4, registers), 4);  // function 16
  EXPECT_EQ(station_->GetPair(Area::kHoldingRegisters, 20), 0x3F800000u);
  EXPECT_EQ(station_->GetPair(Area::kHoldingRegisters, 22), 0xDEADBEEFu);
  // Neighbours keep the start pattern.
  EXPECT_EQ(station_->GetRegister(Area::kHoldingRegisters, 19), 19);
  EXPECT_EQ(station_->GetRegister(Area::kHoldingRegisters, 24), 24);

  // Values set directly are what the client reads.
  station_->SetRegister(Area::kInputRegisters, 5, 0xABCD);
  // SetPair puts the high word at the lower address, so a client reads 0x1234 at 100 and 0x5678 at
  // 101.
  station_->SetPair(Area::kHoldingRegisters, 100, 0x12345678);
  // Only input 1 is set here. Input 0 already reads 1 because 0 is a multiple of three, which is
  // why both bits come back as 1.
  station_->SetBit(Area::kDiscreteInputs, 1, true);
  EXPECT_EQ(ReadRegisters(client, Area::kInputRegisters, 5, 1)[0], 0xABCD);
  EXPECT_EQ(ReadRegisters(client, Area::kHoldingRegisters, 100, 2), (std::vector<uint16_t>{0x1234, 0x5678}));
  EXPECT_EQ(ReadBits(client, Area::kDiscreteInputs, 0, 2), (std::vector<uint8_t>{1, 1}));

  // Function 5 counts 2 because each single-coil write above is its own request.
  const StationCounters counters = station_->Counters();
  EXPECT_EQ(counters.requestsByFunction[5], 2u);
  EXPECT_EQ(counters.requestsByFunction[6], 1u);
  EXPECT_EQ(counters.requestsByFunction[15], 1u);
  EXPECT_EQ(counters.requestsByFunction[16], 1u);

  // Restores the start pattern for registers and coils alike. Register 9 reads 9 again, and coil
  // 10, being even, reads off.
  station_->ResetRegisters();
  EXPECT_EQ(station_->GetRegister(Area::kHoldingRegisters, 9), 9);
  EXPECT_FALSE(station_->GetBit(Area::kCoils, 10));
}

// A fresh client and connection for each unit id, including 0 and 255. lastUnitId and
// lastFunctionCode therefore reflect that client's one read.
TEST_F(StationTest, AnswersEveryUnitId) {
  for (int unit : {0, 1, 17, 64, 247, 255}) {
    Client client(*station_, unit);
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(ReadRegisters(client, Area::kHoldingRegisters, 42, 1)[0], 42) << "unit " << unit;
    EXPECT_EQ(station_->Counters().lastUnitId, unit);
    EXPECT_EQ(station_->Counters().lastFunctionCode, kReadHolding);
  }
}

// Each thread owns its client and uses its index as the unit id. Thread t reads from t * 1000
// onward, so the threads cover the plain, float, integer and region-3000 registers at the same
// time. Errors are tallied in atomics and checked after the joins, rather than asserted inside the
// threads.
TEST_F(StationTest, ServesSeveralClientsAtOnce) {
  constexpr int kClients = 4;
  constexpr int kReads = 100;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      Client client(*station_, t);
      if (!client.Connect()) {
        ++failed;
        return;
      }
      for (int i = 0; i < kReads; ++i) {
        const int start = t * 1000 + i;  // floats, integers and plain registers
        uint16_t values[3];
        if (modbus_read_registers(*client, start, 3, values) != 3) {
          ++failed;
          continue;
        }
        for (int k = 0; k < 3; ++k) {
          if (values[k] != StartRegister(Area::kHoldingRegisters, static_cast<uint16_t>(start + k), 3)) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);
  const StationCounters counters = station_->Counters();
  EXPECT_EQ(counters.connectionsAccepted, static_cast<uint64_t>(kClients));
  EXPECT_EQ(counters.requestsExecuted, static_cast<uint64_t>(kClients * kReads));
  // The clients are gone once the threads join, but the station notices the closes on its own
  // threads. So the test waits for the open count to reach zero instead of reading it once.
  EXPECT_TRUE(station_->WaitFor([](const StationCounters& c) { return c.connectionsOpen == 0; }, kWaitMs));
}

// Three stations on distinct loopback addresses. Each reads back its own number at the station
// register, which shows a client reached the station it addressed.
TEST(Simulator, StationsListenOnTheirOwnAddressesAndPorts) {
  Simulator simulator;
  simulator.AddStation({.number = 1, .address = "127.0.0.1", .port = 0, .chaos = {}});
  simulator.AddStation({.number = 2, .address = "127.0.0.2", .port = 0, .chaos = {}});
  simulator.AddStation({.number = 12, .address = "127.0.0.12", .port = 0, .chaos = {}});
  std::string error;
  ASSERT_TRUE(simulator.StartAll(&error)) << error;
  for (size_t i = 0; i < simulator.Size(); ++i) {
    Station& station = simulator.At(i);
    ASSERT_NE(station.Port(), 0);
    Client client(station);
    ASSERT_TRUE(client.Connect()) << station.Address();
    EXPECT_EQ(ReadRegisters(client, Area::kHoldingRegisters, kStationNumberRegister, 1)[0], station.Number());
  }
  ASSERT_NE(simulator.Find(12), nullptr);
  EXPECT_EQ(simulator.Find(12)->Address(), "127.0.0.12");
  EXPECT_EQ(simulator.Find(5), nullptr);
  // One read per station, summed over all three by Totals, gives 3.
  EXPECT_EQ(simulator.Totals().requestsExecuted, 3u);

  // A second station on a taken address and port cannot start.
  Station& twin = simulator.AddStation({.number = 4, .address = "127.0.0.2", .port = simulator.At(1).Port(), .chaos = {}});
  // The twin binds the same address and port that station 2 already holds. StartAll fails, its
  // error names station 4, and the twin is left not running.
  EXPECT_FALSE(simulator.StartAll(&error));
  EXPECT_NE(error.find("station 4"), std::string::npos) << error;
  EXPECT_FALSE(twin.Running());
}

TEST(Simulator, RefusesAddressesOutsideLoopback) {
  for (const char* address : {"10.0.0.1", "192.168.0.10", "0.0.0.0", "localhost", ""}) {
    Station station({.number = 1, .address = address, .port = 0, .chaos = {}});
    EXPECT_FALSE(station.Start()) << address;
    EXPECT_NE(station.LastError().find("loopback"), std::string::npos) << station.LastError();
  }
}

// Stop closes live connections and the listener. A restart binds the same port again, and the
// register map and counters carry over the stop.
TEST_F(StationTest, StopClosesAndRefusesStartServesAgainOnTheSamePort) {
  Client before(*station_);
  ASSERT_TRUE(before.Connect());
  ASSERT_EQ(modbus_write_register(*before, 7, 0x0707), 1);
  const uint16_t port = station_->Port();

  station_->Stop();
  EXPECT_FALSE(station_->Running());
  uint16_t value;
  // The connection made before the stop was closed, so this read fails.
  EXPECT_EQ(modbus_read_registers(*before, 7, 1, &value), -1);
  Client refused(*station_);
  EXPECT_FALSE(refused.Connect());
  // Refused rather than timed out: after Stop nothing listens on the port.
  EXPECT_EQ(errno, ECONNREFUSED);

  ASSERT_TRUE(station_->Start()) << station_->LastError();
  EXPECT_EQ(station_->Port(), port);
  Client after(*station_);
  ASSERT_TRUE(after.Connect());
  EXPECT_EQ(ReadRegisters(after, Area::kHoldingRegisters, 7, 1)[0], 0x0707);  // the map outlives a stop
  // Two accepts, before and after. The refused connect never reached accept.
  EXPECT_EQ(station_->Counters().connectionsAccepted, 2u);
}

// A silent station reads and counts each request but neither executes nor answers it. The 200 ms
// client time-out keeps each failed request short.
TEST_F(StationTest, SilentReadsRequestsButNeverAnswers) {
  station_->SetSilent(true);
  Client client(*station_, 1, 200);
  ASSERT_TRUE(client.Connect());
  uint16_t value;
  EXPECT_EQ(modbus_read_registers(*client, 1, 1, &value), -1);
  EXPECT_EQ(modbus_write_register(*client, 1, 0x5555), -1);
  // Counting a dropped request can lag behind the client's time-out, so the test waits for both
  // drops.
  EXPECT_TRUE(station_->WaitFor([](const StationCounters& c) { return c.requestsDropped == 2; }, kWaitMs));
  StationCounters counters = station_->Counters();
  EXPECT_EQ(counters.requestsReceived, 2u);
  EXPECT_EQ(counters.requestsExecuted, 0u);
  EXPECT_EQ(counters.repliesSent, 0u);
  // Register 1 still holds its start value 1, so the dropped write was never applied.
  EXPECT_EQ(station_->GetRegister(Area::kHoldingRegisters, 1), 1);  // the write was not executed

  station_->SetSilent(false);
  // A fresh connection, so no state from the unanswered requests carries over into the next read.
  client.Reconnect();
  EXPECT_EQ(ReadRegisters(client, Area::kHoldingRegisters, 1, 1)[0], 1);
}

// A 60 s delay against a 100 ms client time-out. libmodbus gives up with ETIMEDOUT while the
// station still holds the reply.
TEST_F(StationTest, DelayedRepliesMissAShortTimeOutAndStopCutsTheDelayShort) {
  Client client(*station_, 1, 100);
  ASSERT_TRUE(client.Connect());
  station_->SetReplyDelay(60000);
  uint16_t value;
  EXPECT_EQ(modbus_read_registers(*client, 1, 1, &value), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  // Nothing was sent, because the reply was still inside its delay when Stop ended it.
  station_->Stop();  // does not wait for the minute
  EXPECT_EQ(station_->Counters().repliesSent, 0u);

  // 20 ms is far inside the 2000 ms time-out, so the delayed reply arrives in time.
  station_->SetReplyDelay(20);
  ASSERT_TRUE(station_->Start());
  Client patient(*station_, 1, kClientTimeoutMs);
  ASSERT_TRUE(patient.Connect());
  EXPECT_EQ(ReadRegisters(patient, Area::kHoldingRegisters, 1, 1)[0], 1);
}

// While not accepting, the listener stays open. A new connect neither completes nor is refused,
// while connections already accepted keep being served.
TEST_F(StationTest, NotAcceptingKeepsTheListenerAndConnectsHang) {
  Client served(*station_);
  ASSERT_TRUE(served.Connect());
  ASSERT_EQ(ReadRegisters(served, Area::kHoldingRegisters, 2, 1)[0], 2);  // accepted, not just queued
  station_->SetAccepting(false);

  const platform::SocketAddressV4 peer = platform::MakeSocketAddress(station_->Address().c_str(), station_->Port());
  platform::SocketHandle hanging = platform::SocketCreateTcp();
  ASSERT_NE(hanging, platform::kNoSocket);
  // The platform layer bounds a connect by the send time-out, so 300 ms caps the hang.
  platform::SocketSetSendTimeout(hanging, 300);
  EXPECT_EQ(platform::SocketConnect(hanging, peer), -1);
  // Timing out rather than being refused shows the port is still listened on.
  EXPECT_EQ(platform::SocketLastError(), platform::kSockErrTimedOut);  // not refused: the listener is there
  platform::SocketClose(hanging);

  // Connections made before go on being served.
  EXPECT_EQ(ReadRegisters(served, Area::kHoldingRegisters, 3, 1)[0], 3);

  station_->SetAccepting(true);
  Client later(*station_, 1, kClientTimeoutMs);
  // Retries for a while, since accepting may resume only after a short delay.
  ASSERT_TRUE(later.ConnectWithin(kWaitMs));
  EXPECT_EQ(ReadRegisters(later, Area::kHoldingRegisters, 4, 1)[0], 4);
  // The connections the station made to fill its own queue are not counted.
  EXPECT_TRUE(station_->WaitFor([](const StationCounters& c) { return c.connectionsAccepted == 2; }, kWaitMs));
  EXPECT_EQ(station_->Counters().connectionsAccepted, 2u);
}

// Counts the entries of a directory. Used on /proc/self/fd and /proc/self/task, which list the
// process's open descriptors and threads on Linux. The iterator's own descriptor appears in every
// count alike, so before and after counts still compare.
size_t EntriesIn(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(Simulator, LeavesNoDescriptorsOrThreadsBehind) {
  // A sanitizer's runtime may start a helper thread of its own when the
  // process starts its first thread: start one before counting, so that only
  // the simulator's threads are compared.
  std::thread([] {}).join();
  // Counted after the helper thread, so any sanitizer thread is already present in both counts.
  const size_t descriptors = EntriesIn("/proc/self/fd");
  const size_t threads = EntriesIn("/proc/self/task");
  {
    Simulator simulator;
    Station& plain = simulator.AddStation({.number = 1, .address = "127.0.0.1", .port = 0, .chaos = {}});
    // Seed 3, rate 1.0, and a mask of only the restart kind: every request to this station
    // triggers a restart. The station then stays down for 10 ms.
    ChaosConfig restarts = MakeChaos(3, 1.0, 1u << static_cast<int>(FaultKind::kRestart));
    restarts.restartDownMs = 10;
    Station& restarting = simulator.AddStation({.number = 2, .address = "127.0.0.2", .port = 0, .chaos = restarts});
    ASSERT_TRUE(simulator.StartAll());
    // Two clients on the plain station and one on the restarting one. All three are destroyed
    // before the simulator at the end of the block.
    Client a(plain), b(plain), c(restarting);
    ASSERT_TRUE(a.Connect());
    ASSERT_TRUE(b.Connect());
    ASSERT_TRUE(c.Connect());
    EXPECT_EQ(ReadRegisters(a, Area::kHoldingRegisters, 1, 1)[0], 1);
    uint16_t value;
    // The restart fault answers this read with no reply, so it fails.
    EXPECT_EQ(modbus_read_registers(*c, 0, 1, &value), -1);
    EXPECT_TRUE(restarting.WaitFor([](const StationCounters& k) { return k.restarts == 1; }, kWaitMs));
    // Turning accepting off and on again exercises the station's listener-side paths before
    // teardown.
    plain.SetAccepting(false);
    plain.SetAccepting(true);
    // A 60-second delay, so the next request is still being held when the simulator is destroyed.
    plain.SetReplyDelay(60000);
    // libmodbus prefixes the six header bytes to the six-byte raw request, so 12 bytes are sent.
    // No reply is read for it.
    EXPECT_EQ(modbus_send_raw_request(*b, std::vector<uint8_t>{0xFF, 0x03, 0, 0, 0, 1}.data(), 6), 12);
    // a's earlier read plus this raw request make 2 executed. This reply is the one still waiting
    // in its delay.
    EXPECT_TRUE(plain.WaitFor([](const StationCounters& k) { return k.requestsExecuted == 2; }, kWaitMs));
  }  // the clients close first, then the simulator stops, with a reply still waiting
  // Counted after the block, so every client, station socket and station thread must already be
  // gone.
  EXPECT_EQ(EntriesIn("/proc/self/fd"), descriptors);
  EXPECT_EQ(EntriesIn("/proc/self/task"), threads);
}

// ---------------------------------------------------------------- chaos decisions

TEST(Chaos, PlansDependOnlyOnSeedStationAndSequence) {
  // Plans are pure functions of config, station number and sequence number. Two calls with equal
  // inputs must agree, while a change of seed or of station must change the kind for more than a
  // quarter of 2000 sequence numbers.
  const ChaosConfig config = MakeChaos(1234, 0.5);
  ChaosConfig other = config;
  other.seed = 1235;
  int differentSeed = 0;
  int differentStation = 0;
  for (uint64_t n = 0; n < 2000; ++n) {
    const FaultPlan a = ChaosPlanFor(config, 1, n);
    const FaultPlan b = ChaosPlanFor(config, 1, n);
    ASSERT_EQ(a.kind, b.kind);
    ASSERT_EQ(a.detailSeed, b.detailSeed);
    differentSeed += ChaosPlanFor(other, 1, n).kind != a.kind;
    differentStation += ChaosPlanFor(config, 2, n).kind != a.kind;
  }
  EXPECT_GT(differentSeed, 500);
  EXPECT_GT(differentStation, 500);
}

// At rate 0.5 about half of the draws are faults, shared evenly among the fault kinds. Each kind
// must lie within 20% of its share, and "none" within 1300 of 13000.
TEST(Chaos, KindsFollowTheirProbabilities) {
  constexpr int kDraws = 26000;
  const ChaosConfig config = MakeChaos(99, 0.5);
  FaultCounts counts{};
  for (uint64_t n = 0; n < kDraws; ++n) ++counts[static_cast<int>(ChaosPlanFor(config, 4, n).kind)];
  const double perKind = kDraws * 0.5 / (kFaultKindCount - 1);
  for (int kind = 1; kind < kFaultKindCount; ++kind) {
    EXPECT_NEAR(static_cast<double>(counts[kind]), perKind, perKind * 0.2) << FaultKindName(static_cast<FaultKind>(kind));
  }
  EXPECT_NEAR(static_cast<double>(counts[0]), kDraws * 0.5, kDraws * 0.05);

  // With only the reset bit in the mask and rate 1.0, every plan is a reset. With chaos disabled,
  // every plan is none.
  ChaosConfig onlyResets = MakeChaos(7, 1.0, 1u << static_cast<int>(FaultKind::kReset));
  ChaosConfig off = onlyResets;
  off.enabled = false;
  for (uint64_t n = 0; n < 100; ++n) {
    EXPECT_EQ(ChaosPlanFor(onlyResets, 1, n).kind, FaultKind::kReset);
    EXPECT_EQ(ChaosPlanFor(off, 1, n).kind, FaultKind::kNone);
  }
}

// A comma-separated list ORs each kind's bit into the mask. "all" sets every kind, and "none", a
// prefix such as "lat", or an empty list fail. The mask is compared only when parsing succeeds.
TEST(Chaos, KindNamesParse) {
  struct Case {
    const char* list;
    bool ok;
    uint32_t mask;
  };
  const Case cases[] = {
      {"late", true, 1u << 1},
      {"reset,restart", true, (1u << 2) | (1u << 13)},
      {"all", true, kAllFaultKinds},
      {"wrong-tid,wrong-unit,wrong-function", true, (1u << 5) | (1u << 6) | (1u << 7)},
      {"close-mid-frame,garbage,exception,short,long,split,duplicate", true,
       (1u << 3) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12)},
      {"none", false, 0},
      {"lat", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t mask = 0;
    EXPECT_EQ(ParseFaultKinds(c.list, mask), c.ok) << c.list;
    if (c.ok) {
      EXPECT_EQ(mask, c.mask) << c.list;
    }
  }
  // Every kind from 0 up has a name of its own, never the fallback "unknown".
  for (int kind = 0; kind < kFaultKindCount; ++kind) {
    EXPECT_STRNE(FaultKindName(static_cast<FaultKind>(kind)), "unknown");
  }
}

// Replies as libmodbus's server gives them, for the rendering tests.
struct SampleExchange {
  // The request exactly as a client sends it.
  std::vector<uint8_t> request;
  // The reply a correct server gives to it.
  std::vector<uint8_t> reply;
};

// Five exchanges: two reads, a single-write echo, a multiple write, and an exception reply. The
// rendering test applies every fault kind to each of them.
std::vector<SampleExchange> SampleExchanges() {
  return {
      // read 3 holding registers from 1000
      {{0x00, 0x07, 0, 0, 0, 6, 0x01, 0x03, 0x03, 0xE8, 0x00, 0x03},
       {0x00, 0x07, 0, 0, 0, 9, 0x01, 0x03, 0x06, 0x44, 0x7A, 0x20, 0x00, 0x03, 0xEA}},
      // read 10 coils
      {{0x12, 0x34, 0, 0, 0, 6, 0x05, 0x01, 0x00, 0x00, 0x00, 0x0A},
       {0x12, 0x34, 0, 0, 0, 5, 0x05, 0x01, 0x02, 0xAA, 0x02}},
      // write single register: the echo
      {{0x00, 0xFF, 0, 0, 0, 6, 0x02, 0x06, 0x00, 0x09, 0x12, 0x34},
       {0x00, 0xFF, 0, 0, 0, 6, 0x02, 0x06, 0x00, 0x09, 0x12, 0x34}},
      // write multiple registers
      {{0x00, 0x01, 0, 0, 0, 11, 0x00, 0x10, 0x00, 0x0A, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78},
       {0x00, 0x01, 0, 0, 0, 6, 0x00, 0x10, 0x00, 0x0A, 0x00, 0x02}},
      // an exception that the server itself gives
      {{0x00, 0x02, 0, 0, 0, 6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x7E},
       {0x00, 0x02, 0, 0, 0, 3, 0x01, 0x83, 0x03}},
  };
}

// Copies just the first length bytes of the outcome's buffer, so outcomes compare as vectors.
std::vector<uint8_t> Bytes(const FaultOutcome& outcome) {
  return std::vector<uint8_t>(outcome.bytes, outcome.bytes + outcome.length);
}

// Wherever the bytes carry the request's unit id and function code at the
// offsets of a reply header, what follows is the correct reply's data.
void ExpectDataIntactWhereWellFormed(const std::vector<uint8_t>& bytes, const SampleExchange& sample,
                                     const std::string& context) {
  // Steps through the bytes in reply-sized frames, so the second copy of a duplicated reply is
  // checked at offset replyLength. For a 15-byte reply, that means frames at 0 and 15. A frame
  // needs at least 8 bytes to be examined, and one whose unit or function byte differs is skipped.
  // Comparison stops at the end of either the reply or the bytes.
  const size_t replyLength = sample.reply.size();
  for (size_t frame = 0; frame + 8 <= bytes.size(); frame += replyLength) {
    if (bytes[frame + 6] != sample.request[6] || bytes[frame + 7] != sample.request[7]) continue;
    for (size_t i = 8; i < replyLength && frame + i < bytes.size(); ++i) {
      ASSERT_EQ(bytes[frame + i], sample.reply[i]) << context << " frame at " << frame << " byte " << i;
    }
  }
}

// The four times are set to distinct values, so each field of the outcome can be traced to the
// setting it must come from.
TEST(Chaos, RenderingDamagesFramingAndTimingOnly) {
  ChaosConfig config = MakeChaos(5, 1.0);
  config.lateReplyDelayMs = 777;
  config.restartDownMs = 333;
  config.splitPauseMaxMs = 9;
  config.trickleGapMs = 44;
  FaultOutcome outcome;
  for (const SampleExchange& sample : SampleExchanges()) {
    const std::vector<uint8_t>& reply = sample.reply;
    const int length = static_cast<int>(reply.size());
    const uint8_t function = sample.request[7];
    for (int kind = 0; kind < kFaultKindCount; ++kind) {
      for (uint64_t detail = 0; detail < 300; ++detail) {
        // Plans are built directly here instead of through ChaosPlanFor, so every kind is rendered
        // with 300 different detail seeds.
        const FaultPlan plan{static_cast<FaultKind>(kind), detail * 0x9E3779B97F4A7C15ull + 1};
        const std::string context = std::string(FaultKindName(plan.kind)) + " detail " + std::to_string(detail) +
                                    " function " + std::to_string(function);
        // Only exception plans skip execution. They get no reply, so the exception must be built
        // from the request alone.
        const bool executes = PlanExecutesRequest(plan);
        ASSERT_EQ(executes, plan.kind != FaultKind::kException);
        RenderReply(plan, config, sample.request.data(), static_cast<int>(sample.request.size()),
                    executes ? reply.data() : nullptr, executes ? length : 0, outcome);
        const std::vector<uint8_t> bytes = Bytes(outcome);
        ExpectDataIntactWhereWellFormed(bytes, sample, context);
        // True when the bytes are the reply cut short, or the whole reply.
        const bool isPrefix = bytes.size() <= reply.size() && std::equal(bytes.begin(), bytes.end(), reply.begin());
        // Zeroes the given offsets in both the bytes and the reply, then compares them. The bytes
        // must equal the reply everywhere except at those offsets.
        auto without = [&](std::initializer_list<size_t> offsets) {
          std::vector<uint8_t> a = bytes, b = reply;
          for (size_t o : offsets) a[o] = b[o] = 0;
          return a == b;
        };
        // Every kind other than split that produces bytes sends them as one piece ending at the
        // full length.
        if (plan.kind != FaultKind::kSplitFrame && outcome.length > 0) {
          ASSERT_EQ(outcome.pieceCount, 1) << context;
          ASSERT_EQ(outcome.pieceEnd[0], outcome.length) << context;
        }
        // Only a late reply carries the 777 ms delay, and only a trickle carries the 44 ms gap.
        // Every other kind has zero for both.
        ASSERT_EQ(outcome.delayMs, plan.kind == FaultKind::kLateReply ? 777u : 0u) << context;
        ASSERT_EQ(outcome.trickleGapMs, plan.kind == FaultKind::kTrickle ? 44u : 0u) << context;
        const Ending expectedEnding = plan.kind == FaultKind::kReset           ? Ending::kReset
                                      : plan.kind == FaultKind::kCloseMidFrame ? Ending::kClose
                                      : plan.kind == FaultKind::kRestart       ? Ending::kRestart
                                                                               : Ending::kKeepOpen;
        // Reset, close mid-frame and restart end the connection each in their own way. Every other
        // kind keeps it open.
        ASSERT_EQ(outcome.ending, expectedEnding) << context;
        switch (plan.kind) {
          case FaultKind::kNone:
          case FaultKind::kLateReply:
          case FaultKind::kTrickle:
            ASSERT_EQ(bytes, reply) << context;
            break;
          case FaultKind::kReset:
            ASSERT_TRUE(bytes.empty()) << context;
            break;
          case FaultKind::kRestart:
            ASSERT_TRUE(bytes.empty()) << context;
            ASSERT_EQ(outcome.downMs, 333u) << context;
            break;
          case FaultKind::kCloseMidFrame:
          case FaultKind::kShortFrame:
            ASSERT_TRUE(isPrefix) << context;
            ASSERT_GE(bytes.size(), 1u) << context;
            ASSERT_LT(bytes.size(), reply.size()) << context;
            break;
          case FaultKind::kGarbage:
            ASSERT_GE(bytes.size(), 1u) << context;
            ASSERT_LE(bytes.size(), static_cast<size_t>(kMaxGarbageLength)) << context;
            // When the garbage reaches byte 7, that byte is neither the function nor its exception
            // form, so it cannot pass for an answer to the request.
            if (bytes.size() > 7) {
              ASSERT_NE(bytes[7], function) << context;
              ASSERT_NE(bytes[7], function | 0x80) << context;
            }
            break;
          case FaultKind::kWrongTransactionId:
            ASSERT_NE(bytes[1], reply[1]) << context;
            ASSERT_TRUE(without({0, 1})) << context;
            break;
          case FaultKind::kWrongUnit:
            ASSERT_NE(bytes[6], reply[6]) << context;
            ASSERT_TRUE(without({6})) << context;
            break;
          case FaultKind::kWrongFunction:
            ASSERT_NE(bytes[7], function) << context;
            ASSERT_NE(bytes[7], function | 0x80) << context;
            ASSERT_TRUE(without({7})) << context;
            break;
          // Exactly 9 bytes with the request's transaction id and unit. The length field reads 3
          // (unit, function, code), the function has its high bit set, and the exception code lies
          // between 1 and 11.
          case FaultKind::kException: {
            const std::vector<uint8_t> head(sample.request.begin(), sample.request.begin() + 2);
            ASSERT_EQ(bytes.size(), 9u) << context;
            ASSERT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2), head) << context;
            ASSERT_EQ(bytes[5], 3) << context;
            ASSERT_EQ(bytes[6], sample.request[6]) << context;
            ASSERT_EQ(bytes[7], function | 0x80) << context;
            ASSERT_GE(bytes[8], 1) << context;
            ASSERT_LE(bytes[8], 11) << context;
            break;
          }
          // Surplus bytes of up to kMaxLongExtra are appended after the reply, and the header's
          // length field is raised to match. For a 15-byte reply with 3 extra bytes, the result is
          // 18 bytes with a length field of 12.
          case FaultKind::kLongFrame: {
            ASSERT_GT(bytes.size(), reply.size()) << context;
            ASSERT_LE(bytes.size(), reply.size() + kMaxLongExtra) << context;
            ASSERT_TRUE(std::equal(reply.begin() + 6, reply.end(), bytes.begin() + 6)) << context;
            const size_t counted = (bytes[4] << 8) | bytes[5];
            ASSERT_EQ(counted + 6, bytes.size()) << context;
            break;
          }
          // The bytes are unchanged and only their timing differs. Pieces end at strictly
          // increasing offsets, the last at the full length. The first piece goes at once, and
          // each later one waits 1 to 9 ms, the configured maximum pause.
          case FaultKind::kSplitFrame: {
            ASSERT_EQ(bytes, reply) << context;
            ASSERT_GE(outcome.pieceCount, 2) << context;
            ASSERT_LE(outcome.pieceCount, kMaxPieces) << context;
            ASSERT_EQ(outcome.pieceGapMs[0], 0u) << context;
            for (int p = 1; p < outcome.pieceCount; ++p) {
              ASSERT_GT(outcome.pieceEnd[p], outcome.pieceEnd[p - 1]) << context;
              ASSERT_GE(outcome.pieceGapMs[p], 1u) << context;
              ASSERT_LE(outcome.pieceGapMs[p], 9u) << context;
            }
            ASSERT_GT(outcome.pieceEnd[0], 0) << context;
            ASSERT_EQ(outcome.pieceEnd[outcome.pieceCount - 1], length) << context;
            break;
          }
          // The correct reply sent twice back to back.
          case FaultKind::kDuplicateReply: {
            std::vector<uint8_t> twice = reply;
            twice.insert(twice.end(), reply.begin(), reply.end());
            ASSERT_EQ(bytes, twice) << context;
            break;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- chaos on the wire

// What a raw client saw after one request.
struct Observed {
  // Every byte received, including any surplus after the expected length.
  std::vector<uint8_t> bytes;
  int end = 0;  // 0 complete, 1 no more bytes in time, 2 closed by the peer, 3 reset
  // Defaulted equality, so two runs' transcripts compare byte for byte and ending for ending.
  bool operator==(const Observed&) const = default;
};

// Talks through raw platform sockets, so the test sees exactly the bytes and endings a fault
// produced, which libmodbus would hide behind an error.
class RawClient {
 public:
  // An answer is over when nothing more comes for this long.
  static constexpr int32_t kQuietMs = 400;

  // Records the peer only. Connecting waits for ConnectWithin.
  explicit RawClient(const Station& station)
      : peer_(platform::MakeSocketAddress(station.Address().c_str(), station.Port())) {}
  ~RawClient() { Close(); }

  // Each attempt uses a new socket with a 1 s send time-out, which bounds the connect. A failed
  // attempt closes it, so socket_ is kNoSocket unless connected.
  bool ConnectWithin(uint32_t milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
      socket_ = platform::SocketCreateTcp();
      platform::SocketSetSendTimeout(socket_, 1000);
      if (platform::SocketConnect(socket_, peer_) == 0) return true;
      Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // False after Close, and after an exchange that ended with a close or a reset. This is how
  // RunChaos knows when to reconnect.
  bool Connected() const { return socket_ != platform::kNoSocket; }
  void Close() {
    if (socket_ != platform::kNoSocket) platform::SocketClose(socket_);
    socket_ = platform::kNoSocket;
  }

  // Sends the request and collects the answer: until the expected length (or
  // a 9-byte exception) has come, plus whatever came with it, or the peer
  // closes, or nothing more comes for a while.
  Observed Exchange(const std::vector<uint8_t>& request, size_t expected) {
    Observed observed;
    platform::SocketSend(socket_, request.data(), static_cast<int>(request.size()));
    uint8_t buffer[1024];
    // Set on every exchange, so a receive that waits kQuietMs without data ends the answer as
    // timed out.
    platform::SocketSetReceiveTimeout(socket_, kQuietMs);
    for (;;) {
      // The station sends an answer (a reply with its surplus or its twin
      // included) in one call, which arrives in one piece on loopback: once it
      // is complete, nothing more belongs to it.
      const int got = platform::SocketReceive(socket_, buffer, sizeof buffer);
      if (got > 0) {
        observed.bytes.insert(observed.bytes.end(), buffer, buffer + got);
        // A 9-byte answer whose function byte has the high bit set is an exception, so the loop
        // stops there. For example, a read of one register expects 11 bytes, but an exception ends
        // the wait at 9 instead of idling 400 ms.
        const bool exception = observed.bytes.size() == 9 && (observed.bytes[7] & 0x80) != 0;
        // Whatever came in the same receive as the last expected byte stays in the bytes, which is
        // how surplus and duplicate replies show up.
        if (observed.bytes.size() >= expected || exception) break;
        continue;
      }
      // 0 from a receive means the peer closed in order.
      if (got == 0) {
        observed.end = 2;
      } else if (platform::SocketLastError() == platform::kSockErrTimedOut) {
        observed.end = 1;
      } else {
        observed.end = 3;
      }
      break;
    }
    // After a close or reset the socket is useless, so it is dropped and the next request
    // reconnects.
    if (observed.end >= 2) Close();
    return observed;
  }

 private:
  platform::SocketAddressV4 peer_;
  platform::SocketHandle socket_ = platform::kNoSocket;
};

// An MBAP header followed by the read request. The header holds the transaction in two big-endian
// bytes, protocol 0 and a length of 6. Unit, function 3, then start and count follow, each
// big-endian. Transaction 0x0102, for instance, gives 0x01 then 0x02.
std::vector<uint8_t> ReadHoldingRequest(uint16_t transaction, uint8_t unit, uint16_t start, uint16_t count) {
  return {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0, 0, 0, 6, unit,
          kReadHolding, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
          static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}

// The data of a read of holding registers is the start pattern wherever the
// answer looks like a reply to it.
void ExpectPatternWhereWellFormed(const Observed& observed, const std::vector<uint8_t>& request, int stationNumber,
                                  int& wellFormed) {
  // Start and count are recovered from the request itself. A reply should then be 9 + 2 * count
  // bytes, for example 15 for three registers.
  const uint16_t start = static_cast<uint16_t>((request[8] << 8) | request[9]);
  const size_t count = (request[10] << 8) | request[11];
  const size_t expected = 9 + 2 * count;
  const std::vector<uint8_t>& bytes = observed.bytes;
  for (size_t frame = 0; frame + 9 <= bytes.size(); frame += expected) {
    // Only frames carrying the request's unit and function count as well-formed. A frame with at
    // least 9 bytes that passes is counted before its data is checked.
    if (bytes[frame + 6] != request[6] || bytes[frame + 7] != request[7]) continue;
    ++wellFormed;
    ASSERT_EQ(bytes[frame + 8], 2 * count);
    // Each register is checked only while both of its bytes are present, so a frame cut short
    // compares just its leading registers.
    for (size_t k = 0; k < count && frame + 10 + 2 * k < bytes.size(); ++k) {
      const uint16_t value = static_cast<uint16_t>((bytes[frame + 9 + 2 * k] << 8) | bytes[frame + 10 + 2 * k]);
      ASSERT_EQ(value, StartRegister(Area::kHoldingRegisters, static_cast<uint16_t>(start + k), stationNumber))
          << "register " << start + k;
    }
  }
}

struct ChaosRun {
  // One Observed per request, in order.
  std::vector<Observed> transcript;
  // The fault chosen for each request, as the station recorded it.
  std::vector<FaultKind> history;
  // Per-kind fault counts from the station's counters.
  FaultCounts faults{};
  // How many frames passed the well-formed test in ExpectPatternWhereWellFormed.
  int wellFormed = 0;
};

ChaosRun RunChaos(uint64_t seed, int requests) {
  // Every kind; those that leave the client waiting for bytes that never
  // come (short frames, short garbage) less often. Late replies come well
  // within the client's wait, so that each answer lands in its own request's
  // window however loaded the machine is.
  ChaosConfig chaos = MakeChaos(seed, 0.8);
  chaos.probability[static_cast<int>(FaultKind::kShortFrame)] = 0.01;
  chaos.probability[static_cast<int>(FaultKind::kGarbage)] = 0.015;
  chaos.lateReplyDelayMs = 5;
  chaos.restartDownMs = 20;
  chaos.splitPauseMaxMs = 5;
  chaos.trickleGapMs = 1;
  // Station 9 on its own loopback address. A separate Station, not a Simulator, so each run starts
  // from sequence zero.
  Station station({.number = 9, .address = "127.0.0.9", .port = 0, .chaos = chaos});
  EXPECT_TRUE(station.Start()) << station.LastError();
  ChaosRun run;
  RawClient client(station);
  for (int i = 0; i < requests; ++i) {
    // Reconnects only when the last exchange dropped the socket. A run that cannot reconnect stops
    // early and is marked failed.
    if (!client.Connected() && !client.ConnectWithin(kWaitMs)) {
      ADD_FAILURE() << "no connection for request " << i;
      break;
    }
    // Starts spread as i * 37 mod 2900, over the plain, float and integer regions, with counts
    // cycling 1 to 5. For example, i = 7 gives start 259, count 3, and 15 expected bytes.
    const auto request = ReadHoldingRequest(static_cast<uint16_t>(i), 9, static_cast<uint16_t>(i * 37 % 2900),
                                            static_cast<uint16_t>(1 + i % 5));
    run.transcript.push_back(client.Exchange(request, 9 + 2 * (1 + i % 5)));
    ExpectPatternWhereWellFormed(run.transcript.back(), request, 9, run.wellFormed);
  }
  // Read once the loop is done, so both runs are compared over their full histories.
  run.history = station.FaultHistory();
  run.faults = station.Counters().faults;
  return run;
}

TEST(ChaosOnTheWire, TheSameSeedGivesTheSameFaultsAndBytes) {
  // A seed that meets every kind in 100 requests, and the costly short frame once.
  constexpr uint64_t kSeed = 3;
  constexpr int kRequests = 100;
  const ChaosRun first = RunChaos(kSeed, kRequests);
  const ChaosRun second = RunChaos(kSeed, kRequests);
  // A quarter of the requests is enough to show that a neighbouring seed leads elsewhere.
  const ChaosRun other = RunChaos(kSeed + 1, kRequests / 4);
  ASSERT_EQ(first.history.size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(first.history, second.history);
  EXPECT_EQ(first.faults, second.faults);
  ASSERT_EQ(first.transcript.size(), second.transcript.size());
  for (size_t i = 0; i < first.transcript.size(); ++i) {
    EXPECT_EQ(first.transcript[i], second.transcript[i])
        << "request " << i << " fault " << FaultKindName(first.history[i]);
  }
  EXPECT_NE(std::vector<FaultKind>(first.history.begin(), first.history.begin() + kRequests / 4), other.history);
  // Every kind was met, so the comparison covers them all.
  for (int kind = 1; kind < kFaultKindCount; ++kind) {
    EXPECT_GT(first.faults[kind], 0u) << FaultKindName(static_cast<FaultKind>(kind));
  }
  // More than a third of the answers must carry checkable data, so the comparison also covers real
  // register values.
  EXPECT_GT(first.wellFormed, kRequests / 3);
  // Each request gets exactly one decision, "none" included, so the per-kind counts sum to the 100
  // requests.
  uint64_t decided = 0;
  for (uint64_t count : first.faults) decided += count;
  EXPECT_EQ(decided, static_cast<uint64_t>(kRequests));
}

// A 300 ms client time-out against a 400 ms late reply and a 100 ms gap per trickled byte. Both
// faults then fail through the time-out rather than by a wrong value.
TEST(ChaosOnTheWire, LibmodbusNeverReadsAWrongValueNorWritesOneWrongly) {
  ChaosConfig chaos = MakeChaos(77, 0.25);
  chaos.lateReplyDelayMs = 400;  // past the client's time-out
  chaos.restartDownMs = 30;
  chaos.splitPauseMaxMs = 5;
  chaos.trickleGapMs = 100;  // each byte within the client's time-out, the reply past it
  Station station({.number = 5, .address = "127.0.0.5", .port = 0, .chaos = chaos});
  ASSERT_TRUE(station.Start()) << station.LastError();
  Client client(station, 5, 300);
  ASSERT_TRUE(client.ConnectWithin(kWaitMs));
  int successes = 0;
  int failures = 0;
  for (int i = 0; i < 160; ++i) {
    // Addresses 100 to 149. Requests rotate through four kinds: read four holding registers, write
    // one, read twelve coils, write a pair.
    const uint16_t address = static_cast<uint16_t>(100 + i % 50);
    bool ok = false;
    switch (i % 4) {
      case 0: {
        uint16_t values[4];
        ok = modbus_read_registers(*client, address, 4, values) == 4;
        for (int k = 0; ok && k < 4; ++k) {
          // Compared with the station's live map rather than the start pattern, since earlier
          // writes have changed it.
          ASSERT_EQ(values[k], station.GetRegister(Area::kHoldingRegisters, static_cast<uint16_t>(address + k)));
        }
        break;
      }
      case 1: {
        // A value that differs on each round, so a write that did not happen cannot match an
        // earlier one.
        const uint16_t value = static_cast<uint16_t>(0xA000 + i);
        ok = modbus_write_register(*client, address, value) == 1;
        if (ok) {
          ASSERT_EQ(station.GetRegister(Area::kHoldingRegisters, address), value);
        }
        break;
      }
      case 2: {
        uint8_t bits[12];
        ok = modbus_read_bits(*client, address, 12, bits) == 12;
        for (int k = 0; ok && k < 12; ++k) {
          ASSERT_EQ(bits[k] != 0, station.GetBit(Area::kCoils, static_cast<uint16_t>(address + k)));
        }
        break;
      }
      case 3: {
        const uint16_t values[2] = {static_cast<uint16_t>(i), static_cast<uint16_t>(~i)};
        ok = modbus_write_registers(*client, address, 2, values) == 2;
        if (ok) {
          ASSERT_EQ(station.GetPair(Area::kHoldingRegisters, address), JoinWords(values[0], values[1]));
        }
        break;
      }
    }
    // A failed request is allowed. A success must have returned correct data or applied the write,
    // as the asserts above check.
    if (ok) {
      ++successes;
      continue;
    }
    ++failures;
    client.Reconnect();  // drops whatever stale bytes the fault left
  }
  // Enough successes to show libmodbus gets through at this rate, and enough failures to show
  // faults were met.
  EXPECT_GT(successes, 60);
  EXPECT_GT(failures, 5);
  EXPECT_GT(station.Counters().FaultTotal(), 0u);
}

TEST(ChaosOnTheWire, ARestartClosesEveryConnectionAndRefusesConnectsForAWhile) {
  // Rate 1.0 with only the restart kind, so the first request restarts the station. It stays down
  // for a full second, long enough to observe.
  ChaosConfig chaos = MakeChaos(1, 1.0, 1u << static_cast<int>(FaultKind::kRestart));
  chaos.restartDownMs = 1000;
  Station station({.number = 2, .address = "127.0.0.2", .port = 0, .chaos = chaos});
  ASSERT_TRUE(station.Start()) << station.LastError();
  const uint16_t port = station.Port();
  Client idle(station);
  Client asking(station);
  ASSERT_TRUE(idle.Connect());
  ASSERT_TRUE(asking.Connect());
  uint16_t value;
  // The request that triggers the restart gets no answer.
  EXPECT_EQ(modbus_read_registers(*asking, 0, 1, &value), -1);
  Client refused(station);
  EXPECT_FALSE(refused.Connect());
  EXPECT_EQ(errno, ECONNREFUSED);
  // The idle connection is closed by the restart too, though it sent nothing before.
  EXPECT_EQ(modbus_read_registers(*idle, 0, 1, &value), -1);  // closed too

  // With chaos off, the next request is answered. ConnectWithin waits out the rest of the down
  // time.
  station.SetChaos({});
  Client later(station);
  ASSERT_TRUE(later.ConnectWithin(kWaitMs));
  EXPECT_EQ(ReadRegisters(later, Area::kHoldingRegisters, 8, 1)[0], 8);
  // The station returns on its old port.
  EXPECT_EQ(station.Port(), port);
  const StationCounters counters = station.Counters();
  EXPECT_EQ(counters.restarts, 1u);
  EXPECT_EQ(counters.faults[static_cast<int>(FaultKind::kRestart)], 1u);
}

// ---------------------------------------------------------------- the program

TEST(CommandLine, HelpShowsOptionsAndTheStartPattern) {
  // Help goes to out with status 0. The listed texts cover the options, the start pattern and the
  // format of the ready lines.
  std::ostringstream out, err;
  char* argv[] = {const_cast<char*>("plcsim"), const_cast<char*>("--help")};
  EXPECT_EQ(RunCommandLine(2, argv, out, err), 0);
  for (const char* text : {"--station N=IP[:PORT]", "--chaos SEED", "--chaos-rate P", "--duration S",
                           "Start pattern", "r + 0.5", "station N listening on IP:PORT"}) {
    EXPECT_NE(out.str().find(text), std::string::npos) << text;
  }
}

TEST(CommandLine, BadArgumentsExitWithTwoAndAnUnusableAddressWithOne) {
  // A missing number or address, a port above 65535, a missing value, a negative duration, a
  // non-numeric seed, a rate above 1, an unknown kind, a non-numeric delay and an unknown option.
  // Each exits 2 and points to --help.
  const std::vector<std::vector<std::string>> bad = {
      {"--station", "1"},           {"--station", "x=127.0.0.1"}, {"--station", "1=127.0.0.1:99999"},
      {"--station"},                {"--duration", "-1"},         {"--chaos", "seed"},
      {"--chaos-rate", "1.5"},      {"--chaos-kinds", "bogus"},   {"--delay", "soon"},
      {"--frobnicate"}};
  for (const auto& arguments : bad) {
    std::vector<std::string> words = {"plcsim"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine(static_cast<int>(argv.size()), argv.data(), out, err), 2) << words[1];
    EXPECT_NE(err.str().find("--help"), std::string::npos) << err.str();
  }
  std::string words[] = {"plcsim", "--station", "1=192.168.0.10:1502", "--duration", "0"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data()};
  std::ostringstream out, err;
  // A valid but non-loopback address passes parsing and fails at start, so it exits 1, not 2, and
  // names loopback.
  EXPECT_EQ(RunCommandLine(5, argv, out, err), 1);
  EXPECT_NE(err.str().find("loopback"), std::string::npos) << err.str();
}

TEST(CommandLine, ServesUntilSignalledAndPrintsItsCounters) {
  // A port that was free a moment ago.
  const platform::SocketHandle probe =
      platform::SocketListen(platform::MakeSocketAddress("127.0.0.3", 0), 1);
  ASSERT_NE(probe, platform::kNoSocket);
  const uint16_t port = platform::SocketLocalPort(probe);
  platform::SocketClose(probe);

  // Station 4 on a fixed port and station 5 on a chosen one. Chaos seed 11 at rate 0 means no
  // faults. The 60 s duration is only an upper bound, since the signal ends the run sooner.
  std::string words[] = {"plcsim", "--station", "4=127.0.0.3:" + std::to_string(port), "--station", "5=127.0.0.4",
                         "--chaos", "11", "--chaos-rate", "0", "--duration", "60"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  std::ostringstream out, err;
  int status = -1;
  // Runs in its own thread, so the test can act as a client and then signal it.
  std::thread program([&] { status = RunCommandLine(static_cast<int>(argv.size()), argv.data(), out, err); });

  // Once a client is served the stations run, with the signals blocked.
  modbus_t* client = modbus_new_tcp("127.0.0.3", port);
  bool connected = false;
  // Up to 500 tries, 10 ms apart: about five seconds for the stations to come up.
  for (int attempt = 0; attempt < 500 && !connected; ++attempt) {
    connected = modbus_connect(client) == 0;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(connected);
  uint16_t value = 0;
  EXPECT_EQ(modbus_read_registers(client, kStationNumberRegister, 1, &value), 1);
  EXPECT_EQ(value, 4);
  modbus_close(client);
  modbus_free(client);
  // SIGTERM is sent to the program's own thread. The test expects the run to end with status 0,
  // well before the duration.
  pthread_kill(program.native_handle(), SIGTERM);
  program.join();

  EXPECT_EQ(status, 0) << err.str();
  const std::string text = out.str();
  // The listening lines come in station order, station 5 with a nonzero chosen port, followed by
  // "ready".
  EXPECT_TRUE(std::regex_search(text, std::regex("^station 4 listening on 127\\.0\\.0\\.3:" + std::to_string(port) +
                                                 "\nstation 5 listening on 127\\.0\\.0\\.4:[1-9][0-9]*\nready\n")))
      << text;
  // The one read made above, counted once at every stage on one connection.
  EXPECT_NE(text.find("station 4 counters received=1 dropped=0 executed=1 replies=1 connections=1 restarts=0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("station 4 faults late=0 reset=0 close-mid-frame=0 garbage=0 wrong-tid=0 wrong-unit=0 "
                      "wrong-function=0 exception=0 short=0 long=0 split=0 duplicate=0 restart=0 trickle=0 total=0\n"),
            std::string::npos)
      << text;
  // Station 5 had no client, so it received nothing.
  EXPECT_NE(text.find("station 5 counters received=0"), std::string::npos) << text;
}

}  // namespace
}  // namespace plcsim

#else  // the simulator is built on libmodbus, for Linux only

// Without the simulator this file reports a single skipped test instead of none.
TEST(Plcsim, RunsOnLinuxOnly) { GTEST_SKIP() << "the PLC simulator is built for Linux only"; }

#endif
