#include "tools/TagValueText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

bool ParseInteger(const std::string &text, long long low, long long high, long long *out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char *end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || number < low || number > high)
        return false;
    *out = number;
    return true;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

bool ParseTagValue(Protocol protocol, int16_t dataType, const std::string &text, TagValue *value, std::string *error) {
    long long number = 0;
    const auto refuse = [&](const char *expected) {
        *error = "bad value '" + text + "' for a " + DataTypeName(dataType) + " tag (" + expected + ")";
        return false;
    };
    switch (dataType) {
    case DT_BIT: {
        const std::string lower = Lower(text);
        if (lower == "1" || lower == "on" || lower == "true")
            value->BitValue = 1;
        else if (lower == "0" || lower == "off" || lower == "false")
            value->BitValue = 0;
        else
            return refuse("0 or 1");
        return true;
    }
    case DT_SHORT:
        if (protocol == Protocol::ZAscii) {
            if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &number))
                return refuse("a 32-bit integer");
        } else if (!ParseInteger(text, -32768, 32767, &number)) {
            return refuse("-32768..32767");
        }
        value->ShortValue = static_cast<int32_t>(number);
        return true;
    case DT_WORD:
        if (!ParseInteger(text, 0, 65535, &number))
            return refuse("0..65535");
        value->WordValue = static_cast<uint16_t>(number);
        return true;
    case DT_BCD:
        if (!ParseInteger(text, 0, 9999, &number))
            return refuse("0..9999");
        value->BcdValue = static_cast<int32_t>(number);
        return true;
    case DT_LONG:
        if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max(), &number))
            return refuse("-2147483648..4294967295");
        value->LongValue = static_cast<int32_t>(static_cast<uint32_t>(number & 0xFFFFFFFFll));
        return true;
    case DT_FLOAT: {
        if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
            return refuse("a number");
        errno = 0;
        char *end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(number) ||
            std::fabs(number) > std::numeric_limits<float>::max())
            return refuse("a finite number");
        value->FloatValue = static_cast<float>(number);
        return true;
    }
    default:
        *error = "unknown data type";
        return false;
    }
}

std::string FormatTagValue(int16_t dataType, const TagValue &value) {
    char text[48];
    switch (dataType) {
    case DT_BIT:
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value.BitValue));
        break;
    case DT_SHORT:
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value.ShortValue));
        break;
    case DT_WORD:
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value.WordValue));
        break;
    case DT_BCD:
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value.BcdValue));
        break;
    case DT_LONG:
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value.LongValue));
        break;
    case DT_FLOAT:
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value.FloatValue));
        break;
    default:
        return "?";
    }
    return text;
}
