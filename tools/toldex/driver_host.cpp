/*
 * Hosts the driver library in this process and runs reads and writes of gates through it,
 * reporting each call's status, time, log lines, serving station and cause. Open loads the
 * library, quietly rereads the initialisation file to learn the address base, stations' addresses,
 * unit ids and backup pairs, may start a relay on a rewritten copy of the file, then changes
 * directory and makes the session that Start cold-starts. Around each Read or Write, Watch reads
 * the PLC's stations through diagnostic gates and NoteHappenedBefore saves every station's
 * happenings; NoteServing compares these after the call to find the station, failover and cause.
 * Diagnostic and switch gates are made once and cached.
 */
#include "driver_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "driver_words.h"
#include "platform/thread.h"
#include "qirpro.h"

namespace toldex::cli {
namespace {

// The cold start gets at least this long; StartTimeoutMs takes the larger of this and the option.
constexpr int32_t kMinimumColdStartMs = 1000;
// ColdStart takes its time-out in units of 10 ms, rounded up in Start: 1500 ms gives 150, 1234 ms
// gives 124.
constexpr int32_t kMillisecondsPerTimeoutUnit = 10;
// Set on a gate before parsing; the parser fills in the real memory type.
constexpr int32_t kNoMemoryType = -1;
// SetSwitch posts the switch value again every 400 ms and reads it back every 50 ms until the
// driver shows it.
constexpr uint32_t kSwitchRepostMs = 400;
constexpr uint32_t kSwitchCheckMs = 50;
// Driver lines starting with this prefix are left out of CallNotes.
constexpr char kServingLinePrefix[] = "TolDEX : SingleRead() Tags for plc";

double MillisecondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

// Status 0 is ok, 2 a communication failure, and every other value is reported as refused.
const char* StatusText(int32_t status) {
  switch (status) {
    case 0: return "ok";
    case 2: return "comm failure";
    default: break;
  }
  return "refused";
}

std::string StationCell(int station, const std::string& address, int unit) {
  // For station 3 at "a:502" with unit 1 this gives "3 (a:502, unit 1)"; a negative unit leaves
  // the unit out.
  return std::to_string(station) + " (" + address + (unit >= 0 ? ", unit " + std::to_string(unit) : "") + ")";
}

std::string ResponseText(const CallOutcome& outcome) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f ms", outcome.responseMs);
  std::string response = text;
  // The attempt count is added only when the call took more than one.
  if (outcome.attempts > 1) response += ", " + std::to_string(outcome.attempts) + " attempts";
  return response;
}

std::string OutcomeStatusText(const CallOutcome& outcome) {
  // A Modbus exception code, when one was found, names the outcome in place of the bare status.
  return outcome.exception >= 0 ? ExceptionName(outcome.exception) : StatusText(outcome.status);
}

std::vector<LogEntry> ShownLines(const CallOutcome& outcome) {
  std::vector<LogEntry> shown;
  for (const LogEntry& entry : outcome.lines) {
    // A successful call shows only lines at event level or above; a failed call shows every line
    // it logged.
    if (outcome.status != 0 || entry.level >= kLevelEvent) shown.push_back(entry);
  }
  return shown;
}

std::string FailoverNote(const CallOutcome& outcome, const char* what) {
  std::string note = "failover: ";
  if (outcome.failedStation >= 0) note += "station " + std::to_string(outcome.failedStation) + " stopped answering, ";
  return note + "station " + std::to_string(outcome.station) + " " + what;
}

std::vector<std::string> CallNotes(const std::vector<LogEntry>& lines, int minimumLevel) {
  std::vector<std::string> texts;
  std::vector<int> counts;
  for (const LogEntry& entry : lines) {
    // Lines below the level and the driver's serving lines are skipped before counting.
    if (entry.level < minimumLevel || entry.text.rfind(kServingLinePrefix, 0) == 0) continue;
    const std::string text = FormatLogEntry(entry);
    bool seen = false;
    // Identical texts are counted, not repeated: three identical lines become one note ending "
    // (x3)", in the order each text first appeared.
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) {
        ++counts[i];
        seen = true;
      }
    }
    if (!seen) {
      texts.push_back(text);
      counts.push_back(1);
    }
  }
  std::vector<std::string> notes;
  for (size_t i = 0; i < texts.size(); ++i) {
    notes.push_back(counts[i] > 1 ? texts[i] + "  (x" + std::to_string(counts[i]) + ")" : texts[i]);
    // The driver's words stay as they are; what they ask of the reader is said beside them.
    const std::string plain = WhatToChange(texts[i]);
    // The plain advice, when WhatToChange has any, follows its line as a separate note.
    if (!plain.empty()) notes.push_back(kWhatToChangePrefix + plain);
  }
  return notes;
}

DriverHost::DriverHost(const CommonOptions& options) : options_(options) {}

DriverHost::~DriverHost() {
  // The session ends before the host library shuts down.
  End();
  // Whatever the driver still runs on the host library's side ends with it.
  QirCtlShutdown();
}

// The driver reads a copy of the file whose station lines name the relay's
// ports; everything else in it is as it was.
bool DriverHost::StartRelay(std::string& reason) {
  // Without a file the driver reads nothing from a relay folder, and Open then keeps
  // options_.folder as the directory.
  const std::filesystem::path file = FindInitFile(options_.folder, options_.driverNumber);
  if (file.empty()) return true;  // no stations, nothing on the wire
  relay_ = std::make_unique<WireRelay>(stderr, options_.timeoutMs);
  std::vector<uint16_t> ports(stationAddresses_.size(), 0);
  for (size_t station = 0; station < stationAddresses_.size(); ++station) {
    const std::string& address = stationAddresses_[station];
    // The port is taken after the last colon; a station without an address or without a colon
    // keeps port 0.
    const auto colon = address.rfind(':');
    if (address.empty() || colon == std::string::npos) continue;
    ports[station] = relay_->Add(static_cast<int>(station), address.substr(0, colon),
                                 static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    // Add returning 0 means it found no loopback port, and the whole start fails with the station
    // named.
    if (ports[station] == 0) {
      reason = "--trace: no loopback port for the relay of station " + std::to_string(station);
      return false;
    }
  }
  relayFolder_ = std::make_unique<TempFolder>("toldex-trace-");
  relayFolder_->Write(InitFileName(options_.driverNumber), RelayedInitFile(ReadWholeFile(file), ports, stationUnits_));
  return true;
}

bool DriverHost::Open(std::string& reason) {
  if (!LoadDriverLibrary(options_.library, library_, reason)) return false;
  {
    // What the driver will read at ColdStart, read once more here without
    // its messages: the address base for gate types and the stations' addresses.
    QuietEcho quiet;
    // A scratch read under QuietEcho: its messages are not echoed, and only the record's values
    // are kept.
    ScratchInstance configuration;
    ReadInitialisationFile(configuration, options_.folder, options_.driverNumber);
    base_ = configuration.record().base;
    longAddressing_ = (configuration.record().options & kOptionLongAddr) != 0;
    // Unit ids are kept to one byte.
    constexpr int kUnitMask = 0xFF;
    for (const StationRecord& station : configuration.record().stations) {
      const int number = static_cast<int>(stationUnits_.size());
      // A negative force_address uses the station's index as its unit: station 300 sends unit 300
      // & 0xFF = 44, and a forced 257 sends 1.
      stationUnits_.push_back(station.force_address < 0 ? number & kUnitMask : station.force_address & kUnitMask);
      // An empty ip leaves an empty address, which StationAddress reports as "not configured".
      stationAddresses_.push_back(station.ip[0] == '\0' ? std::string()
                                                        : std::string(station.ip) + ":" + std::to_string(station.port));
    }
    // backupOf_ is filled in the order of the record's backup entries and read back by PLC number
    // in BackupOf and Watch.
    for (const BackupEntry& entry : configuration.record().backups) backupOf_.push_back(entry.backupPlc);
  }
  // The warning is kept so that NoteCause can add it to the cause of a failing, unconfigured
  // station.
  if (FindInitFile(options_.folder, options_.driverNumber).empty()) {
    const auto folder = std::filesystem::absolute(options_.folder.empty() ? std::filesystem::current_path() : options_.folder);
    char names[96];
    std::snprintf(names, sizeof names, "TOLDEX%02d.INT (nor TOLDEX%d.INT, TOLDEX.INT)", options_.driverNumber,
                  options_.driverNumber);
    configurationWarning_ = std::string("no ") + names + " in " + folder.lexically_normal().string() +
                            ": the driver starts without stations";
  }
  if (options_.verbosity > 0) {
    // The unit id is in no driver line: said once for each station.
    for (size_t station = 0; station < stationAddresses_.size(); ++station) {
      if (stationAddresses_[station].empty()) continue;
      std::fprintf(stderr, "%s: station %zu at %s, requests carry unit id %d\n", kProgramName, station,
                   stationAddresses_[station].c_str(), stationUnits_[station]);
    }
  }
  if (options_.trace && !StartRelay(reason)) return false;
  // Set after StartRelay so the relay folder exists; it stays the current directory for the host's
  // life, so the session's ColdStart reads from it as ReadInitialisationFile does.
  directory_ = std::make_unique<CurrentDirectory>(relayFolder_ ? relayFolder_->path() : options_.folder);
  session_ = std::make_unique<DriverSession>(library_, options_.driverNumber);
  return true;
}

int32_t DriverHost::Start() {
  const int32_t coldMs = StartTimeoutMs();
  // Rounded up to whole 10 ms units.
  const int32_t status = session_->ColdStart((coldMs + kMillisecondsPerTimeoutUnit - 1) / kMillisecondsPerTimeoutUnit);
  // The driver's least cold-start time-out is one second; a shorter one still
  // applies to every connection made later.
  if (options_.timeoutMs < kMinimumColdStartMs) session_->ChangeTimeout(options_.timeoutMs);
  return status;
}

std::string DriverHost::StationAddress(int station) const {
  // An index outside the stations gives an empty string, while a known station without an address
  // gives "not configured".
  if (station < 0 || station >= static_cast<int>(stationAddresses_.size())) return {};
  return stationAddresses_[station].empty() ? "not configured" : stationAddresses_[station];
}

int DriverHost::StationUnit(int station) const {
  if (station < 0 || station >= static_cast<int>(stationUnits_.size())) return -1;
  return stationUnits_[station];
}

// Without a session there is nothing to end and 0 is returned, so the destructor is harmless after
// a failed Open.
int32_t DriverHost::End() { return session_ ? session_->End() : 0; }

HostGate DriverHost::MakeGate(const std::string& text, int32_t forcedType, int32_t count) {
  HostGate gate;
  gate.text = text;
  // A negative forcedType lets the text and the address base choose the gate type.
  gate.gateType = forcedType >= 0 ? forcedType : DefaultGateType(text, base_);
  gate.count = count;
  gate.gateId = QirCtlDefineGate(static_cast<uint8_t>(options_.driverNumber), text.c_str());
  gate.parsed.address = gate.text.c_str();
  gate.parsed.gateType = gate.gateType;
  gate.parsed.blockLength = count;
  gate.parsed.memoryType = kNoMemoryType;
  gate.parsed.bitNumber = -1;
  const uint64_t mark = HostLog::Instance().Mark();
  gate.parseStatus = count > 0 ? session_->ParseBlock(gate.parsed) : session_->ParseSingle(gate.parsed);
  // Only this thread's lines since the mark become the gate's parse lines.
  gate.parseLines = HostLog::Instance().SinceOnThisThread(mark);
  // The pointer would dangle once the HostGate is copied or moved with its string; Read and Write
  // pass gate.text.c_str() again through MakeGateIo.
  gate.parsed.address = nullptr;  // the text moves with the gate; set again at each call
  // Sized after parsing, since the bit width comes from the parser.
  gate.value.assign(ValueBufferSize(gate.parsed.bitWidth, count), 0);
  return gate;
}

CallOutcome DriverHost::Read(HostGate& gate) {
  CallOutcome outcome;
  GateIo io = MakeGateIo(gate.parsed, gate.text.c_str(), gate.gateId, gate.count, gate.value.data());
  // Both snapshots come before the call: Watch's state for the serving station and the happenings
  // that NoteCause later compares with the state after the call.
  const PairState before = Watch(gate);
  NoteHappenedBefore();
  const uint64_t mark = HostLog::Instance().Mark();
  const auto started = std::chrono::steady_clock::now();
  // A positive count makes it a block read.
  outcome.status = gate.count > 0 ? session_->ReadBlock(io) : session_->ReadSingle(io);
  outcome.responseMs = MillisecondsSince(started);
  outcome.lines = HostLog::Instance().SinceOnThisThread(mark);
  NoteServing(gate, before, outcome);
  // Values are formatted only when the read succeeded; otherwise outcome.values stays empty.
  if (outcome.status == 0) {
    outcome.values = gate.count > 0 ? FormatBlockValues(gate.gateType, gate.parsed.bitWidth, gate.count, gate.value.data())
                                    : std::vector<std::string>{FormatSingleValue(gate.gateType, gate.value.data())};
  }
  return outcome;
}

bool DriverHost::Write(HostGate& gate, const std::vector<std::string>& values, CallOutcome& outcome,
                       std::string& reason) {
  std::vector<uint8_t> buffer(ValueBufferSize(gate.parsed.bitWidth, gate.count), 0);
  const bool encoded = gate.count > 0 ? EncodeBlockValues(gate.gateType, gate.parsed.bitWidth, values, buffer.data(), reason)
                                      : EncodeSingleValue(gate.gateType, IsByteGate(gate.parsed), values.at(0), buffer.data(), reason);
  // An encoding failure returns before anything is sent, with reason set by the encoder and
  // outcome left untouched.
  if (!encoded) return false;
  // What was sent, shown as a read shows it, so that a read back compares.
  outcome.values = gate.count > 0 ? FormatBlockValues(gate.gateType, gate.parsed.bitWidth, gate.count, buffer.data())
                                  : std::vector<std::string>{FormatSingleValue(gate.gateType, buffer.data())};
  GateIo io = MakeGateIo(gate.parsed, gate.text.c_str(), gate.gateId, gate.count, buffer.data());
  const PairState before = Watch(gate);
  NoteHappenedBefore();
  const uint64_t mark = HostLog::Instance().Mark();
  const auto started = std::chrono::steady_clock::now();
  // A positive count makes it a block write of the encoded buffer.
  outcome.status = gate.count > 0 ? session_->WriteBlock(io) : session_->WriteSingle(io);
  outcome.responseMs = MillisecondsSince(started);
  outcome.lines = HostLog::Instance().SinceOnThisThread(mark);
  NoteServing(gate, before, outcome);
  return true;
}

HostGate& DriverHost::DiagnosticGate(const char* key, int station) {
  char text[32];
  // For station 7 the text is "$" + key + ":07"; stations above 99 take three digits.
  std::snprintf(text, sizeof text, "$%s:%02d", key, station);
  auto found = diagnosticGates_.find(text);
  // Each gate text is made and parsed once, then reused from the cache.
  if (found == diagnosticGates_.end()) found = diagnosticGates_.emplace(text, MakeGate(text, -1, 0)).first;
  return found->second;
}

HostGate& DriverHost::SwitchGate(int plc) {
  auto found = switchGates_.find(plc);
  if (found == switchGates_.end()) {
    char text[16];
    FormatSwitchGateText(plc, text, sizeof text);
    // Switch gates are always made as digital gates, whatever the text's default type.
    found = switchGates_.emplace(plc, MakeGate(text, kGateTypeDigital, 0)).first;
  }
  return found->second;
}

PairState DriverHost::Watch(const HostGate& gate) {
  PairState state;
  const GateKind kind = KindOf(gate.parsed.plcNumber, gate.parsed.memoryType);
  // A gate that failed to parse, or is neither ordinary nor a scrut gate, returns the state as
  // built, without known set.
  if (gate.parseStatus != 0 || (kind != GateKind::kOrdinary && kind != GateKind::kScrut)) return state;
  const int number = ReducedNumber(gate.parsed.plcNumber, gate.parsed.memoryType);
  // Only an ordinary gate looks up a backup, and only when its number lies within backupOf_; 0
  // means no backup.
  const int backup = kind == GateKind::kOrdinary && number < static_cast<int>(backupOf_.size()) ? backupOf_[number] : 0;
  // These reads are answered from memory and change no counter; their lines
  // are no news to the reader of -v.
  QuietEcho quiet;
  for (int station : {number, backup}) {
    // The backup slot is skipped when there is no backup, so a PLC without one yields a single
    // station.
    if (station == 0 && station != number) continue;
    bool online = false;
    state.stations.push_back(Counters(station, online));
  }
  if (backup != 0) {
    HostGate& switchGate = SwitchGate(number);
    GateIo io = MakeGateIo(switchGate.parsed, switchGate.text.c_str(), switchGate.gateId, 0, switchGate.value.data());
    // True only when the switch gate parsed, the read succeeded and the value reads "1".
    state.backupInUse = switchGate.parseStatus == 0 && session_->ReadSingle(io) == 0 &&
                        FormatSingleValue(kGateTypeDigital, switchGate.value.data()) == "1";
  }
  state.known = true;
  return state;
}

uint32_t DriverHost::ReadDiagnostic(const toldex::DiagnosticGate& row, int station) {
  HostGate& diagnostic = DiagnosticGate(row.key, station);
  GateIo io = MakeGateIo(diagnostic.parsed, diagnostic.text.c_str(), diagnostic.gateId, 0, diagnostic.value.data());
  // A failed parse or read gives 0, which cannot be told apart from a value of 0.
  if (diagnostic.parseStatus != 0 || session_->ReadSingle(io) != 0) return 0;
  const uint8_t* slot = diagnostic.value.data();
  // A digital gate holds its value in bytes 2 and 3 of the slot.
  if (row.gateType == kGateTypeDigital) return static_cast<uint32_t>(slot[2]) | static_cast<uint32_t>(slot[3]) << 8;
  return static_cast<uint32_t>(slot[0]) | static_cast<uint32_t>(slot[1]) << 8 | static_cast<uint32_t>(slot[2]) << 16 |
         static_cast<uint32_t>(slot[3]) << 24;
}

StationCounters DriverHost::Counters(int station, bool& online) {
  // Answered from the driver's memory: no counter moves, and the lines of
  // these reads are no news to the reader of -v.
  QuietEcho quiet;
  StationCounters counters;
  counters.station = station;
  for (int row = 0; row < kDiagnosticGateCount; ++row) counters.values[row] = ReadDiagnostic(kDiagnosticGates[row], station);
  // The station counts as online only when its ST_ONLINE row reads exactly 1.
  online = counters.Of<kMemStOnline>() == 1;
  return counters;
}

int32_t DriverHost::StartTimeoutMs() const {
  // The larger of the option and one second: 300 ms gives 1000, 2500 gives 2500.
  return options_.timeoutMs > kMinimumColdStartMs ? options_.timeoutMs : kMinimumColdStartMs;
}

StationHappenings DriverHost::Happened(int station) const {
  const InstanceRecord* instance = session_ ? session_->instance() : nullptr;
  // No session, or a station outside the record's stations, gives empty happenings.
  if (instance == nullptr || station < 0 || station >= kStationCount) return StationHappenings{};
  return LoadHappenings(instance->stations[station].happened);
}

void DriverHost::NoteHappenedBefore() {
  happenedBefore_.resize(kStationCount);
  // Every station is saved, since it is not yet known which one will serve the call.
  for (int station = 0; station < kStationCount; ++station) happenedBefore_[station] = Happened(station);
}

int DriverHost::BackupOf(int plc) const {
  // An unknown PLC has no backup.
  return plc >= 0 && plc < static_cast<int>(backupOf_.size()) ? backupOf_[plc] : 0;
}

void DriverHost::NoteServing(const HostGate& gate, const PairState& before, CallOutcome& outcome) {
  // The state before the call is compared with a fresh Watch after it.
  const Serving serving = ServedBetween(before, Watch(gate));
  outcome.station = serving.station;
  outcome.failover = serving.failover;
  outcome.failedStation = serving.from;
  outcome.attempts = serving.attempts;
  if (serving.station >= 0) {
    outcome.address = StationAddress(serving.station);
    outcome.unit = StationUnit(serving.station);
  }
  // NoteCause must run first: NotePairCause builds on the cause it sets.
  NoteCause(outcome);
  NotePairCause(gate, outcome);
}

void DriverHost::NotePairCause(const HostGate& gate, CallOutcome& outcome) const {
  // A failure of a PLC with a backup is a failure of both its stations: each
  // is named, the one that served the call first.
  if (outcome.status != 2 || outcome.station < 0 || KindOf(gate.parsed.plcNumber, gate.parsed.memoryType) != GateKind::kOrdinary) {
    return;
  }
  const int master = gate.parsed.plcNumber;
  const int backup = BackupOf(master);
  if (backup == 0) return;
  // Master 4 with backup 5, served by 5: other is 4 and is named "(its master)".
  const int other = outcome.station == master ? backup : master;
  const int32_t timeoutMs = StartTimeoutMs();
  const std::string otherAddress = StationAddress(other);
  std::string otherCause = ConnectCause(Happened(other), otherAddress, timeoutMs);
  // When nothing is known of the other station's connect, the cause says that it did not answer
  // either.
  if (otherCause.empty()) otherCause = "no answer from " + otherAddress + " either";
  outcome.cause = "station " + std::to_string(outcome.station) + ": " +
                  (outcome.cause.empty() ? "no answer from " + outcome.address : outcome.cause) + "; station " +
                  std::to_string(other) + " (its " + (other == backup ? "backup" : "master") + "): " + otherCause;
}

void DriverHost::NoteCause(CallOutcome& outcome) const {
  if (outcome.station < 0 || outcome.station >= static_cast<int>(happenedBefore_.size())) return;
  const StationHappenings& before = happenedBefore_[outcome.station];
  const StationHappenings after = Happened(outcome.station);
  // Status 1 is a refused request; the exception code comes from the happenings before and after,
  // and -1 leaves the cause empty.
  if (outcome.status == 1) {
    outcome.exception = ExceptionCodeBetween(before, after);
    if (outcome.exception >= 0) outcome.cause = ExceptionCause(outcome.exception, outcome.unit);
    return;
  }
  if (outcome.status != 2) return;
  const bool configured = outcome.station < static_cast<int>(stationAddresses_.size()) &&
                          !stationAddresses_[outcome.station].empty();
  // A station without an address cannot have failed on the wire; the cause says so, with the
  // missing-file warning when there is one.
  if (!configured) {
    outcome.cause = "station " + std::to_string(outcome.station) + " is not configured" +
                    (configurationWarning_.empty() ? "" : ": " + configurationWarning_);
    return;
  }
  const int32_t timeoutMs = StartTimeoutMs();
  outcome.cause = ExchangeCause(before, after, outcome.address, timeoutMs);
}

int32_t DriverHost::Recover(const HostGate& gate) {
  const GateKind kind = KindOf(gate.parsed.plcNumber, gate.parsed.memoryType);
  // Other gate kinds name no station to reconnect, and 0 is returned without a warm start.
  if (kind != GateKind::kOrdinary && kind != GateKind::kScrut) return 0;
  // The parsed number is what WarmStart takes: the PLC 1..64, or 200000 + n;
  // either way it reconnects that station itself.
  return session_->WarmStart(gate.parsed.plcNumber);
}

void DriverHost::RecoverEach(const std::vector<const HostGate*>& failed) {
  std::vector<int32_t> warmStarted;
  for (const HostGate* gate : failed) {
    const int32_t number = gate->parsed.plcNumber;
    // A PLC whose gates failed several times is warm-started once.
    if (std::find(warmStarted.begin(), warmStarted.end(), number) != warmStarted.end()) continue;
    warmStarted.push_back(number);
    Recover(*gate);
  }
}

bool DriverHost::SetSwitch(int plc, double value, uint32_t waitMs) {
  HostGate& gate = SwitchGate(plc);
  if (gate.parseStatus != 0) return false;
  // The value read back is compared as a truncated integer: posting 1.7 waits for "1".
  const long expected = static_cast<long>(std::trunc(value));
  const uint64_t deadline = platform::MonotonicMilliseconds() + waitMs;
  uint64_t nextPost = 0;
  for (;;) {
    const uint64_t now = platform::MonotonicMilliseconds();
    if (now >= nextPost) {
      // The notification thread registers the gate within a cycle of its
      // parsing; a change posted before that reaches no one, so it is posted
      // again until the driver shows it.
      QirCtlPostGateValue(gate.gateId, value);
      nextPost = now + kSwitchRepostMs;
    }
    platform::SleepMilliseconds(kSwitchCheckMs);
    // Each check is a full Read, so at least one post and one read happen even when waitMs is 0.
    const CallOutcome read = Read(gate);
    if (read.status == 0 && !read.values.empty() && read.values[0] == std::to_string(expected)) return true;
    // The deadline is checked only after a read, so a switch that shows its value just in time
    // still counts.
    if (platform::MonotonicMilliseconds() >= deadline) return false;
  }
}

}  // namespace toldex::cli
