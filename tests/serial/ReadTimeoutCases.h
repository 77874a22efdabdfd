// One table of read time-out cases on which the platforms that emulate
// Windows' serial reads must agree: the simulated one runs it on its virtual
// clock to the millisecond, the termios one over a pseudo-terminal in real
// time, within what a loaded machine allows.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "compat/WinTypes.h"

struct ReadTimeoutCase {
    const char *name;
    COMMTIMEOUTS timeouts;
    DWORD length;
    std::vector<uint8_t> waiting; // in the input queue when the read is issued
    uint32_t burstAtMs;           // when `burst` arrives, counted from the read
    std::vector<uint8_t> burst;   // empty for none
    std::vector<uint8_t> read;    // what the read delivers
    uint32_t endsAtMs;            // when it ends, counted from the read
};

inline void PrintTo(const ReadTimeoutCase &c, std::ostream *os) {
    *os << c.name;
}

inline const std::vector<ReadTimeoutCase> &ReadTimeoutCases() {
    static const std::vector<ReadTimeoutCase> cases = {
        {"WhatIsThereOnAnEmptyLine", {MAXDWORD, 0, 0, 0, 0}, 10, {}, 0, {}, {}, 0},
        {"WhatIsThere", {MAXDWORD, 0, 0, 0, 0}, 10, {1, 2, 3}, 0, {}, {1, 2, 3}, 0},
        {"FirstByteOnAnEmptyLine", {MAXDWORD, 0, 60, 0, 0}, 10, {}, 0, {}, {}, 60},
        {"FirstByteAlreadyThere", {MAXDWORD, 0, 60, 0, 0}, 10, {1, 2}, 0, {}, {1, 2}, 0},
        {"FirstByteOfABurst", {MAXDWORD, 0, 300, 0, 0}, 10, {}, 40, {7, 8, 9}, {7, 8, 9}, 40},
        {"FirstByteWithTheDocumentedMultiplier", {MAXDWORD, MAXDWORD, 60, 0, 0}, 10, {}, 0, {}, {}, 60},
        // The total counts the multiplier per byte asked for: 6 * 10 ms.
        {"FirstByteWithAMultiplierOnAnEmptyLine", {MAXDWORD, 6, 0, 0, 0}, 10, {}, 0, {}, {}, 60},
        {"WholeCount", {0, 0, 0, 0, 0}, 5, {1, 2}, 40, {3, 4, 5}, {1, 2, 3, 4, 5}, 40},
        {"TotalEndsAShortRead", {0, 10, 20, 0, 0}, 4, {1}, 0, {}, {1}, 60},
        {"IntervalAfterABurst", {60, 0, 0, 0, 0}, 10, {}, 40, {1, 2}, {1, 2}, 100},
        // Bytes waiting count as taken when the read starts.
        {"IntervalAfterWaitingBytes", {60, 0, 0, 0, 0}, 10, {1}, 0, {}, {1}, 60},
        {"IntervalBeforeTheTotal", {60, 0, 300, 0, 0}, 10, {}, 40, {1}, {1}, 100},
        {"TotalBeforeTheInterval", {200, 0, 80, 0, 0}, 10, {}, 40, {1}, {1}, 80},
    };
    return cases;
}
