// For tests of the command-line host against simulated PLCs: a plant of
// simulated stations with the initialisation file that names them in a
// temporary current directory, and the rows of a block.
// Header only: the simulator is built where libmodbus is, and only the tests
// that link it include this.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plcsim/simulator.h"
#include "support/driver_fixture.h"
#include "support/program_runner.h"
#include "support/toldex_output.h"

namespace toldex::testing {

// The values of a block in a table, from its "[address]: value" rows, joined
// by blanks.
inline std::string BlockValues(const std::string& output) {
  std::string values;
  for (const std::string& line : SplitLines(output)) {
    const auto colon = line.find("]: ");
    if (line.rfind("    [", 0) != 0 || colon == std::string::npos) continue;
    values += (values.empty() ? "" : " ") + line.substr(colon + 3);
  }
  return values;
}

// Simulated stations and the initialisation file that names them, in a
// temporary current directory.
class Plant {
 public:
  plcsim::Station& Add(int number) {
    plcsim::StationConfig config;
    config.number = number;
    config.address = "127.0.0.1";
    return simulator_.AddStation(config);
  }
  void Start(const std::string& extraLines = "") {
    std::string error;
    ASSERT_TRUE(simulator_.StartAll(&error)) << error;
    std::string file = "BUS=M,D\n";
    for (size_t i = 0; i < simulator_.Size(); ++i) {
      const plcsim::Station& station = simulator_.At(i);
      file += std::to_string(station.Number()) + " " + station.Address() + " " + std::to_string(station.Port()) + "\n";
    }
    folder_.WriteFile("TOLDEX01.INT", file + extraLines);
  }
  plcsim::Station& Station(int number) { return *simulator_.Find(number); }
  std::string Endpoint(int number) {
    return Station(number).Address() + ":" + std::to_string(Station(number).Port());
  }
  const TempWorkDir& folder() const { return folder_; }

 private:
  TempWorkDir folder_;
  plcsim::Simulator simulator_;
};

}  // namespace toldex::testing
