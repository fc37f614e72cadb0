#include "access/read_path.h"

#include "access/gate_kind.h"
#include "access/modbus_request.h"
#include "access/tag_log.h"
#include "access/value_codec.h"
#include "addressing/gate_address.h"
#include "records/diagnostic_gates.h"
#include "records/log.h"
#include "records/operations.h"
#include "records/shared_field.h"
#include "redundancy/switching.h"
#include "transport/exchange.h"

namespace toldex {
namespace {

// A switch gate shows its PLC's switch value; nothing is sent.
void AnswerSwitchGate(InstanceRecord& instance, int plc, GateIo& gate) {
  StoreSlot16(gate.value, SwitchValueAsGate(LoadSwitchValue(instance, plc)));
}

// A diagnostic gate shows its row's field of the station: a counter in the
// whole slot, a flag in its 16-bit half.
void AnswerDiagnosticGate(const StationRecord& station, const DiagnosticGate& row, GateIo& gate) {
  if (row.flag != nullptr) {
    StoreSlot16(gate.value, static_cast<uint16_t>(LoadShared(station.*row.flag)));
  } else {
    StoreSlot32(gate.value, LoadShared(station.*row.counter));
  }
}

bool ReadableByPlc(const GateIo& gate) {
  return IsPlcMemoryType(gate.memoryType) && IsBitNumberValid(gate.memoryType, gate.bitNumber) &&
         ReadSizeAllowed(gate.memoryType, gate.bitWidth, gate.elementCount);
}

// The framed read request for the station; false when it cannot be framed.
bool FrameReadRequest(const GateIo& gate, const InstanceRecord& instance, int station, uint8_t* frame,
                      int* frameLength) {
  uint8_t request[kReadRequestSize];
  *frameLength = BuildReadRequest(gate, request, instance, station);
  return BuildTcpFrame(request, frameLength, frame) == 0;
}

}  // namespace

int32_t SingleRead(DriverRequest* request) { return DoBlockRead(request, kReadModeSingle); }

int32_t BlockRead(DriverRequest* request) {
  const int32_t status = DoBlockRead(request, kReadModeBlock);
  if (status != kStatusOk) LOG(kLogDetail, "TOLDEX: BlockRead() , ret val is %d", status);
  return status;
}

int32_t DoBlockRead(DriverRequest* request, int mode) {
  InstanceRecord& instance = InstanceOf(request);
  GateIo& gate = ParamsOf<GateIo>(request);
  const TagText tag = CopyTagText(gate.address);
  const int blockSize = BlockSizeOf(gate);

  const GateTarget target = ClassifyGate(gate.plcNumber, gate.memoryType);
  switch (target.kind) {
    case GateKind::kSwitch:
      AnswerSwitchGate(instance, target.number, gate);
      return kStatusOk;
    case GateKind::kDiagnostic:
      AnswerDiagnosticGate(instance.stations[target.number], *target.diagnostic, gate);
      return kStatusOk;
    case GateKind::kInvalid:
      return RefuseGate("DoBlockRead", tag.text, gate);
    case GateKind::kOrdinary:
    case GateKind::kScrut:
      break;
  }
  if (!ReadableByPlc(gate)) return RefuseGate("DoBlockRead", tag.text, gate);

  // A _SCRUT gate watches station n itself; an ordinary gate goes where its
  // PLC's switch points.
  const bool scrut = target.kind == GateKind::kScrut;
  const int plc = target.number;
  int station = scrut ? plc : SelectStation(instance, plc);
  if (!scrut) ReportPendingSwitch(request, plc);
  LOG(kLogDetail, "TolDEX : SingleRead() Tags for plc %d is read from plc %d sur ip : %s", gate.plcNumber,
      station, instance.stations[station].ip);

  uint8_t frame[kMaxFrameSize];
  int frameLength = 0;
  if (!FrameReadRequest(gate, instance, station, frame, &frameLength)) return kStatusRequestFailed;

  const bool switchesOnFailure = !scrut && instance.backups[plc].backupPlc != 0;
  const int passes = PassCount(instance, gate.plcNumber);
  ExchangeResult result;
  ExchangeCall call{instance, station, Flavour::kRead, tag.text, blockSize};
  for (int pass = 0; pass < passes; ++pass) {
    call.station = station;
    VpiTcpSendRcv(call, frame, frameLength, result);
    if (result.aborted) return kStatusCommFailure;
    if (result.status != kStatusCommFailure) break;
    if (!switchesOnFailure) continue;
    // After every failed pass the pair switches, the last pass included, so
    // a read whose two passes fail ends on the station it started with. When
    // another thread has switched the pair meanwhile, the next pass simply
    // goes where the switch points now.
    const bool switched = SwitchAwayFrom(instance, plc, station);
    station = SelectStation(instance, plc);
    if (switched) MasterBackupManagement(request, kCallerReadWrite);
    if (pass + 1 < passes && !FrameReadRequest(gate, instance, station, frame, &frameLength)) {
      return kStatusRequestFailed;
    }
  }

  // The bookkeeping goes to the station the last pass ended on.
  call.station = station;
  int32_t status = result.status;
  if (status == kStatusCommFailure) {
    FinishExchange(call, result);
    FailOver(instance, gate.plcNumber, station);
  } else if (status == kStatusRequestFailed) {
    FinishExchange(call, result);
  } else {
    if (scrut) MasterUpCheck(request, plc);
    status = DecodeReadReply(gate, result.reply + kMbapBeforeUnitSize, instance.options, mode);
    FinishExchange(call, result);
  }
  return status;
}

}  // namespace toldex
