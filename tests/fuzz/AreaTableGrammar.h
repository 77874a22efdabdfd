// The reference model of an area table: the areas and address formats a driver
// registers, and the tag addresses they admit, read as the documented grammar
// says. The fuzz target compares CAreaTable (through a driver's
// ParseTagAddress) with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/TagOutcome.h"

class AreaTableGrammar {
public:
    static constexpr size_t kNameLength = 39; // longer names are cut
    static constexpr int32_t kMaxFields = 4;

    struct Format {
        int32_t fieldCount = 1;
        char separator = '.';
        int32_t minValue[kMaxFields] = {0, 0, 0, 0};
        int32_t maxValue[kMaxFields] = {65535, 0, 0, 0};
        int32_t width[kMaxFields] = {0, 0, 0, 0};
        int32_t radix = 10;
    };

    // What AddArea answers; name is the text up to its NUL.
    int32_t AddArea(const std::string &name, int32_t mask);

    // What SetFieldFormat answers, with the format changed as it must be; a
    // null array gives its documented default. A field count outside 0..4 is
    // refused with 0 and changes nothing.
    int32_t SetFieldFormat(const std::string &areaName, int32_t typeCode, int32_t fieldCount, int32_t radix,
                           char separator, const int32_t *minValues, const int32_t *maxValues, const int32_t *widths);

    // A driver's ParseTagAddress on this table: code 0 or 3.
    TagOutcome ParseTag(const std::string &text, int16_t dataType) const;

private:
    struct Area {
        std::string name;
        std::map<uint16_t, Format> formats; // by data-type code
    };

    std::vector<Area> areas;
};
