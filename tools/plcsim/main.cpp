// plcsim: simulated Modbus TCP PLC stations on loopback, see --help.
#include <cstring>
#include <iostream>

#include "plcsim/command_line.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "plcsim " << TOLDEX_VERSION << "\n";
    return 0;
  }
  return plcsim::RunCommandLine(argc, argv, std::cout, std::cerr);
}
