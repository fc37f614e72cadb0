// How close the driver comes to the machine's limit, and how it compares with
// libmodbus's client, against one libmodbus server on loopback.
//
// Usage: toldex_bench [--rounds N] [--quick] [--driver PATH] [--starts-only]
//   --driver PATH   load another build of the driver (an older one, for before
//                   and after figures of the same bench)
//   --starts-only   only the starts and ends of large plants
// Run it through scripts/bench, which builds the release preset first.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "bench_server.h"
#include "records/host_records.h"
#include "qirpro.h"

namespace {

using toldex::DriverRequest;
using toldex::GateAddress;
using toldex::GateIo;
using Clock = std::chrono::steady_clock;
using VpiMainFn = int32_t (*)(DriverRequest*);

// The same CPU number is given to each ServerProcess's Start and to PinToCpu.
constexpr int kCpu = 0;
// Operations timed per round for each case. --quick uses a quarter of this, 1000.
constexpr int kOpsPerRound = 4000;

// Rounds per case, and every printed rate is their median. --quick sets 3 after the arguments are
// read, so it overrides --rounds.
int g_rounds = 7;
bool g_quick = false;
// When empty, the driver beside the executable is loaded.
std::string g_driverPath;
bool g_startsOnly = false;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sorts a copy, so the caller's order stays. With 7 rates it returns the fourth smallest; with an
// even count such as 4 it returns the upper middle one (index 2); with no rates it returns 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// ---------------------------------------------------------------- raw socket
class RawClient {
 public:
  // TCP_NODELAY makes each small request leave at once, instead of waiting to be joined with later
  // data.
  explicit RawClient(const bench::Listener& server) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port);
    address.sin_addr.s_addr = inet_addr(server.address.c_str());
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~RawClient() { close(fd_); }
  // Read holding register 0, unit 1: 12 bytes out, 11 bytes back.
  bool ReadOne() {
    static const uint8_t kRequest[12] = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
    // With MSG_NOSIGNAL, a closed peer gives an error return rather than SIGPIPE. A partial send
    // counts as a failure.
    if (send(fd_, kRequest, sizeof kRequest, MSG_NOSIGNAL) != sizeof kRequest) return false;
    uint8_t reply[16];
    int got = 0;
    // recv may deliver the reply in pieces, so the loop runs until 11 bytes are in; the 16-byte
    // buffer leaves room for a little more. A return of zero or an error ends the call with false.
    while (got < 11) {
      const ssize_t n = recv(fd_, reply + got, sizeof reply - got, 0);
      if (n <= 0) return false;
      got += static_cast<int>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// ---------------------------------------------------------------- the driver
class Driver {
 public:
  // Resolves VpiMain and asks it, with no instance block, for the driver's info, keeping only
  // instanceSize. With RTLD_NOW, unresolved symbols fail at dlopen rather than at their first use.
  // The library is never closed.
  bool Load(const std::string& path) {
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      std::fprintf(stderr, "bench: %s\n", dlerror());
      return false;
    }
    vpiMain_ = reinterpret_cast<VpiMainFn>(dlsym(library_, "VpiMain"));
    toldex::DriverInfo info{};
    DriverRequest request{};
    request.op = toldex::kOpGetVpiInfo;
    request.params = &info;
    vpiMain_(&request);
    instanceSize_ = info.instanceSize;
    return vpiMain_ != nullptr;
  }
  // The number of bytes each Instance allocates as its block.
  int32_t instanceSize() const { return instanceSize_; }
  VpiMainFn vpiMain() const { return vpiMain_; }

 private:
  void* library_ = nullptr;
  VpiMainFn vpiMain_ = nullptr;
  int32_t instanceSize_ = 0;
};

class Instance {
 public:
  // The block is a zero-filled vector of instanceSize bytes owned by this object, and the same
  // pointer goes with every call as the request's instance.
  Instance(const Driver& driver, int32_t driverNumber)
      : vpiMain_(driver.vpiMain()), block_(driver.instanceSize()), driverNumber_(driverNumber) {}
  // A fresh request is built for each call, so threads sharing one Instance, as in AggregateRate
  // and the independence test, do not share a request. The driver's status is returned unchanged.
  int32_t Call(int32_t op, void* params) {
    DriverRequest request{};
    request.instance = block_.data();
    request.op = op;
    request.driverNumber = driverNumber_;
    request.params = params;
    return vpiMain_(&request);
  }
  int32_t ColdStart() {
    toldex::ColdStartParams params{};
    params.startMode = 1;
    params.timeoutCs = 100;
    return Call(toldex::kOpColdStart, &params);
  }
  // Changes the time-out first, then warm-starts each listed station in order. The status of every
  // call is discarded.
  void SetTimeoutAndReconnect(int32_t timeoutMs, const std::vector<int>& stations) {
    toldex::ChangeParams change{};
    change.newTimeoutMs = timeoutMs;
    Call(toldex::kOpChangeVpiParams, &change);
    for (int station : stations) {
      toldex::WarmStartParams warm{station};
      Call(toldex::kOpWarmStart, &warm);
    }
  }
  int32_t EndVpi() { return Call(toldex::kOpEndVpi, nullptr); }

 private:
  VpiMainFn vpiMain_;
  std::vector<uint8_t> block_;
  int32_t driverNumber_;
};

// A parsed gate, ready to be read or written as a host does.
struct Gate {
  // io.address points into this string.
  std::string text;
  GateIo io{};
  // Holds up to 128 elements of 32 bits, enough for the 125-element block gate. io.value points
  // here, so a copied Gate keeps aiming at the original's buffers until it is re-pointed.
  uint32_t value[128]{};

  // A positive blockLength selects the block parser and becomes elementCount; otherwise the single
  // parser runs and elementCount is 1. Only a status of 0 counts as accepted, and only then are
  // the parsed fields copied from the GateAddress into io.
  bool Parse(Instance& instance, int32_t gateType, int32_t blockLength = 0) {
    GateAddress address{};
    address.address = text.c_str();
    address.gateType = gateType;
    address.blockLength = blockLength;
    const int op = blockLength > 0 ? toldex::kOpBlockAddressParser : toldex::kOpSingleAddressParser;
    if (instance.Call(op, &address) != 0) {
      std::fprintf(stderr, "bench: gate %s refused\n", text.c_str());
      return false;
    }
    io.address = text.c_str();
    io.plcNumber = address.plcNumber;
    io.memoryType = address.memoryType;
    io.registerAddress = address.registerAddress;
    io.bitNumber = address.bitNumber;
    io.bitWidth = address.bitWidth;
    io.elementCount = blockLength > 0 ? blockLength : 1;
    io.gateId = 100000;  // an id that no switch gate has
    io.value = value;
    return true;
  }
};

// Reads from `threads` host threads for a while, each going round all the
// gates from its own place; reads per second, all threads together.
double AggregateRate(Instance& instance, const std::vector<Gate>& gates, int threads, size_t stride) {
  const double seconds = g_quick ? 0.5 : 1.5;
  std::atomic<long> total{0};
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    // Each thread copies the gates and re-points io into its own copy, so no two threads share a
    // value buffer, though all of them call the one Instance.
    workers.emplace_back([&, t] {
      std::vector<Gate> mine = gates;
      for (Gate& g : mine) {
        g.io.value = g.value;
        g.io.address = g.text.c_str();
      }
      long count = 0;
      // Thread t starts at gate t × stride and walks forward, wrapping with i % size. Only reads
      // returning 0 are counted.
      for (size_t i = static_cast<size_t>(t) * stride; Seconds(Clock::now() - start) < seconds; ++i) {
        if (instance.Call(toldex::kOpSingleRead, &mine[i % mine.size()].io) == 0) ++count;
      }
      total += count;
    });
  }
  for (auto& w : workers) w.join();
  // The time runs up to the last join, so thread start-up and join are included.
  return total / Seconds(Clock::now() - start);
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// The line reads like "VmRSS:   1234 kB". strtol skips the spaces after the six-character prefix
// and stops at " kB". The result is 0 when no such line is found.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs `operation` `count` times and returns operations per second (0 on a failure).
double Rate(int count, const std::function<bool()>& operation) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!operation()) return 0;
  }
  return count / Seconds(Clock::now() - start);
}

// One timed path; rates gets one entry per round.
struct Case {
  std::string name;
  std::function<bool()> operation;
  std::vector<double> rates;
};

void PrintRow(const char* name, double value, const char* unit, const std::string& note = "") {
  // Ratios and per-operation counts need their decimals; rates do not.
  const int decimals = std::strcmp(unit, "x") == 0 || std::strcmp(unit, "allocs/op") == 0 ? 3 : 1;
  // For example, a value of 1.0432 with unit "x" prints as 1.043, while an ops/s value prints with
  // one decimal.
  std::printf("| %-44s | %14.*f | %-10s | %s\n", name, decimals, value, unit, note.c_str());
}

// A loopback listener on a port the system picks; `bound` gets its address.
int ListenOn(const std::string& address, int backlog, sockaddr_in& bound) {
  // sin_port stays 0, so bind lets the system choose a free port. getsockname then writes the
  // chosen port back into bound, in network order.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  bound = sockaddr_in{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = inet_addr(address.c_str());
  bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
  listen(fd, backlog);
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return fd;
}

// A station that answers a connect (the system queues it) and never reads.
int AnsweringSocket(const std::string& address, uint16_t& port) {
  sockaddr_in bound;
  // With a backlog of 64, the system completes incoming connects and queues them without an
  // accept. The descriptor must stay open as long as the station is needed.
  const int fd = ListenOn(address, 64, bound);
  port = ntohs(bound.sin_port);
  return fd;
}

// A listener whose accept queue is full: a connect to it hangs until the
// client's time-out. Filled with our own connects until one does not finish.
struct HangingStation {
  int listener = -1;
  uint16_t port = 0;
  std::vector<int> fillers;
  explicit HangingStation(const std::string& address) {
    sockaddr_in bound;
    // Backlog 0 asks for the smallest accept queue, so a few filler connects fill it.
    listener = ListenOn(address, 0, bound);
    port = ntohs(bound.sin_port);
    for (int i = 0; i < 16; ++i) {
      const int filler = socket(AF_INET, SOCK_STREAM, 0);
      // A 300 ms send time-out bounds each filler's connect, so the first filler that meets a full
      // queue fails after that wait and ends the loop; at most 16 are tried. The failed filler is
      // kept too and closed with the rest.
      timeval wait{0, 300000};
      setsockopt(filler, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      fillers.push_back(filler);
      if (connect(filler, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) break;
    }
  }
  ~HangingStation() {
    for (int fd : fillers) close(fd);
    close(listener);
  }
};

// ColdStart and EndVpi of a plant of `stations`, every fourth of which never
// accepts; milliseconds of each.
std::pair<double, double> TimeStartAndEnd(const Driver& driver, const std::filesystem::path& dir,
                                          int stations, int32_t driverNumber) {
  std::vector<int> answering;
  std::vector<std::unique_ptr<HangingStation>> hanging;
  for (int h = 0; h < 4; ++h) hanging.push_back(std::make_unique<HangingStation>("127.0.250." + std::to_string(h + 1)));
  std::string ini = "BUS=M,D\n";
  for (int s = 0; s < stations; ++s) {
    if (s % 4 == 3) {
      const HangingStation& h = *hanging[s / 4 % hanging.size()];
      ini += std::to_string(s) + " 127.0.250." + std::to_string(s / 4 % hanging.size() + 1) + " " + std::to_string(h.port) + "\n";
    } else {
      uint16_t port = 0;
      const std::string address = "127.0." + std::to_string(2 + s / 200) + "." + std::to_string(1 + s % 200);
      answering.push_back(AnsweringSocket(address, port));
      ini += std::to_string(s) + " " + address + " " + std::to_string(port) + "\n";
    }
  }
  char name[32];
  // The file is named after the driver number, as in TOLDEX40.INT for 40, and the Instance below
  // gets the same number. It is written into dir, which main has also made the current directory.
  std::snprintf(name, sizeof name, "TOLDEX%02d.INT", driverNumber);
  WriteFile(dir / name, ini);
  Instance plant(driver, driverNumber);
  // ColdStart and EndVpi are timed separately, and their statuses are ignored.
  const auto start = Clock::now();
  plant.ColdStart();
  const double startMs = Seconds(Clock::now() - start) * 1000;
  const auto end = Clock::now();
  plant.EndVpi();
  const double endMs = Seconds(Clock::now() - end) * 1000;
  // The hanging listeners close when their unique_ptrs are destroyed on return.
  for (int fd : answering) close(fd);
  return {startMs, endMs};
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // atoi gives 0 for a non-number, so a bad --rounds leaves zero rounds and every median at 0. A
    // final option with no value after it is ignored.
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) g_rounds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--quick") == 0) g_quick = true;
    if (std::strcmp(argv[i], "--driver") == 0 && i + 1 < argc) g_driverPath = argv[++i];
    if (std::strcmp(argv[i], "--starts-only") == 0) g_startsOnly = true;
  }
  if (g_quick) g_rounds = 3;
  const int opsPerRound = g_quick ? kOpsPerRound / 4 : kOpsPerRound;

  // The default driver is the libtoldexdr.so in the executable's own directory, found through
  // /proc/self/exe.
  const std::filesystem::path binDir = std::filesystem::canonical("/proc/self/exe").parent_path();
  Driver driver;
  if (!driver.Load(g_driverPath.empty() ? (binDir / "libtoldexdr.so").string() : g_driverPath)) return 1;
  // Driver logging goes to /dev/null at level 32 already for the start timings.
  QirCtlLogToFile("/dev/null");
  QirCtlSetLogLevel(32);

  // Starts and ends of large plants, a quarter of whose stations never accept
  // (time-out 1000 ms: in turn, each of them costs one).
  {
    // The process id in the name keeps simultaneous runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("toldex-bench-starts-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The plant files are written here, and it is the current directory while the plants start.
    std::filesystem::current_path(dir);
    std::printf("\n| %-44s | %14s | %-10s | %s\n", "measure", "value", "unit", "note");
    std::printf("|%s|%s|%s|%s\n", std::string(46, '-').c_str(), std::string(16, '-').c_str(),
                std::string(12, '-').c_str(), "------");
    // Driver numbers 40, 41 and 42 go to the plants of 16, 64 and 256 stations, each with its own
    // file.
    int32_t number = 40;
    for (int stations : {16, 64, 256}) {
      const auto [startMs, endMs] = TimeStartAndEnd(driver, dir, stations, number++);
      const std::string name = "ColdStart, " + std::to_string(stations) + " stations, 1/4 never accept";
      // The note gives the expected cost: 256 stations give "64 x 1000 ms in turn".
      PrintRow(name.c_str(), startMs, "ms", std::to_string(stations / 4) + " x 1000 ms in turn");
      if (stations == 256) PrintRow("EndVpi, 256 stations", endMs, "ms");
    }
    // Leaves the directory before it is removed.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    // --starts-only stops here, before any server process is started.
    if (g_startsOnly) return 0;
  }

  // One server process: a fast station, a slow one (50 ms), sixteen more.
  std::vector<bench::Listener> listeners = {{"127.0.0.1", 0, 0}, {"127.0.0.2", 0, 50}};
  for (int i = 1; i <= 16; ++i) listeners.push_back({"127.0.1." + std::to_string(i), 0, 0});
  bench::ServerProcess server;
  if (!server.Start(listeners, kCpu)) return 1;
  bench::PinToCpu(kCpu);

  const auto workDir = std::filesystem::temp_directory_path() / ("toldex-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(workDir);
  std::filesystem::current_path(workDir);
  // The file is built after Start, from the listeners' port fields. Stations 1 and 2 are the fast
  // and slow listeners, and stations 10 to 25 are the sixteen.
  std::string ini = "BUS=M,D\n";
  ini += "1 " + listeners[0].address + " " + std::to_string(listeners[0].port) + "\n";
  ini += "2 " + listeners[1].address + " " + std::to_string(listeners[1].port) + "\n";
  for (int i = 0; i < 16; ++i) {
    const auto& l = listeners[2 + i];
    ini += std::to_string(10 + i) + " " + l.address + " " + std::to_string(l.port) + "\n";
  }
  WriteFile(workDir / "TOLDEX01.INT", ini);

  // Level-8 lines are dropped before they are formatted; level-32 lines go to /dev/null.
  QirCtlLogToFile("/dev/null");
  QirCtlSetLogLevel(32);

  // Driver number 1 matches TOLDEX01.INT.
  Instance instance(driver, 1);
  if (instance.ColdStart() != 0) {
    std::fprintf(stderr, "bench: ColdStart failed\n");
    return 1;
  }
  // single and block share one text, and block is parsed as a 125-element block gate. Any refused
  // gate ends the bench with status 1.
  Gate single{"0140001"}, block{"0140001"}, write{"0140002"}, bit{"01400033"}, slow{"0240001"};
  if (!single.Parse(instance, 0) || !block.Parse(instance, 0, 125) || !write.Parse(instance, 0) ||
      !bit.Parse(instance, 6) || !slow.Parse(instance, 0)) {
    return 1;
  }
  std::vector<Gate> spread(16);
  for (int i = 0; i < 16; ++i) {
    // The texts run from 1040001 to 2540001, one for each station from 10 to 25.
    spread[i].text = std::to_string(10 + i) + "40001";
    if (!spread[i].Parse(instance, 0)) return 1;
  }

  RawClient raw(listeners[0]);
  // libmodbus reaches the same fast listener as the raw client and the single gate, as unit 1.
  modbus_t* client = modbus_new_tcp(listeners[0].address.c_str(), listeners[0].port);
  modbus_set_slave(client, 1);
  if (modbus_connect(client) != 0) {
    std::fprintf(stderr, "bench: libmodbus cannot connect\n");
    return 1;
  }
  uint16_t registers[125];
  uint16_t counter = 0;
  // Each case keeps a pointer to a Gate that lives until main returns, so it always uses that
  // gate's current io.
  auto vpi = [&instance](int32_t op, Gate& gate) {
    return [&instance, op, target = &gate] { return instance.Call(op, &target->io) == 0; };
  };

  // The ratios below pick cases by index: 0 raw, 1 and 3 libmodbus reads, 2 SingleRead, 4
  // BlockRead, 5 libmodbus write, 6 SingleWrite, 7 bit write. Reordering the cases changes what
  // the ratios compare.
  std::vector<Case> cases = {
      {"raw: read 1 register", [&] { return raw.ReadOne(); }, {}},
      {"libmodbus: modbus_read_registers(1)", [&] { return modbus_read_registers(client, 0, 1, registers) == 1; }, {}},
      {"driver: SingleRead", vpi(toldex::kOpSingleRead, single), {}},
      {"libmodbus: modbus_read_registers(125)", [&] { return modbus_read_registers(client, 0, 125, registers) == 125; }, {}},
      {"driver: BlockRead 125 registers", vpi(toldex::kOpBlockRead, block), {}},
      {"libmodbus: modbus_write_register", [&] { return modbus_write_register(client, 1, ++counter) == 1; }, {}},
      {"driver: SingleWrite", [&] { write.value[0] = static_cast<uint32_t>(++counter) << 16; return instance.Call(toldex::kOpSingleWrite, &write.io) == 0; }, {}},
      {"driver: bit write (read + write)", [&] { bit.value[0] = (++counter & 1u) << 16; return instance.Call(toldex::kOpSingleWrite, &bit.io) == 0; }, {}},
  };
  // Warm up every path once.
  for (Case& c : cases) Rate(200, c.operation);
  // Each round runs all cases in turn, so a slow spell on the machine touches every case, not just
  // one.
  for (int round = 0; round < g_rounds; ++round) {
    for (Case& c : cases) c.rates.push_back(Rate(opsPerRound, c.operation));
  }
  // Logging cost: every level-8 line formatted and written.
  QirCtlSetLogLevel(0);
  std::vector<double> formatted;
  // cases[2] is SingleRead. The level goes back to 32 afterwards, so later figures are taken
  // without formatting.
  for (int round = 0; round < g_rounds; ++round) formatted.push_back(Rate(opsPerRound, cases[2].operation));
  QirCtlSetLogLevel(32);

  std::printf("\n| %-44s | %14s | %-10s | %s\n", "measure", "value", "unit", "note");
  std::printf("|%s|%s|%s|%s\n", std::string(46, '-').c_str(), std::string(16, '-').c_str(),
              std::string(12, '-').c_str(), "------");
  for (const Case& c : cases) PrintRow(c.name.c_str(), Median(c.rates), "ops/s", "median of " + std::to_string(g_rounds) + " rounds");
  PrintRow("driver: SingleRead, level-8 lines formatted", Median(formatted), "ops/s");
  const double rawRate = Median(cases[0].rates), modbusRate = Median(cases[1].rates);
  const double readRate = Median(cases[2].rates);
  PrintRow("ratio SingleRead / libmodbus read", readRate / modbusRate, "x", "goal >= 1.0");
  // Raw rate over driver rate equals driver time per op over raw time per op: 20000 raw and 18000
  // driver reads per second give 1.111, within the goal.
  PrintRow("ratio raw / SingleRead (time per op)", rawRate / readRate, "x", "goal <= 1.15");
  PrintRow("ratio BlockRead / libmodbus read(125)", Median(cases[4].rates) / Median(cases[3].rates), "x");
  PrintRow("ratio SingleWrite / libmodbus write", Median(cases[6].rates) / Median(cases[5].rates), "x");

  // Heap allocations per operation on each driver path.
  const struct {
    const char* name;
    int32_t op;
    Gate* gate;
  } paths[] = {{"allocations per SingleRead", toldex::kOpSingleRead, &single},
               {"allocations per BlockRead", toldex::kOpBlockRead, &block},
               {"allocations per SingleWrite", toldex::kOpSingleWrite, &write},
               {"allocations per bit write", toldex::kOpSingleWrite, &bit}};
  // Counts allocations over 1000 calls without checking their statuses. One allocation in 1000
  // calls prints as 0.001.
  for (const auto& path : paths) {
    constexpr int kCount = 1000;
    bench::StartCountingAllocations();
    for (int i = 0; i < kCount; ++i) instance.Call(path.op, &path.gate->io);
    PrintRow(path.name, static_cast<double>(bench::StopCountingAllocations()) / kCount, "allocs/op", "goal 0");
  }

  // Independence of stations: a fast reader alone, then beside a slow one.
  {
    const double seconds = g_quick ? 0.5 : 1.5;
    // Reads the fast single gate for the given time, with or without a second thread reading the
    // slow gate on the same Instance. Every fast call is counted, whatever its status.
    auto fastRate = [&](bool withSlow) {
      std::atomic<bool> stop{false};
      std::thread slowReader;
      if (withSlow) {
        slowReader = std::thread([&] {
          Gate gate = slow;
          gate.io.value = gate.value;
          while (!stop) instance.Call(toldex::kOpSingleRead, &gate.io);
        });
        // The pause lets the slow reader's first call get under way before the fast loop is timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      int count = 0;
      const auto start = Clock::now();
      while (Seconds(Clock::now() - start) < seconds) {
        instance.Call(toldex::kOpSingleRead, &single.io);
        ++count;
      }
      const double rate = count / Seconds(Clock::now() - start);
      // stop is checked only between calls, so the join waits out the slow read in progress,
      // outside the timed span.
      stop = true;
      if (slowReader.joinable()) slowReader.join();
      return rate;
    };
    std::vector<double> solo, beside;
    // Alone and beside alternate for three rounds, whatever --rounds says.
    for (int round = 0; round < 3; ++round) {
      solo.push_back(fastRate(false));
      beside.push_back(fastRate(true));
    }
    PrintRow("fast station alone", Median(solo), "ops/s");
    PrintRow("fast station while a 50 ms station is read", Median(beside), "ops/s");
    PrintRow("ratio beside / alone", Median(beside) / Median(solo), "x", "goal >= 0.9");
  }

  // Aggregate rate over sixteen stations.
  for (int threads : {1, 2, 4}) {
    const std::string name = "aggregate, " + std::to_string(threads) + " thread(s), 16 stations";
    // With stride 1, the second of two threads starts on the second gate.
    PrintRow(name.c_str(), AggregateRate(instance, spread, threads, 1), "ops/s", "reported, no target");
  }
  // Instance 1 ends before the 256-station plant starts.
  instance.EndVpi();

  // Aggregate rate in a plant of 256 stations, each served by a connection of
  // its own.
  {
    std::vector<bench::Listener> plant;
    for (int s = 0; s < 256; ++s) plant.push_back({"127.0." + std::to_string(2 + s / 200) + "." + std::to_string(1 + s % 200), 0, 0});
    bench::ServerProcess plantServer;
    if (!plantServer.Start(plant, kCpu)) return 1;
    std::string all = "BUS=M,D\n";
    for (int s = 0; s < 256; ++s) all += std::to_string(s) + " " + plant[s].address + " " + std::to_string(plant[s].port) + "\n";
    WriteFile(workDir / "TOLDEX04.INT", all);
    Instance big(driver, 4);
    // The ColdStart status is not checked here.
    big.ColdStart();
    std::vector<Gate> gates;
    // A gate names one of the 64 PLCs; the other stations stand by (backups)
    // and only make the plant as large as a full one.
    for (int s = 1; s <= 64; ++s) {
      // The texts run from 0140001 to 6440001. A refused gate is left out, and each row names how
      // many gates were kept.
      char text[16];
      std::snprintf(text, sizeof text, "%02d40001", s);
      Gate gate{text};
      if (gate.Parse(big, 0)) gates.push_back(gate);
    }
    // With 64 gates, threads start at gates 0, 16, 32 and 48 and then wrap, so the fifth of 16
    // threads starts at 64 % 64 = 0.
    for (int threads : {1, 4, 16}) {
      const std::string name = "aggregate, " + std::to_string(threads) + " thread(s), " + std::to_string(gates.size()) + " PLCs of 256 stations";
      // Each thread starts 16 stations further on, so that they meet less.
      PrintRow(name.c_str(), AggregateRate(big, gates, threads, 16), "ops/s", "reported, no target");
    }
    big.EndVpi();
    // The plant server stops while the first server is still running.
    plantServer.Stop();
  }
  // The libmodbus client is closed before its server stops.
  modbus_close(client);
  modbus_free(client);
  server.Stop();

  // Failover: PLC 3 served by station 3, backup station 4, socket time-out 200 ms.
  constexpr int32_t kTimeoutMs = 200;
  // After one untimed read, the master is paused if pause is set and stopped otherwise. The next
  // read is timed, and its status is returned with the milliseconds.
  auto failover = [&](bool pause) {
    std::vector<bench::Listener> master = {{"127.0.0.3", 0, 0}}, backup = {{"127.0.0.4", 0, 0}};
    bench::ServerProcess masterServer, backupServer;
    masterServer.Start(master, kCpu);
    backupServer.Start(backup, kCpu);
    // Station 3 is on the master and station 4 on the backup, with BACKUP_3 = 4 in driver 2's
    // file.
    WriteFile(workDir / "TOLDEX02.INT", "3 127.0.0.3 " + std::to_string(master[0].port) + "\n4 127.0.0.4 " +
                                             std::to_string(backup[0].port) + "\nBACKUP_3 = 4\n");
    Instance pair(driver, 2);
    pair.ColdStart();
    // Sets the 200 ms time-out and warm-starts both stations.
    pair.SetTimeoutAndReconnect(kTimeoutMs, {3, 4});
    Gate gate{"0340001"};
    gate.Parse(pair, 0);
    // The master still answers at this point.
    pair.Call(toldex::kOpSingleRead, &gate.io);
    if (pause) {
      masterServer.Pause();
    } else {
      masterServer.Stop();
    }
    const auto start = Clock::now();
    const int32_t status = pair.Call(toldex::kOpSingleRead, &gate.io);
    const double ms = Seconds(Clock::now() - start) * 1000;
    // Resume is called in both cases, before EndVpi.
    masterServer.Resume();
    pair.EndVpi();
    return std::make_pair(ms, status);
  };
  for (bool pause : {false, true}) {
    const auto [ms, status] = failover(pause);
    // The ratio is cut to four characters: 412 ms gives 2.060000, which becomes "2.06".
    const std::string note = "status " + std::to_string(status) + ", " + std::to_string(ms / kTimeoutMs).substr(0, 4) +
                             " x time-out of " + std::to_string(kTimeoutMs) + " ms";
    PrintRow(pause ? "failover read, master stops answering" : "failover read, master stops accepting", ms, "ms",
             note);
  }

  // Memory with 256 stations configured.
  {
    std::vector<bench::Listener> one = {{"127.0.0.5", 0, 0}};
    bench::ServerProcess many;
    many.Start(one, kCpu);
    std::string all;
    // All 256 stations share one listener's address and port, and this file has no BUS line.
    for (int s = 0; s < 256; ++s) all += std::to_string(s) + " 127.0.0.5 " + std::to_string(one[0].port) + "\n";
    WriteFile(workDir / "TOLDEX03.INT", all);
    // The growth includes the zero-filled block made by the Instance constructor as well as
    // whatever ColdStart adds.
    const long before = ResidentKiB();
    Instance big(driver, 3);
    big.ColdStart();
    const long after = ResidentKiB();
    // An instanceSize of 65536 bytes prints as 64.0.
    PrintRow("instance block (instanceSize)", driver.instanceSize() / 1024.0, "KiB");
    PrintRow("resident memory, 256 stations connected", static_cast<double>(after), "KiB",
             "grew by " + std::to_string(after - before) + " KiB at ColdStart");
    big.EndVpi();
  }
  // Leaves workDir before it and its files are removed.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(workDir);
  return 0;
}
