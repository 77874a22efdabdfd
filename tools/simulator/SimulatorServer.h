// Serves a LineSimulator on a line: collects the bytes of a request until the
// line falls quiet, answers, and paces the answer like a device on a real
// line would when asked to.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/simulator/LineSimulator.h"
#include "tools/simulator/SimulatorLine.h"

namespace simulator {

struct ServeTiming {
    bool lineRate = false; // every byte takes its time at `baud`, both ways
    uint32_t baud = 9600;
    uint32_t bitsPerCharacter = 10; // start, data, parity and stop bits
    uint32_t replyDelayMs = 0;      // the device's own time to answer
};

// The quiet that ends a request: three and a half characters at the line
// rate, never below 2 ms.
std::chrono::microseconds RequestGap(const ServeTiming &timing);
std::chrono::microseconds CharacterTime(const ServeTiming &timing);

class SimulatorServer {
public:
    // direction "RX" for a request received, "TX" for an answer sent.
    using Trace = std::function<void(const char *direction, const std::vector<uint8_t> &bytes)>;

    SimulatorServer(LineSimulator &devices, SimulatorLine &line, const ServeTiming &timing, Trace trace = Trace());

    // Serves until `stop` is set or `deadline` passes. False when the line failed.
    bool Run(const std::atomic<bool> &stop, std::chrono::steady_clock::time_point deadline);

    uint64_t Answers() const { return answers; }

private:
    bool Send(const std::vector<uint8_t> &answer, const std::atomic<bool> &stop);

    LineSimulator &devices;
    SimulatorLine &line;
    ServeTiming timing;
    Trace trace;
    uint64_t answers = 0;
};

} // namespace simulator
