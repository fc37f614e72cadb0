/*
 * Runs the driver's own initialisation-file reader and address parsers on a zeroed scratch
 * instance record, so that settings and addresses can be checked without connecting to any
 * station. ReadInitialisationFile makes the folder the current directory for the call, marks the
 * host log, lets the driver choose and read its file, and returns the chosen name together with
 * every line logged since the mark. ReadInitialisationFileWith appends extra lines to a copy of
 * the file in a temporary folder and reads that copy instead. FindInitFile tries the same three
 * names in order to say which file would be opened.
 */
#include "core_access.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "config/init_file.h"
#include "records/operations.h"
#include "temp_folder.h"

namespace toldex::cli {
namespace {

// The record is allocated raw with the aligned operator new, so the destructor must free it with
// the aligned delete and this same alignment; one constant keeps the two calls matched.
constexpr std::align_val_t kRecordAlignment{alignof(InstanceRecord)};

}  // namespace

ScratchInstance::ScratchInstance() {
  // Raw memory rather than a constructed object: every byte of the record is zeroed below before
  // InitRuntimeState makes the run-time state usable.
  void* memory = ::operator new(sizeof(InstanceRecord), kRecordAlignment);
  std::memset(memory, 0, sizeof(InstanceRecord));
  record_ = static_cast<InstanceRecord*>(memory);
  InitRuntimeState(*record_);
  // Defaults in place before the file is read, so a file that sets neither leaves Modbus and the
  // Decimal base, as BaseName('D') and ProtocolName('M') name them.
  record_->protocol = 'M';
  record_->base = 'D';
}

ScratchInstance::~ScratchInstance() { ::operator delete(record_, kRecordAlignment); }

CurrentDirectory::CurrentDirectory(const std::filesystem::path& folder) {
  // An empty folder leaves the current directory alone and changed_ false, so the destructor
  // restores nothing.
  if (folder.empty()) return;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(folder);  // throws with the reason when it cannot
  // Set only after the change succeeded; if current_path throws, the destructor does not run and
  // nothing needs restoring.
  changed_ = true;
}

CurrentDirectory::~CurrentDirectory() {
  if (!changed_) return;
  std::error_code ignored;
  // The error_code form keeps a failed restore from throwing out of a destructor.
  std::filesystem::current_path(previous_, ignored);
}

InitFileResult ReadInitialisationFile(ScratchInstance& instance, const std::filesystem::path& folder,
                                      int32_t driverNumber) {
  CurrentDirectory inFolder(folder);
  HostLog& log = HostLog::Instance();
  // Marking before the read keeps earlier log lines out of result.messages; only what this read
  // logged comes back.
  const uint64_t mark = log.Mark();
  // As ReadInitFile does, but the name of the file comes back from the
  // driver's own choice of it.
  char name[kInitFileNameSize];
  // ReadInitStream is called even when no file was opened, so whatever it logs then is still
  // captured, while fileRead stays empty.
  std::FILE* file = OpenInitFile(driverNumber, name);
  ReadInitStream(instance.record(), file, name);
  InitFileResult result;
  if (file != nullptr) {
    std::fclose(file);
    result.fileRead = name;
  }
  // Every entry logged after the mark, the complaints about the file's lines included.
  result.messages = log.Since(mark);
  return result;
}

std::filesystem::path FindInitFile(const std::filesystem::path& folder, int32_t driverNumber) {
  char names[3][32];
  // For driver 3 the names are TOLDEX03.INT, TOLDEX3.INT, TOLDEX.INT; for driver 12 the first two
  // are both TOLDEX12.INT, because %01d pads nothing.
  std::snprintf(names[0], sizeof names[0], "TOLDEX%02d.INT", driverNumber);
  std::snprintf(names[1], sizeof names[1], "TOLDEX%01d.INT", driverNumber);
  std::snprintf(names[2], sizeof names[2], "TOLDEX.INT");
  const std::filesystem::path base = folder.empty() ? std::filesystem::current_path() : folder;
  for (const char* name : names) {
    std::error_code error;
    // The error_code overload makes an unreadable folder count as no file instead of throwing; the
    // first name found wins.
    if (std::filesystem::is_regular_file(base / name, error)) return base / name;
  }
  return {};
}

InitFileResult ReadInitialisationFileWith(ScratchInstance& instance, const std::filesystem::path& folder,
                                          int32_t driverNumber, const std::vector<std::string>& extraLines) {
  // Without extra lines the folder is read in place, with no temporary copy.
  if (extraLines.empty()) return ReadInitialisationFile(instance, folder, driverNumber);
  std::string content;
  if (const auto file = FindInitFile(folder, driverNumber); !file.empty()) content = ReadWholeFile(file);
  // Without this, a last line "BUS=J" lacking its line end would join the first extra line into
  // one line.
  if (!content.empty() && content.back() != '\n') content += '\n';
  for (const std::string& line : extraLines) content += line + "\n";
  TempFolder scratchFolder("toldex-config-");
  scratchFolder.Write(InitFileName(driverNumber), content);
  // scratchFolder lives until this return, so the written copy exists for the whole read.
  return ReadInitialisationFile(instance, scratchFolder.path(), driverNumber);
}

int32_t ParseWithCore(ScratchInstance& instance, int32_t driverNumber, GateAddress& gate, bool block) {
  DriverRequest request{};
  request.instance = &instance.record();
  request.op = block ? kOpBlockAddressParser : kOpSingleAddressParser;
  request.driverNumber = driverNumber;
  request.params = &gate;
  // The request's op field is set to match whichever of the two parsers is called.
  return block ? BlockAddressParser(&request) : SingleAddressParser(&request);
}

const char* BaseName(char base) {
  switch (base) {
    case 'D': return "Decimal";
    case 'H': return "Hexadecimal";
    case 'L': return "Long Decimal";
    default: break;
  }
  // Any base other than D, H or L is shown as "?".
  return "?";
}

// Every protocol value other than 'M' is called J-Bus.
const char* ProtocolName(char protocol) { return protocol == 'M' ? "Modbus" : "J-Bus"; }

}  // namespace toldex::cli
