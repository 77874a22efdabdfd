// A simulator line that, like a device's UART, makes sense only of a master
// whose port has the device's line format: bytes sent while the master's end
// is set to another rate, parity or stop bits are dropped unanswered. On a
// pseudo-terminal nothing is physical, but the master's settings are kept
// with the terminal, and the simulator reads them there (data bits excepted:
// a pseudo-terminal always reports 8).
#pragma once

#include <memory>
#include <string>

#include "tools/ToolOptions.h"
#include "tools/simulator/SimulatorLine.h"

class FormatCheckedLine final : public simulator::SimulatorLine {
public:
    // Null with the reason when the master's end cannot be looked at.
    static std::unique_ptr<FormatCheckedLine> Wrap(std::unique_ptr<simulator::SimulatorLine> line,
                                                   const LineOptions &format, std::string *error);
    ~FormatCheckedLine() override;

    const std::string &DevicePath() const override { return line->DevicePath(); }
    int Read(uint8_t *buffer, size_t capacity, int timeoutMs) override;
    bool Write(const uint8_t *data, size_t size) override { return line->Write(data, size); }

    // Empty when the master's end has the format, else how it differs ("4800 baud").
    std::string Mismatch() const;

private:
    FormatCheckedLine(std::unique_ptr<simulator::SimulatorLine> line, const LineOptions &format, int masterEnd)
        : line(std::move(line)), format(format), masterEnd(masterEnd) {}

    std::unique_ptr<simulator::SimulatorLine> line;
    LineOptions format;
    int masterEnd; // a descriptor of the end the master opens, to read its settings
};
