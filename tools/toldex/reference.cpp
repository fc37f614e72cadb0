/*
 * Converts between conventional Modbus references and the driver's gate addresses. ReadReference
 * parses typed text, and ReferenceOfGate derives a reference from the read request a parsed gate
 * would send. ReferenceText prints a reference in both its short and its "x" form, and
 * GateOfReference builds the gate address text for a PLC in a configuration's base and numbering.
 */
#include "reference.h"

#include <cctype>
#include <cstdio>

#include "gate.h"

namespace toldex::cli {
namespace {

constexpr int32_t kLargestShortNumber = 9999;   // five-digit references: table digit and four
constexpr int32_t kLargestNumber = 65536;       // Modbus addresses 0 to 65535, counted from 1
constexpr size_t kShortLength = 5;
constexpr size_t kLongLength = 6;

bool IsTable(int table) { return table == 0 || table == 1 || table == 3 || table == 4; }

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

}  // namespace

bool ReadReference(const std::string& text, Reference& reference) {
  std::string digits;
  // The "x" form takes the digits after the x, at any length from three characters up. Otherwise
  // the text must be exactly five or six characters, the first being the table. "40010" gives
  // table 4, digits "0010", number 10.
  if (text.size() >= 3 && (text[1] == 'x' || text[1] == 'X')) {
    digits = text.substr(2);
  } else if (text.size() == kShortLength || text.size() == kLongLength) {
    digits = text.substr(1);
  } else {
    return false;
  }
  // At most five digits are allowed after the table digit, so "4x000010" is refused, and the table
  // character itself must be a digit.
  if (!AllDigits(digits) || digits.size() > kShortLength || std::isdigit(static_cast<unsigned char>(text[0])) == 0) {
    return false;
  }
  reference.table = text[0] - '0';
  // stol cannot overflow here: five digits at most means at most 99999, and the range check that
  // follows keeps 1 to 65536.
  reference.number = static_cast<int32_t>(std::stol(digits));
  return IsTable(reference.table) && reference.number >= 1 && reference.number <= kLargestNumber;
}

bool ReferenceOfGate(const GateAddress& parsed, bool longAddressing, Reference& reference) {
  ReadRequest request{};
  if (!ReadRequestOf(parsed, 0, longAddressing, request)) return false;
  // Function code 1 maps to coils, 2 to discrete inputs and 4 to input registers. Any other code,
  // 3 among them, is taken as holding registers.
  switch (request.functionCode) {
    case 1: reference.table = 0; break;
    case 2: reference.table = 1; break;
    case 4: reference.table = 3; break;
    default: reference.table = 4; break;
  }
  // request.start is the 0-based address, and references count from 1, so start 9 gives reference
  // 10.
  reference.number = request.start + 1;
  return true;
}

std::string ReferenceText(const Reference& reference) {
  char text[48];
  // Up to 9999 the short form is the table digit and four digits, as in "40010 (4x00010)". From
  // 10000 the short form has five digits: "410000 (4x10000)".
  if (reference.number <= kLargestShortNumber) {
    std::snprintf(text, sizeof text, "%d%04d (%dx%05d)", reference.table, reference.number, reference.table,
                  reference.number);
  } else {
    std::snprintf(text, sizeof text, "%d%05d (%dx%05d)", reference.table, reference.number, reference.table,
                  reference.number);
  }
  return text;
}

std::string GateOfReference(const Reference& reference, int plc, char base, char protocol) {
  // Modbus numbering counts from 1, as the reference does, so it is used unchanged. J-BUS counts
  // from 0, so reference 10 becomes address 9.
  const int32_t address = protocol == 'J' ? reference.number - 1 : reference.number;
  char text[32];
  const int width = base == 'L' ? 5 : 4;
  // The result is a two-digit PLC, the table digit, then the address zero-padded to width: hex for
  // 'H', decimal otherwise, five digits for 'L' and four for the rest. PLC 1, table 4, address 10,
  // base 'D' gives "0140010".
  std::snprintf(text, sizeof text, base == 'H' ? "%02d%d%0*X" : "%02d%d%0*d", plc, reference.table, width, address);
  const std::string gate = text;
  // A PLC or an address needing more digits makes the text longer than 3 + width, and then the
  // result is empty. With 'D', address 10000 does not fit in four digits.
  return gate.size() == static_cast<size_t>(3 + width) ? gate : std::string();
}

}  // namespace toldex::cli
