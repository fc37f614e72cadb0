// The simulator's own Modbus TCP server rules: executes a request on the
// register map and writes the reply, byte for byte as libmodbus's server
// (modbus_reply, the version Debian ships) writes it, so that a station
// answers the same on every system. Where libmodbus is at hand (Linux) the
// stations keep using it, as a server written by others; a test gives both
// the same requests and compares every byte of the replies and of the maps.
//
// As libmodbus does, the request's own counts say how many bytes are read:
// a frame shorter than its counts is read on past its end, so `request` must
// hold toldex::kMaxTcpFrameSize bytes (the station zeroes what follows the
// frame).
// No lock is taken: the caller holds the map's.
#pragma once

#include <cstdint>

#include "plcsim/register_map.h"

namespace plcsim {

// The length of the reply written to `reply` (capacity
// toldex::kMaxTcpFrameSize), 0 for a request left unanswered.
int BuildModbusReply(const uint8_t* request, int length, RegisterMap& map, uint8_t* reply);

}  // namespace plcsim
