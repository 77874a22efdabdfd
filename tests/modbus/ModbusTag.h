// A tag address as the host hands it to the Modbus driver: the area, the
// element as the parser stores it, the count suffix in Sub[0], nothing else set.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/TagRecords.h"

inline TagAddress MakeTag(int16_t area, int32_t offset, int16_t dataType, int16_t count = 0) {
    TagAddress tag;
    std::memset(&tag, 0, sizeof tag);
    tag.Area = area;
    tag.Offset = offset;
    tag.Sub[0] = count;
    tag.DataType = dataType;
    return tag;
}
