// The devices on one simulated serial line: Modbus RTU stations and Z-ASCII
// instruments side by side. The two protocols cannot be mistaken for each
// other: a Z-ASCII request is text with a checksum, starting with ':' or STX,
// that no Modbus request of functions 1 to 6 and 16 can pass for, and a
// Modbus request carries a CRC that the text does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/simulator/ModbusResponder.h"
#include "tools/simulator/ZAsciiResponder.h"

namespace simulator {

struct LineCounters {
    uint64_t modbusRequests = 0;
    uint64_t zasciiRequests = 0;
    uint64_t ignored = 0; // chunks that held no request
};

class LineSimulator {
public:
    ModbusResponder &Modbus() { return modbus; }
    ZAsciiResponder &ZAscii() { return zascii; }
    const LineCounters &Counters() const { return counters; }

    // The bytes that arrived together, ended by a quiet line: the answer of
    // whichever device they were meant for, empty when none answers.
    std::vector<uint8_t> Answer(const std::vector<uint8_t> &chunk);

private:
    // Every Z-ASCII request in the chunk; false when there is none.
    bool AnswerZAscii(const std::vector<uint8_t> &chunk, std::vector<uint8_t> &answer);

    ModbusResponder modbus;
    ZAsciiResponder zascii;
    LineCounters counters;
};

} // namespace simulator
