// A driver on a serial line as poll and write set it up from the command
// line: the module's driver, the station, the tags, and the port opened
// through the host's link records.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "serial/CommLink.h"
#include "tools/HostDriver.h"
#include "tools/TagPolling.h"
#include "tools/ToolOptions.h"

class DriverLine {
public:
    DriverLine() = default;
    DriverLine(const DriverLine &) = delete;
    DriverLine &operator=(const DriverLine &) = delete;
    ~DriverLine();

    // Everything up to an open port. 0 when ready, else the exit code, with
    // the reason written to `err`.
    int Open(const ToolCommand &command, std::ostream &err);

    std::vector<HostTag> &Tags() { return tags; }
    // Values of a write, one per tag.
    const std::vector<TagValue> &Values() const { return values; }

private:
    std::unique_ptr<HostDriver> driver;
    CommSettings settings{};
    CommLink link{};
    bool opened = false;
    std::vector<HostTag> tags;
    std::vector<TagValue> values;
};
