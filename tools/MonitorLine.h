// A serial line opened only to listen: nothing is ever written to it and its
// modem control lines are left as they are (no RTS or DTR change by the
// tool), so a monitor on an RS-485 bus never drives it. One implementation
// file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/ToolOptions.h"

class MonitorLine {
public:
    virtual ~MonitorLine() = default;

    // Sets rate, data bits, parity and stop bits; bytes with a parity or
    // framing error are dropped (POSIX) or replaced (Windows), so that they
    // break the frame they fall in. False with the reason.
    virtual bool Configure(const LineOptions &format, std::string *error) = 0;
    // Throws away what has been received so far.
    virtual void Discard() = 0;
    // Waits at most timeoutMs for bytes and takes up to `capacity` of them:
    // the count, 0 when none came, -1 when the line failed.
    virtual int Read(uint8_t *buffer, size_t capacity, int timeoutMs) = 0;
};

// Null with the reason when the device cannot be opened.
std::unique_ptr<MonitorLine> OpenMonitorLine(const std::string &port, std::string *error);
