// The records the host and a driver exchange for areas, tag addresses and tag
// values. The host is built against these layouts: every offset is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int16_t {
    DT_BIT = 1,
    DT_SHORT = 4,
    DT_WORD = 8,
    DT_BCD = 16,
    DT_LONG = 32,
    DT_FLOAT = 128,
};

enum : int32_t {
    ACCESS_READ = 1,
    ACCESS_WRITE = 2,
    ACCESS_READWRITE = 3,
};

#pragma pack(push, 4)

struct AreaInfo {
    char Name[32];
    int32_t LowLimit;
    int32_t HighLimit;
    int32_t Access;
    int32_t TypeMask;
    int32_t TypeMask2;
};

// The host's record may be larger; a driver touches only the fields below.
struct TagAddress {
    int16_t Area;
    int16_t reserved0;
    int32_t Offset;
    int16_t Sub[3];
    uint8_t reserved1[10];
    int16_t DataType;
};

struct TagValue {
    int32_t BitValue;
    uint8_t reserved0[4];
    int32_t ShortValue;
    uint16_t WordValue;
    uint8_t reserved1[2];
    int32_t BcdValue;
    int32_t LongValue;
    uint8_t reserved2[4];
    float FloatValue;
};

#pragma pack(pop)

static_assert(sizeof(AreaInfo) == 52, "AreaInfo is 52 bytes");
static_assert(offsetof(AreaInfo, Name) == 0 && offsetof(AreaInfo, LowLimit) == 32 &&
                  offsetof(AreaInfo, HighLimit) == 36 && offsetof(AreaInfo, Access) == 40 &&
                  offsetof(AreaInfo, TypeMask) == 44 && offsetof(AreaInfo, TypeMask2) == 48,
              "AreaInfo offsets");
static_assert(offsetof(TagAddress, Area) == 0 && offsetof(TagAddress, Offset) == 4 && offsetof(TagAddress, Sub) == 8 &&
                  offsetof(TagAddress, DataType) == 24,
              "TagAddress offsets");
static_assert(sizeof(TagAddress) == 26 + 2, "TagAddress as far as the drivers use it");
static_assert(offsetof(TagValue, BitValue) == 0 && offsetof(TagValue, ShortValue) == 8 &&
                  offsetof(TagValue, WordValue) == 12 && offsetof(TagValue, BcdValue) == 16 &&
                  offsetof(TagValue, LongValue) == 20 && offsetof(TagValue, FloatValue) == 28,
              "TagValue offsets");
static_assert(sizeof(TagValue) == 32, "TagValue as far as the drivers use it");
static_assert(sizeof(float) == 4, "FloatValue is an IEEE-754 single");
