// The host's records as the Modbus tests hand them to the driver.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/TagRecords.h"

// A tag address: the area, the element as the parser stores it, the count
// suffix in Sub[0], nothing else set.
inline TagAddress MakeTag(int16_t area, int32_t offset, int16_t dataType, int16_t count = 0) {
    TagAddress tag;
    std::memset(&tag, 0, sizeof tag);
    tag.Area = area;
    tag.Offset = offset;
    tag.Sub[0] = count;
    tag.DataType = dataType;
    return tag;
}

// A value with only the one slot set, as the host hands it over for a write.
template <typename Slot, typename V> TagValue With(Slot TagValue::*slot, V v) {
    TagValue t{};
    t.*slot = static_cast<Slot>(v);
    return t;
}
