// The lines Parse logs when it refuses a gate address, by the check that
// fails. `work` is the text as Parse examined it: an omitted bit character
// shows as a blank.
#pragma once

#include <string>

namespace toldex::testing::parse_messages {

// Built from the full address text, unlike the checks further down, which take work. The text must
// match the driver's line exactly for Count to find it.
inline std::string WrongSize(const std::string& address) {
  return "[8] TOLDEX: Parse() Wrong size of gas, '" + address + "'";
}
// Unlike the level-8 Parse() lines, this is level 32 and spells the prefix "TolDEX :". A mismatch
// in either makes an exact Count fail.
inline std::string IllegalPlc(const std::string& address, int value) {
  return "[32] TolDEX : SingleAddressParser tag address " + address +
         " contains illegal Plc address " + std::to_string(value) + ", valids are 1->64";
}
inline std::string NotBinary(const std::string& address) {
  return "[32] TolDEX : SingleAddressParser tag address " + address +
         " has to be defined as a binary tag";
}
// The position is printed as a number and c as the raw character. IllegalChar(3, 'x', "12x4")
// gives "[8] TOLDEX: Parse() illegal char #3, x in '12x4'".
inline std::string IllegalChar(int position, char c, const std::string& work) {
  return "[8] TOLDEX: Parse() illegal char #" + std::to_string(position) + ", " + c + " in '" +
         work + "'";
}
inline std::string IllegalGas(const std::string& work) {
  return "[8] TOLDEX: Parse() illegal GAS:'" + work + "'";
}
// Keeps the trailing blank after "base", which an exact comparison needs.
inline std::string NotDecimal(const std::string& work) {
  return "[8] TOLDEX: Parse() illegal GAS:'" + work + "' for decimal base ";
}
inline std::string IllegalPlcAddress(const std::string& work) {
  return "[8] TOLDEX: Parse() illegal PLC address, '" + work + "'";
}
inline std::string AddressZero(const std::string& work) {
  return "[8] TOLDEX: Parse() illegal addr. 0 for Modbus, '" + work + "'";
}
inline std::string IllegalBit(const std::string& work) {
  return "[8] TOLDEX: Parse() illegal bitnumber in '" + work + "'";
}
// These lines hold no address, so a test can check that the refusal happened but not which gate it
// was for.
inline const std::string kOddForModbus =
    "[32] TOLDEX: Parse() 32 bit gates must have ODD address for MODBUS";
inline const std::string kEvenForJbus =
    "[32] TOLDEX: Parse() 32 bit gates must have EVEN address for J-BUS";

}  // namespace toldex::testing::parse_messages
