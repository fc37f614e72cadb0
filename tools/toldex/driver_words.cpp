/*
 * Turns a driver's error line into a plain sentence of what to change, by finding known parts of
 * its wording. The illegal-character line is parsed for its position and character and restated
 * counting from 1. Any other line is searched for each marker of kPlainSentences in turn. A line
 * matching none gives an empty string. kWhatToChangePrefix is the label shown before such a
 * sentence.
 */
#include "driver_words.h"

#include <cstdio>
#include <cstring>

namespace toldex::cli {
namespace {

// The marker is searched for anywhere in the line, so the addresses or values the driver quotes
// around it do not affect the match.
struct Plain {
  const char* marker;  // a part of the driver's line
  const char* sentence;
};

// Lines whose wording needs no more than one sentence, whatever they quote.
constexpr Plain kPlainSentences[] = {
    {"Wrong size of gas",
     "the gate address has the wrong length: 7 characters (8 with a bit) in bases D and H, 8 (9 with a bit) in "
     "base L, as PP M AAAA [B]; check the address and the BUS= line's base"},
    {"not allowed for types 1,3,5 and 6",
     "memory types 1 (discrete input), 3 (input register), 5 (input float) and 6 (input 32-bit integer) are the "
     "PLC's inputs and cannot be written: write to a coil (0), holding register (4, L, H) or holding pair (7, 8)"},
    {"illegal addr. 0 for Modbus",
     "Modbus numbering counts from 1: add 1 to the address, or number from 0 with J-BUS (BUS=J,D)"},
    {"32 bit gates must have ODD address for MODBUS",
     "a float or 32-bit gate starts on an odd address under Modbus (0170001, 0170003 ...): take the odd address, "
     "or PARITY_ADDR_CHECKING = NO when the PLC's pairs start elsewhere"},
    {"32 bit gates must have EVEN address for J-BUS",
     "a float or 32-bit gate starts on an even address under J-BUS: take the even address, or "
     "PARITY_ADDR_CHECKING = NO"},
    {"for decimal base",
     "a hexadecimal digit in a decimal address: write decimal digits, or use the hexadecimal base (BUS=M,H)"},
    {"illegal bitnumber", "a byte gate (L, H) has bits 0 to 7 only"},
    {"gate type should be",
     "the gate type does not fit the memory type: digital for 0, 1 and bits; 16-bit for 3, 4, L, H; float for 5 "
     "and 7; 32-bit integer for 6 and 8 (toldex: --type, or ADDRESS:TYPE)"},
    {"illegal Plc address", "the first two characters are the PLC number, 01 to 64"},
};

constexpr char kIllegalCharacter[] = "illegal char #";

}  // namespace

const char kWhatToChangePrefix[] = "what to change: ";

std::string WhatToChange(const std::string& driverLine) {
  // "illegal char #2, X in '01X0001'" counts from 0: said from 1, with the
  // character named.
  if (const auto at = driverLine.find(kIllegalCharacter); at != std::string::npos) {
    unsigned position = 0;
    char character = 0;
    // The format reads a number, then skips the comma and any spaces, then takes one character.
    // Example: "illegal char #2, X in '01X0001'" gives position 2 and 'X', said as "character 3
    // ... 'X'". If fewer than two fields are read, the line falls through to the table.
    if (std::sscanf(driverLine.c_str() + at + std::strlen(kIllegalCharacter), "%u, %c", &position, &character) == 2) {
      return "character " + std::to_string(position + 1) + " of the address (the driver counts from 0), '" +
             std::string(1, character) + "', is not allowed there: PLC digits, then the memory type (0, 1, 3-8, "
             "L, H), then the address digits and an optional bit";
    }
  }
  // The first marker found wins, so the table's order decides for a line that contains two
  // markers.
  for (const Plain& plain : kPlainSentences) {
    if (driverLine.find(plain.marker) != std::string::npos) return plain.sentence;
  }
  // No known wording: empty.
  return {};
}

}  // namespace toldex::cli
