// What every command that talks to PLCs does as a host: load the driver, start
// an instance from the initialisation file, define each gate in the host
// library (which gives it its gate id) and parse it once, then read and write
// it through VpiMain; after a communication failure, warm start the station as
// a host does; set a PLC's switch gate as an operator would.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common_options.h"
#include "core_access.h"
#include "driver_session.h"
#include "failure_cause.h"
#include "gate.h"
#include "host_log.h"
#include "station_watch.h"
#include "temp_folder.h"
#include "wire_relay.h"

namespace toldex::cli {

struct HostGate {
  std::string text;
  int32_t gateType = 0;
  int32_t count = 0;  // 0: a single gate; N: a block of N elements
  int32_t gateId = 0;
  GateAddress parsed{};
  int32_t parseStatus = 1;
  std::vector<LogEntry> parseLines;
  std::vector<uint8_t> value;  // the host's value buffer
};

struct CallOutcome {
  int32_t status = 0;
  std::vector<std::string> values;  // read values, one per element, empty unless status 0; of a
                                    // write, the values sent, shown as a read shows them
  int station = -1;                 // the station that served the call; -1: answered from memory
  std::string address;              // the station's configured IP:port
  int unit = -1;                    // the unit id the station's requests carry; -1: unknown
  int exception = -1;               // the code of a Modbus exception reply; -1: none
  int attempts = 0;                 // exchanges the call took (retries and failover included)
  double responseMs = 0;            // how long the call took
  std::string cause;                // of a communication failure, in words; empty when unknown
  bool failover = false;            // the PLC changed over to its other station during the call
  int failedStation = -1;           // after a failover: the station that stopped answering
  std::vector<LogEntry> lines;      // what the driver logged during the call
};

class DriverHost {
 public:
  explicit DriverHost(const CommonOptions& options);
  ~DriverHost();
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // Loads the library and enters the folder; false with a reason.
  bool Open(std::string& reason);
  // A full ColdStart with the time-out of the options.
  int32_t Start();
  int32_t End();

  char base() const { return base_; }
  bool longAddressing() const { return longAddressing_; }
  // What a reader must know before any result: no initialisation file in
  // the folder. Empty when there is one.
  const std::string& configurationWarning() const { return configurationWarning_; }
  // The configured address of a station ("127.0.0.11:502"), empty when none.
  std::string StationAddress(int station) const;
  // The unit id a station's requests carry: its forced unit id, else its number.
  int StationUnit(int station) const;
  DriverSession& session() { return *session_; }
  const DriverLibrary& library() const { return library_; }

  // The gate, defined in the host library and parsed (single, or a block of
  // `count` elements); forcedType -1 takes the type from the memory type.
  HostGate MakeGate(const std::string& text, int32_t forcedType, int32_t count);
  CallOutcome Read(HostGate& gate);
  // Writes values given as text (one for a single gate); false with a reason
  // when a value does not fit the gate type (nothing is sent then).
  bool Write(HostGate& gate, const std::vector<std::string>& values, CallOutcome& outcome, std::string& reason);
  // A host's answer to a communication failure: WarmStart of the gate's PLC,
  // or of 200000 + n for a _SCRUT gate of station n.
  int32_t Recover(const HostGate& gate);
  // Recover for the gates of a round that failed: each PLC (or _SCRUT
  // station) once, however many of its gates failed.
  void RecoverEach(const std::vector<const HostGate*>& failed);

  // A station's counters and online flag, as its diagnostic gates show them.
  StationCounters Counters(int station, bool& online);
  // The cold start's time-out in milliseconds: the option's, but no less than
  // the driver's least; the one a cause in words names.
  int32_t StartTimeoutMs() const;
  // What last went wrong on a station, as the driver's record keeps it; all
  // zero when the library is not the one this program was built with.
  StationHappenings Happened(int station) const;
  // The backup station of PLC p from the initialisation file; 0: none.
  int BackupOf(int plc) const;

  // Sets PLC p's switch gate ("ppBACKUP") to the value in the host library,
  // as an operator would, and waits until the driver answers it when the gate
  // is read; false when it did not within the wait.
  bool SetSwitch(int plc, double value, uint32_t waitMs);

 private:
  // The counters of the stations that may serve the gate and its PLC's
  // switch, as the driver's diagnostic and switch gates show them.
  PairState Watch(const HostGate& gate);
  HostGate& DiagnosticGate(const char* key, int station);
  HostGate& SwitchGate(int plc);
  uint32_t ReadDiagnostic(const toldex::DiagnosticGate& row, int station);
  void NoteServing(const HostGate& gate, const PairState& before, CallOutcome& outcome);
  void NoteHappenedBefore();

  bool StartRelay(std::string& reason);
  void NoteCause(CallOutcome& outcome) const;
  void NotePairCause(const HostGate& gate, CallOutcome& outcome) const;

  CommonOptions options_;
  std::string configurationWarning_;
  // Every station's record just before the call under way, so that what
  // happened during it is told from what happened before.
  std::vector<StationHappenings> happenedBefore_;
  DriverLibrary library_;
  // With --trace: the relay, and the folder of the file that points the
  // driver at it; both outlive the session.
  std::unique_ptr<WireRelay> relay_;
  std::unique_ptr<TempFolder> relayFolder_;
  std::unique_ptr<CurrentDirectory> directory_;
  std::unique_ptr<DriverSession> session_;
  char base_ = 'D';
  bool longAddressing_ = false;
  std::vector<std::string> stationAddresses_;
  std::vector<int> stationUnits_;
  std::vector<int> backupOf_;  // by PLC number; 0: none
  std::map<int, HostGate> switchGates_;
  std::map<std::string, HostGate> diagnosticGates_;
};

// Driver lines of a call as notes: each text once, with its count, without
// the line that only names the serving station.
std::vector<std::string> CallNotes(const std::vector<LogEntry>& lines, int minimumLevel);

// "failover: station 1 stopped answering, station 2 <what it did>".
std::string FailoverNote(const CallOutcome& outcome, const char* what);

// The driver's lines a reader is shown for a call: all of them when it
// failed, those of level 32 (events) when it succeeded.
std::vector<LogEntry> ShownLines(const CallOutcome& outcome);

// "1 (127.0.0.1:502, unit 1)": the station, where it is and the unit id its
// requests carry.
std::string StationCell(int station, const std::string& address, int unit);

// "0.42 ms", or "1003.1 ms, 2 attempts": how long a call took and, when it
// took more than one exchange, how many.
std::string ResponseText(const CallOutcome& outcome);

// "ok", "refused", "comm failure".
const char* StatusText(int32_t status);
// The same, or "exception 02h Illegal Data Address" for an exception reply.
std::string OutcomeStatusText(const CallOutcome& outcome);

}  // namespace toldex::cli
