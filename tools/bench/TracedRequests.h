// The read requests a driver sent, taken back from the tool's frame trace
// (tools/TraceText.h): every "TX" line that holds one 8-byte Modbus read
// request of functions 1 to 4 with a good CRC. Replies ("RX") and other
// frames are passed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/bench/BenchRequest.h"

// False when the line is no traced read request.
bool ParseTracedRequest(const std::string &line, BenchRequest *request);

// False when the bytes are no 8-byte read request of functions 1 to 4 with a
// good CRC.
bool ReadRequestOf(const std::vector<uint8_t> &bytes, BenchRequest *request);

// The read requests of a whole trace, in the order sent.
std::vector<BenchRequest> TracedRequests(const std::string &trace);
