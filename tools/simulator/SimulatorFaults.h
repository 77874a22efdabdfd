// Requests on which the simulated devices answer wrongly on purpose, so that
// a master's handling of bad replies can be watched on a real line. The
// simulator and the tests both take the triggers from here.
#pragma once

#include <cstdint>

namespace simulator {

// A Modbus read whose range covers this wire address (element 9001 of any
// area) is answered with a CRC that is one off.
constexpr uint16_t kBadCrcAddress = 9000;

// A Modbus read whose range covers this wire address (element 9101) is
// answered with only the first half of its reply.
constexpr uint16_t kCutReplyAddress = 9100;

// A Modbus read whose range covers this wire address (element 9301) is
// answered in the name of the next station, with a proper CRC.
constexpr uint16_t kWrongStationAddress = 9300;

// A Modbus read whose range covers this wire address (element 9401) is
// answered with two bytes of noise before the reply.
constexpr uint16_t kNoiseBeforeAddress = 9400;

// A Modbus read whose range covers this wire address (element 9501) is
// answered with two bytes of noise after the reply.
constexpr uint16_t kNoiseAfterAddress = 9500;

// The noise bytes of those two triggers.
constexpr uint8_t kNoiseBytes[] = {0xFF, 0xFE};

// A Modbus request (read or write) whose range covers the wire address
// kExceptionAddressBase + c, c = 1..11 (element 9201 + c of any area), is
// refused with exception c: 01 illegal function, 02 illegal data address, ...
// 0B gateway target failed. The lowest such address in the range counts.
constexpr uint16_t kExceptionAddressBase = 9200;
constexpr uint8_t kLastExceptionCode = 0x0B;

// A Modbus station that is served but never answers, as if switched off.
constexpr uint8_t kSilentStation = 247;

// A Z-ASCII request for parameter kZAsciiFaultParameterBase + n (n = 1..9)
// is answered with the instrument fault n of ZAsciiFault (1: silent,
// 3: bad checksum, 5: no terminator, ...).
constexpr int32_t kZAsciiFaultParameterBase = 9000;

} // namespace simulator
