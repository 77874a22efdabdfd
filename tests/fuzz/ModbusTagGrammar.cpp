#include "tests/fuzz/ModbusTagGrammar.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Limits the grammar leaves to the driver, as it sets them: an element number
// of more digits is refused (never cut), and a count of more digits, or above
// the 32-bit range, stands as the largest 32-bit number.
constexpr size_t kElementDigits = 7;
constexpr size_t kCountDigits = 35;
constexpr int64_t kLargestCount = INT32_MAX;
constexpr int32_t kLastElement = 65536; // wire address 65535

struct PrefixRule {
    const char *prefix;
    int16_t area;
    std::initializer_list<int16_t> types;
    bool element;     // an element number follows
    int16_t maxCount; // of a count suffix
};

const PrefixRule kPrefixes[] = {
    {"COMMERROR", 4, {DT_BIT}, false, 0},
    {"0x", 0, {DT_BIT}, true, 128},
    {"1x", 1, {DT_BIT}, true, 128},
    {"3x", 2, {DT_SHORT, DT_WORD, DT_BCD, DT_LONG, DT_FLOAT}, true, 32},
    {"4x", 3, {DT_SHORT, DT_WORD, DT_BCD, DT_LONG, DT_FLOAT}, true, 32},
};

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool Begins(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) { return Upper(p) == Upper(t); });
}

size_t DigitRun(const std::string &text, size_t from) {
    size_t end = from;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end - from;
}

// How many wire addresses a read of the tag asks for from its own on.
int32_t RequestSpan(int16_t dataType, int16_t count) {
    const int32_t values = count != 0 ? count : 1;
    const bool pair = dataType == DT_LONG || dataType == DT_FLOAT;
    return pair ? values + 1 : values;
}

TagOutcome Refused(TagOutcome out, int32_t code) {
    out.result = 0;
    out.code = code;
    return out;
}

} // namespace

TagOutcome ParseModbusTag(const std::string &text, int16_t dataType) {
    TagOutcome out;
    const PrefixRule *rule = nullptr;
    for (const PrefixRule &candidate : kPrefixes) {
        if (Begins(text, candidate.prefix)) {
            rule = &candidate;
            break;
        }
    }
    if (rule == nullptr)
        return Refused(out, ERR_REGISTER);
    out.area = rule->area;
    if (std::find(rule->types.begin(), rule->types.end(), dataType) == rule->types.end())
        return Refused(out, ERR_DATA_TYPE);
    out.result = 1;
    out.code = ERR_OK;
    if (!rule->element)
        return out;

    const size_t start = std::char_traits<char>::length(rule->prefix);
    const size_t digits = DigitRun(text, start);
    if (digits == 0 || digits > kElementDigits)
        return Refused(out, ERR_REGISTER);
    const int32_t element = std::stoi(text.substr(start, digits));
    if (element < 1 || element > kLastElement)
        return Refused(out, ERR_REGISTER);
    out.offset = element;

    const size_t comma = text.find(',');
    int16_t count = 0;
    if (comma != std::string::npos) {
        const size_t countDigits = DigitRun(text, comma + 1);
        int64_t number = 0;
        for (size_t i = 0; i < countDigits && number < kLargestCount; ++i)
            number = std::min<int64_t>(number * 10 + (text[comma + 1 + i] - '0'), kLargestCount);
        if (countDigits > kCountDigits)
            number = kLargestCount;
        count = static_cast<int16_t>(static_cast<uint16_t>(number & 0xFFFF));
        if (count < 1 || count > rule->maxCount)
            return Refused(out, ERR_REGISTER);
    }
    // A request that would run past the last wire address is refused.
    if (element + RequestSpan(dataType, count) - 1 > kLastElement)
        return Refused(out, ERR_REGISTER);
    out.sub[0] = count;
    return out;
}
