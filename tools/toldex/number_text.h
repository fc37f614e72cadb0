// Pieces shared by the two decimal grammars the tool reads: the numbers a
// person types on the command line, and JSON's own form of a number.
#pragma once

#include <cstddef>
#include <string>

namespace toldex::cli {

// Where the run of decimal digits that starts at `from` ends.
inline size_t DigitsEnd(const std::string& text, size_t from) {
  size_t end = from;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end;
}

// Steps `at` over an exponent, if one starts there: 'e' or 'E', an optional
// sign, then at least one digit. False for an 'e' without digits.
inline bool SkipExponent(const std::string& text, size_t& at) {
  if (at >= text.size() || (text[at] != 'e' && text[at] != 'E')) return true;
  size_t next = at + 1;
  if (next < text.size() && (text[next] == '-' || text[next] == '+')) ++next;
  const size_t end = DigitsEnd(text, next);
  if (end == next) return false;
  at = end;
  return true;
}

}  // namespace toldex::cli
