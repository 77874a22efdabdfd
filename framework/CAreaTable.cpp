#include "framework/CAreaTable.h"

#include <cctype>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kTypeBits = 9; // data-type codes 1 .. 256

// The value of c as a digit of radix (8, 10 or 16), or -1.
int DigitValue(char c, int32_t radix) {
    int digit = -1;
    if (c >= '0' && c <= '9')
        digit = c - '0';
    else if (radix == 16 && c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
    else if (radix == 16 && c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
    return digit >= 0 && digit < radix ? digit : -1;
}

bool ReadableRadix(int32_t radix) {
    return radix == 8 || radix == 10 || radix == 16;
}

// Appends one digit; false when the value would leave the int32 range, which
// the host's text may well ask for and which must never wrap.
bool Accumulate(int64_t &value, int32_t radix, int digit) {
    value = value * radix + digit;
    return value <= std::numeric_limits<int32_t>::max();
}

// Copies name into a field of `size` bytes, cut to size - 1 characters and
// zero-filled to the end.
void CopyName(char *field, size_t size, const char *name) {
    std::memset(field, 0, size);
    const size_t length = strnlen(name, size - 1);
    std::memcpy(field, name, length);
}

bool StartsWithIgnoringCase(const char *text, const char *prefix) {
    for (; *prefix != '\0'; ++prefix, ++text) {
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

} // namespace

int32_t CAreaTable::AddArea(const char *name, int32_t mask, int32_t access) {
    if (name == nullptr)
        return 0;
    AreaEntry entry;
    CopyName(entry.name, sizeof(entry.name), name);
    entry.access = access;
    entry.typeMask = mask;
    entry.typeMask2 = mask;
    for (int32_t bit = 0; bit < kTypeBits; ++bit) {
        if ((static_cast<uint32_t>(mask) >> bit) & 1u) {
            FieldFormat format;
            format.typeCode = static_cast<uint16_t>(1u << bit);
            entry.formats.push_back(format);
        }
    }
    entry.formatCount = static_cast<uint16_t>(entry.formats.size());
    areaEntries.push_back(std::move(entry));
    areaCount = static_cast<uint32_t>(areaEntries.size());
    return 1;
}

int32_t CAreaTable::SetFieldFormat(const char *areaName, int32_t typeCode, int32_t fieldCount, int32_t radix,
                                   char separator, const int32_t *minValues, const int32_t *maxValues,
                                   const int32_t *widths) {
    if (areaName == nullptr || fieldCount < 0 || fieldCount > kMaxFields)
        return 0;
    const uint16_t code = static_cast<uint16_t>(typeCode);
    for (AreaEntry &area : areaEntries) {
        if (std::strcmp(area.name, areaName) != 0)
            continue;
        for (FieldFormat &format : area.formats) {
            if (format.typeCode != code)
                continue;
            format.radix = radix;
            format.separator = separator;
            format.fieldCount = fieldCount;
            for (int32_t i = 0; i < fieldCount; ++i) {
                format.minValue[i] = minValues != nullptr ? minValues[i] : 0;
                format.maxValue[i] = maxValues != nullptr ? maxValues[i] : 65535;
                format.width[i] = widths != nullptr ? widths[i] : 0;
            }
            return 1;
        }
    }
    return 0;
}

int32_t CAreaTable::SetDeviceRule(int32_t radix, int32_t min, int32_t max) {
    if (radix == -1 || min > max)
        return 0;
    deviceRadix = radix;
    deviceMin = min;
    deviceMax = max;
    return 1;
}

int32_t CAreaTable::ParseDeviceAddress(const char *text, int32_t *address) const {
    if (text == nullptr || address == nullptr)
        return 0;
    int64_t value = 0;
    if (ReadableRadix(deviceRadix)) {
        for (const char *c = text; *c != '\0'; ++c) {
            const int digit = DigitValue(*c, deviceRadix);
            if (digit < 0 || !Accumulate(value, deviceRadix, digit))
                return 0;
        }
    } else if (deviceRadix == 2 && *text != '\0') {
        return 0; // binary digits are not read
    }
    if (value < deviceMin || value > deviceMax)
        return 0;
    *address = static_cast<int32_t>(value);
    return 1;
}

int32_t CAreaTable::ParseNumber(const char *text, int32_t *value, int32_t width, int32_t min, int32_t max,
                                int32_t radix) {
    if (text == nullptr || value == nullptr)
        return 0;
    *value = 0;
    if (!ReadableRadix(radix))
        return 0;
    int64_t number = 0;
    int32_t digits = 0;
    for (const char *c = text; width == 0 || digits < width; ++c, ++digits) {
        const int digit = DigitValue(*c, radix); // the NUL is no digit, so nothing past it is read
        if (digit < 0) {
            if (width > 0 || digits == 0)
                return 0;
            break;
        }
        if (!Accumulate(number, radix, digit))
            return 0;
        *value = static_cast<int32_t>(number);
    }
    if (width < 0 || number < min || number > max)
        return 0;
    return 1;
}

int32_t CAreaTable::ParseTagAddress(const char *text, TagAddress *tag) const {
    if (text == nullptr || tag == nullptr)
        return 0;
    uint32_t index = 0;
    while (index < areaCount && !StartsWithIgnoringCase(text, areaEntries[index].name))
        ++index;
    if (index == areaCount)
        return 0;
    const AreaEntry &area = areaEntries[index];
    if (area.formats.empty())
        return 0;
    const FieldFormat *format = nullptr;
    for (const FieldFormat &candidate : area.formats) {
        if (candidate.typeCode == static_cast<uint16_t>(tag->DataType)) {
            format = &candidate;
            break;
        }
    }
    if (format == nullptr)
        return 0;
    tag->Area = static_cast<int16_t>(index);
    if (format->fieldCount == 0)
        return std::strcmp(text, area.name) == 0 ? 1 : 0;

    const char *rest = text + std::strlen(area.name);
    const char separator = format->separator;
    // A NUL separator would "occur" at every text's end; it separates nothing.
    const char *firstSeparator = separator != '\0' ? std::strchr(rest, separator) : nullptr;
    if (format->width[0] != 0 && firstSeparator != nullptr && firstSeparator - rest != format->width[0])
        return 0;
    if (!ParseNumber(rest, &tag->Offset, format->width[0], format->minValue[0], format->maxValue[0], format->radix))
        return 0;
    const char *field = rest;
    for (int32_t k = 1; k < format->fieldCount && k < kMaxFields; ++k) {
        const char *found = separator != '\0' ? std::strchr(field, separator) : nullptr;
        if (found == nullptr)
            return 0;
        field = found + 1;
        int32_t number = 0;
        if (!ParseNumber(field, &number, format->width[k], format->minValue[k], format->maxValue[k], format->radix))
            return 0;
        tag->Sub[k - 1] = static_cast<int16_t>(static_cast<uint16_t>(number & 0xFFFF));
    }
    return 1;
}
