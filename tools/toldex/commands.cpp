/*
 * Lists the subcommands in the order of the help text, pairing each name and one-line summary with
 * the function that runs it; demo and sim are present only when TOLDEX_HAVE_PLCSIM is defined.
 */
#include "commands.h"

namespace toldex::cli {

const std::vector<Command>& Commands() {
  // Built once, on the first call; every later call returns the same vector.
  static const std::vector<Command> commands = {
#if defined(TOLDEX_HAVE_PLCSIM)
      {"demo", "run simulated PLCs and show the driver polling them, with a failover", RunDemo},
#endif
      {"poll", "read gates once or repeatedly (table, CSV or JSON lines)", RunPoll},
      {"write", "write a gate and read it back", RunWrite},
      {"parse", "show how gate addresses parse, or why they are refused", RunParse},
      {"scan", "find the unit ids that answer at a station (a gateway)", RunScan},
      {"address", "turn a register map's reference (40010) into a gate address and back", RunAddress},
      {"check-config", "read an initialisation file and show what the driver makes of it", RunCheckConfig},
      {"info", "load the driver library and show its information", RunInfo},
      {"browse", "build a gate address in the driver's address dialog", RunBrowse},
#if defined(TOLDEX_HAVE_PLCSIM)
      {"sim", "run simulated PLCs on loopback until stopped", RunSim},
#endif
  };
  return commands;
}

}  // namespace toldex::cli
