// The host's records as the Z-ASCII tests hand them to the driver: a tag
// address with nothing else set, a zeroed value, and a number in the value
// slot of a data type.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/TagRecords.h"

inline TagAddress Tag(int16_t area, int32_t offset, int16_t dataType) {
    TagAddress tag;
    std::memset(&tag, 0, sizeof tag);
    tag.Area = area;
    tag.Offset = offset;
    tag.DataType = dataType;
    return tag;
}

inline TagValue ZeroValue() {
    TagValue value;
    std::memset(&value, 0, sizeof value);
    return value;
}

// The slot the driver stores a read in, or takes a write from: FloatValue,
// WordValue, and ShortValue for every other type.
inline void PutInSlot(TagValue &value, int16_t dataType, double number) {
    if (dataType == DT_FLOAT)
        value.FloatValue = static_cast<float>(number);
    else if (dataType == DT_WORD)
        value.WordValue = static_cast<uint16_t>(number);
    else
        value.ShortValue = static_cast<int32_t>(number);
}
