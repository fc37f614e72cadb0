// Text from a file, a PLC or the driver as it may reach a terminal: control
// bytes (an escape sequence sets a terminal's title or clears its screen, a
// carriage return overwrites what was shown) are written as \xNN.
#pragma once

#include <string>

namespace toldex::cli {

// A text safe to print on a terminal: control bytes (tab aside), and with
// `binary` every byte above 0x7E, are written as \xNN; a UTF-8 byte-order
// mark, invisible on a terminal, as its three bytes.
std::string Printable(const std::string& text, bool binary = false);

}  // namespace toldex::cli
