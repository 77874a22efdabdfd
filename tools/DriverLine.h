// A driver on a serial line as poll, write and scan set it up from the
// command line: the module's driver, the stations, the tags, and the port
// opened through the host's link records.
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

    // Everything up to an open port: every tag of the command on each of
    // the --station stations, each station once (a tag with its own station
    // on that one only), in the order of the command line: each tag word (a
    // range is one word) on every station in turn. Checked for `use`; a poll
    // gets each element of a block tag (4x1,20) as a tag. 0 when ready, else
    // the exit code, with the reason written to `err`.
    int Open(const ToolCommand &command, TagUse use, std::ostream &err);

    std::vector<HostTag> &Tags() { return tags; }
    // Values of a write, one per tag.
    const std::vector<TagValue> &Values() const { return values; }
    // Whether the tags lie on more than one station.
    bool SeveralStations() const;
    HostDriver &Driver() { return *driver; }

private:
    int AddTag(const ToolCommand &command, TagUse use, const TagArgument &argument, const std::string &stationText,
               std::ostream &err);

    std::unique_ptr<HostDriver> driver;
    CommSettings settings{};
    CommLink link{};
    bool opened = false;
    std::vector<HostTag> tags;
    std::vector<TagValue> values;
};
