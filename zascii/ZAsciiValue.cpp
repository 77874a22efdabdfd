/*
 * Converts between a tag value's slots and the numbers in frames, the data type choosing the slot
 * in both directions. Incoming text is parsed and range-checked before the slot is assigned, so a
 * failed read leaves the old value in place.
 */
#include "zascii/ZAsciiValue.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

// The whole-number value of an integer text, if it has one that fits in 64 bits.
bool WholeNumber(const std::string &text, int64_t *number) {
    const char *begin = text.data();
    const char *end = begin + text.size();
    // Sets number before the fraction is checked: "12.5" returns false with 12 already in it, so
    // callers must test the result first.
    const auto parsed = std::from_chars(begin, end, *number);
    if (parsed.ec != std::errc() || parsed.ptr == begin)
        return false;
    const char *rest = parsed.ptr;
    if (rest == end)
        return true;
    // "12.00" passes as 12, but a bare "12." fails.
    if (*rest != '.' || rest + 1 == end)
        return false;
    for (++rest; rest != end; ++rest) {
        if (*rest != '0')
            return false;
    }
    return true;
}

} // namespace

bool WriteValueFor(int16_t dataType, const TagValue &value, int32_t *number) {
    switch (dataType) {
    case DT_SHORT:
        *number = value.ShortValue;
        return true;
    case DT_WORD:
        *number = static_cast<int16_t>(value.WordValue);
        return true;
    case DT_FLOAT: {
        const double truncated = std::trunc(static_cast<double>(value.FloatValue));
        // The cast below is undefined outside the int32_t range. The upper bound is exclusive
        // because 2147483648.0 is one too many, while -2147483648.0 still fits.
        if (!std::isfinite(truncated) || truncated < -2147483648.0 || truncated >= 2147483648.0)
            return false;
        *number = static_cast<int32_t>(truncated);
        return true;
    }
    default:
        return false;
    }
}

bool StoreReadValue(const std::string &text, int16_t dataType, TagValue &value) {
    if (dataType == DT_FLOAT) {
        float number = 0.0f;
        const char *begin = text.data();
        const char *end = begin + text.size();
        const auto parsed = std::from_chars(begin, end, number, std::chars_format::fixed);
        // Parsing stops at the "e" of "1e3", which the end test then rejects; from_chars accepts
        // "inf" and "nan", hence the finite test.
        if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(number))
            return false;
        value.FloatValue = number;
        return true;
    }

    int64_t number = 0;
    if ((dataType != DT_SHORT && dataType != DT_WORD) || !WholeNumber(text, &number))
        return false;
    if (dataType == DT_SHORT) {
        if (number < -32768 || number > 32767)
            return false;
        value.ShortValue = static_cast<int32_t>(number);
        return true;
    }
    // A word above 32767 goes out in a write as its signed 16-bit value, and an
    // instrument that stores it so answers it so: -32768..-1 are 32768..65535.
    if (number < -32768 || number > 65535)
        return false;
    // Reverses the cast in WriteValueFor: -1 + 65536 gives 65535.
    value.WordValue = static_cast<uint16_t>(number < 0 ? number + 65536 : number);
    return true;
}
