// The device end of a serial line the simulator serves: the master side of a
// pseudo-terminal, or a serial device. The operating-system part lives with
// the tool's platform code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simulator {

class SimulatorLine {
public:
    virtual ~SimulatorLine() = default;

    // The device a master opens to talk to the simulator.
    virtual const std::string &DevicePath() const = 0;
    // Waits at most timeoutMs for bytes and takes up to `capacity` of them:
    // the count, 0 when none came, -1 when the line failed.
    virtual int Read(uint8_t *buffer, size_t capacity, int timeoutMs) = 0;
    // Writes all the bytes; false when the line failed.
    virtual bool Write(const uint8_t *data, size_t size) = 0;
};

} // namespace simulator
