// Tags as the host keeps them (a parsed address on a driver, a station) and
// one polling pass over them, shown as a table.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framework/TagRecords.h"
#include "tools/HostDriver.h"
#include "tools/ToolOptions.h"

struct HostTag {
    HostDriver *driver = nullptr;
    std::string stationText;
    int32_t station = 0;
    std::string label; // as typed
    TagAddress address{};
    int16_t dataType = 0;
};

struct TagReading {
    bool ok = false;
    TagValue value{};
    std::string status;
};

// Checks the station and the tag address with the driver, as the host does
// when the user types them. False with the driver's reason.
bool ParseHostStation(HostDriver &driver, const std::string &stationText, int32_t *station, std::string *error);
bool ParseHostTag(HostDriver &driver, const std::string &stationText, int32_t station, const TagArgument &argument,
                  HostTag *tag, std::string *error);

// Reads every tag once, in order.
std::vector<TagReading> ReadPass(std::vector<HostTag> &tags);

// The table of one pass, then its requests (when known, `requests` >= 0) and
// scan time.
void PrintPass(std::ostream &out, const std::string &title, const std::vector<HostTag> &tags,
               const std::vector<TagReading> &readings, int64_t requests, double scanMs, bool showStation);

// The driver's result of a write, shown as a status.
struct TagWriteResult {
    bool ok = false;
    std::string status;
};
TagWriteResult WriteHostTag(HostTag &tag, const TagValue &value);
