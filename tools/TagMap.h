// A map file: a CSV table that names tags for poll, write and simulate.
//
//   name,station,tag,type,scale,offset,unit,value
//   pump_speed,1,4x1,word,0.1,0,rpm,1200
//
// The header names the columns: name, station, tag and type always, scale,
// offset, unit and value when wanted, in any order, each once. Fields are
// plain text between commas (no quotes: a field holding a quote is refused),
// trimmed of blanks; empty lines and lines starting with '#' are skipped. A
// row that is wrong in any way refuses the whole file, with its line number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/TagRecords.h"
#include "tools/ToolOptions.h"

// Bounds of a map file: bigger ones are refused before they are read.
constexpr size_t kMaxTagMapBytes = 1024 * 1024;
constexpr size_t kMaxTagMapRows = 4096;

struct TagMapRow {
    TagMeaning meaning; // name, line, unit and scaling
    std::string station;
    std::string tag;       // the address as written ("4x1", "40001")
    std::string typeName;  // empty: the area's default
    std::string valueText; // the value column (simulate's initial value), empty when none
};

struct TagMap {
    std::string source; // the file's name, for messages
    std::vector<TagMapRow> rows;

    // The row of that name; null when there is none.
    const TagMapRow *Find(const std::string &name) const;
};

// Reads the map from its text; false with "SOURCE:LINE: reason" (nothing is
// kept then).
bool ParseTagMap(const std::string &text, const std::string &source, TagMap *map, std::string *error);

// Reads the map from a regular file of at most kMaxTagMapBytes.
bool LoadTagMap(const std::string &path, TagMap *map, std::string *error);

// The tag argument a row stands for; `valueText` the raw value of a write.
TagArgument TagArgumentForRow(const TagMapRow &row, const std::string &valueText = "");

// The engineering value of a raw one: raw * scale + offset.
double ScaledValue(const TagMeaning &meaning, double raw);

// The raw value text of an engineering value (the reverse of the scaling),
// for a tag of `dataType`: a whole number for the integer types (refused
// when the value does not land on one), the value itself for a float. False
// with the reason; the type's own range is checked when the text is parsed.
bool RawValueText(const TagMeaning &meaning, int16_t dataType, const std::string &engineering, std::string *raw,
                  std::string *error);

// The number a read value holds, for the scaling and the trend chart.
double TagValueNumber(int16_t dataType, const TagValue &value);
