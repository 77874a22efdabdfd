/*
 * Converts between a tag's text and the slot of TagValue that its data type selects. ParseTagValue
 * fills one slot from what the user typed, or leaves a reason in `error`. The Format functions
 * read the same slot back as decimal or raw hexadecimal text, and SentValueText shows what a write
 * turns the value into. The data type must be the same in all these calls, because it alone says
 * which slot is meant. Nothing is kept between calls.
 */
#include "tools/TagValueText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Succeeds only when the whole text is one decimal number in [low, high]; `out` is written on
// success alone, so a refused text leaves the caller's number as it was. A leading plus or minus
// sign is taken.
bool ParseInteger(const std::string &text, long long low, long long high, long long *out) {
    // strtoll skips leading white space, so " 5" would pass if it were not refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would look
    // like a failure of this text.
    errno = 0;
    char *end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // `end` must be the end of the string: for "12x" it stops at the x, and the number is refused
    // although 12 was read.
    if (errno != 0 || end != text.c_str() + text.size() || number < low || number > high)
        return false;
    *out = number;
    return true;
}

std::string Lower(std::string text) {
    // tolower takes an unsigned char value or EOF; a negative char passed straight in would be
    // undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

bool ParseTagValue(Protocol protocol, int16_t dataType, const std::string &text, TagValue *value, std::string *error) {
    long long number = 0;
    // Returns false after writing the reason, so a case can refuse in one statement. Slots are
    // assigned only after the checks, so a refusal leaves `value` untouched.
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
        if (!ParseInteger(text, -32768, 32767, &number))
            return refuse("-32768..32767");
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
        // The range joins the signed and the unsigned reading of 32 bits, so that a register pair
        // can be typed either way.
        if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max(), &number))
            return refuse("-2147483648..4294967295");
        // Keeps the low 32 bits as the pattern to store: 4294967295 becomes 0xFFFFFFFF and is held
        // as -1, which is also how FormatTagValue shows it afterwards.
        value->LongValue = static_cast<int32_t>(static_cast<uint32_t>(number & 0xFFFFFFFFll));
        return true;
    case DT_FLOAT: {
        if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
            return refuse("a number");
        errno = 0;
        char *end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        // ERANGE reports results that are too small as well as too large; the magnitude test picks
        // out the overflow, where strtod returns a huge value.
        if (errno == ERANGE && std::fabs(number) > 1.0)
            return refuse("a finite number a 32-bit float holds");
        // strtod also reads "inf" and "nan", so a complete parse is not enough and the result must
        // be finite too.
        if (end != text.c_str() + text.size() || !std::isfinite(number))
            return refuse("a finite number a 32-bit float holds");
        // The float nearest the text, as a float parser reads it, so that
        // every value the tool shows reads back.
        errno = 0;
        const float single = std::strtof(text.c_str(), nullptr);
        // A double can hold what a float cannot: 1e39 passes the checks above and becomes infinite
        // here.
        if (std::isinf(single))
            return refuse("a finite number a 32-bit float holds");
        // 1e-46 is a non-zero double but rounds to 0 as a float, so the device would get another
        // value than the one typed.
        if (single == 0.0f && number != 0.0)
            return refuse("too small for a 32-bit float: it would be sent as 0");
        // A Z-ASCII write sends the integer part, as at least five digits of
        // a 32-bit number.
        if (protocol == Protocol::ZAscii && std::fabs(std::trunc(number)) > 2147483647.0)
            return refuse("a Z-ASCII float is sent as an integer: -2147483647..2147483647");
        value->FloatValue = single;
        return true;
    }
    default:
        *error = "unknown data type";
        return false;
    }
}

// Decimal text from the one slot that `dataType` selects; an unknown type gives "?" without any
// slot being read.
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
        return FormatFloat(value.FloatValue);
    default:
        return "?";
    }
    return text;
}

std::string FormatFloat(float value) {
    // Both special cases come before to_chars so that their spelling is fixed here: a NaN is "nan"
    // whatever its sign bit.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[48];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the string is built from the range up to result.ptr.
    // The shortest form of a float stays far below 48 characters.
    return std::string(text, result.ptr);
}

std::string FormatTagValueHex(int16_t dataType, const TagValue &value) {
    char text[24];
    switch (dataType) {
    case DT_BIT:
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value.BitValue));
        break;
    case DT_SHORT:
        // The mask keeps one register's 16 bits: -1 shows as 0xFFFF, where the widened value would
        // print eight digits.
        std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value.ShortValue) & 0xFFFFu);
        break;
    case DT_WORD:
        std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value.WordValue));
        break;
    case DT_BCD:
        // The four decimal digits are the four hexadecimal digits of the register.
        std::snprintf(text, sizeof text, "0x%04d", static_cast<int>(value.BcdValue % 10000));
        break;
    case DT_LONG:
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(value.LongValue)));
        break;
    case DT_FLOAT: {
        uint32_t bits = 0;
        // Copies the bit pattern instead of converting the number: 1.0f shows as 0x3F800000.
        std::memcpy(&bits, &value.FloatValue, sizeof bits);
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(bits));
        break;
    }
    default:
        return "?";
    }
    return text;
}

std::string SentValueText(Protocol protocol, int16_t dataType, const TagValue &value) {
    char text[24];
    if (protocol == Protocol::ZAscii) {
        switch (dataType) {
        case DT_WORD:
            // A word of 40000 is shown as -25536, the same 16 bits read as signed.
            std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int16_t>(value.WordValue)));
            return text;
        case DT_FLOAT:
            // The fraction is dropped towards zero: 12.9 becomes 12 and -12.9 becomes -12.
            std::snprintf(text, sizeof text, "%d", static_cast<int>(std::trunc(value.FloatValue)));
            return text;
        default:
            return FormatTagValue(dataType, value);
        }
    }
    if (dataType == DT_BIT)
        return value.BitValue == 1 ? "1" : "0";
    if (dataType == DT_SHORT) {
        // Only the low 16 bits count, read as signed: 40000 in the slot is shown as -25536.
        std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int16_t>(value.ShortValue & 0xFFFF)));
        return text;
    }
    return FormatTagValue(dataType, value);
}
