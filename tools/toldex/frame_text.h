// Modbus TCP frames as a person reads them: the bytes in hexadecimal and
// what they say (transaction id, unit, function, address and count or
// values, exception), for --trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace toldex::cli {

// How many bytes the frame at the start of `bytes` takes, from its MBAP
// length field; 0 when fewer than a header are there; -1 when the header
// holds no Modbus TCP frame (its length is out of range).
long FrameLength(const uint8_t* bytes, std::size_t size);

// "00 01 00 00": the bytes in hexadecimal.
std::string HexBytes(const uint8_t* bytes, std::size_t size);

// "tid 1, unit 1, fc 03 read holding registers, address 0, count 1": a
// whole frame decoded; `request` tells a request from a reply (the same
// function code means different fields in each).
std::string DescribeFrame(const uint8_t* frame, std::size_t size, bool request);

}  // namespace toldex::cli
