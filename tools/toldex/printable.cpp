/*
 * Rewrites text so that a terminal shows it literally. It goes byte by byte and turns control
 * bytes other than tab, DEL, a UTF-8 byte-order mark and, with `binary`, every byte above 0x7E
 * into \xNN escapes.
 */
#include "printable.h"

#include <cstdio>

namespace toldex::cli {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkSize = 3;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kLastPrintable = 0x7E;

bool IsShownEscaped(unsigned char c) { return (c < 0x20 && c != '\t') || c == kDelete; }

}  // namespace

std::string Printable(const std::string& text, bool binary) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // The mark is tested before the single byte: its bytes are above 0x7E and would pass through
    // unescaped when `binary` is false.
    if (text.compare(i, kByteOrderMarkSize, kByteOrderMark) == 0) {
      shown += "\\xEF\\xBB\\xBF";
      // One less than the mark's size, because the loop's ++i steps past its third byte.
      i += kByteOrderMarkSize - 1;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsShownEscaped(c) || (binary && c > kLastPrintable)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace toldex::cli
