// A driver's register areas with the address format of each data type they
// allow, and the rule for device (station) addresses.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/TagRecords.h"

struct FieldFormat {
    uint16_t typeCode = 0;
    int32_t fieldCount = 1;
    char separator = '.';
    int32_t minValue[4] = {0, 0, 0, 0};
    int32_t maxValue[4] = {65535, 0, 0, 0};
    int32_t width[4] = {0, 0, 0, 0};
    int32_t radix = 10;
};

struct AreaEntry {
    std::vector<FieldFormat> formats; // one per data-type bit of the mask, in bit order
    char name[40] = {};
    int32_t access = 0;
    int32_t typeMask = 0;
    int32_t typeMask2 = 0;
    uint16_t formatCount = 0;
};

class CAreaTable {
public:
    static constexpr int32_t kMaxFields = 4;

    CAreaTable() = default;
    virtual ~CAreaTable() = default;

    int32_t AddArea(const char *name, int32_t mask, int32_t access);
    int32_t SetFieldFormat(const char *areaName, int32_t typeCode, int32_t fieldCount, int32_t radix, char separator,
                           const int32_t *minValues, const int32_t *maxValues, const int32_t *widths);
    int32_t SetDeviceRule(int32_t radix, int32_t min, int32_t max);
    int32_t ParseDeviceAddress(const char *text, int32_t *address) const;
    int32_t ParseTagAddress(const char *text, TagAddress *tag) const;
    static int32_t ParseNumber(const char *text, int32_t *value, int32_t width, int32_t min, int32_t max,
                               int32_t radix);

    uint32_t AreaCount() const { return areaCount; }
    const AreaEntry &Area(uint32_t index) const { return areaEntries[index]; }
    int32_t DeviceMin() const { return deviceMin; }
    int32_t DeviceMax() const { return deviceMax; }
    int32_t DeviceRadix() const { return deviceRadix; }

private:
    uint32_t areaCount = 0;
    std::vector<AreaEntry> areaEntries;
    int32_t deviceMin = 0;
    int32_t deviceMax = 255;
    int32_t deviceRadix = 10;
};
