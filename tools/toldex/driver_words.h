// The driver's own wording kept as it is ("Wrong size of gas", "illegal char
// #2" counting from 0, "types 1,3,5 and 6" meaning memory types), with a
// plain sentence beside it of what to change.
#pragma once

#include <string>

namespace toldex::cli {

// What to change, for a driver line that needs it said plainly; empty for
// any other line.
std::string WhatToChange(const std::string& driverLine);

// The note shown under a driver line: "what to change: ...".
extern const char kWhatToChangePrefix[];

}  // namespace toldex::cli
