// Tags as the host keeps them (a parsed address on a driver, a station) and
// one polling pass over them, shown as a table.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framework/TagRecords.h"
#include "tools/ExchangeRecord.h"
#include "tools/HostDriver.h"
#include "tools/ToolOptions.h"

class PlatformTap;
class PollStatistics;

struct HostTag {
    HostDriver *driver = nullptr;
    std::string stationText;
    int32_t station = 0;
    std::string label; // as typed
    TagAddress address{};
    int16_t dataType = 0;
    TagMeaning meaning; // from a map file: name, unit, scaling
};

struct TagReading {
    bool ok = false;
    TagValue value{};
    std::string status;
};

// What a tag is used for, checked against its area's access code as a host
// checks it before it offers a tag for reading or writing.
enum class TagUse { Read, Write };

// Checks the station and the tag address with the driver, as the host does
// when the user types them. The driver's parser stops at the first character
// it does not need; the host takes a tag only when the whole text is an
// address: the area name, the element number the driver took, and for Modbus
// the count it took. False with the reason.
bool ParseHostStation(HostDriver &driver, const std::string &stationText, int32_t *station, std::string *error);
bool ParseHostTag(HostDriver &driver, const std::string &stationText, int32_t station, const TagArgument &argument,
                  HostTag *tag, std::string *error);
// False with the reason when the tag's area does not allow `use`.
bool CheckTagAccess(const HostTag &tag, TagUse use, std::string *error);

// A Modbus tag with a count (4x1,20) reads that many elements in one
// request; the host sees only the first. Every element as a tag labelled
// with its own address (4x1 to 4x20): the first is the tag itself, which
// reads the block; the others are tags of their own that the same reply
// makes fresh, so that each is shown. Any other tag alone.
std::vector<HostTag> ElementsOfBlock(const HostTag &tag);

// Reads every tag once, in order, and stops early once a stop is requested
// (the readings then cover the tags read). With a tap, a failed read says
// what the device did, and `statistics` counts requests and replies.
std::vector<TagReading> ReadPass(std::vector<HostTag> &tags, PlatformTap *tap = nullptr,
                                 PollStatistics *statistics = nullptr);

// The table of one pass, then its requests (when known, `requests` >= 0) and
// scan time.
// `changed` (when given): per tag, whether its value differs from the pass
// before; such a value is marked with '*'.
void PrintPass(std::ostream &out, const std::string &title, const std::vector<HostTag> &tags,
               const std::vector<TagReading> &readings, int64_t requests, double scanMs, bool showStation,
               bool hex = false, const std::vector<bool> *changed = nullptr);

// The text of a tag's value as the table, CSV and JSON show it.
std::string ReadingText(const HostTag &tag, const TagReading &reading, bool hex);
// The engineering value of a tag with a map file's scaling (raw * scale +
// offset, ten significant digits), else ReadingText; "-" for a failed read.
std::string ScaledReadingText(const HostTag &tag, const TagReading &reading, bool hex);
// Whether any tag has a name from a map file: the outputs then show names,
// units and raw values.
bool AnyNamed(const std::vector<HostTag> &tags);

// What the device did in a call that failed, from the exchanges the call
// made: ": time-out", ": exception 02 (illegal data address)"; empty when
// nothing is known.
std::string FailureDetail(const std::vector<ExchangeRecord> &exchanges);

// The driver's result of a write, shown as a status.
struct TagWriteResult {
    bool ok = false;
    std::string status;
};
TagWriteResult WriteHostTag(HostTag &tag, const TagValue &value);
