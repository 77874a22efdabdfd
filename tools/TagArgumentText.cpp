/*
 * Parses a tag typed on the command line into one TagArgument, or into one per element of a range.
 * ParseTagArgumentText cuts off the value, splits the rest at the colons, translates register
 * numbers and only then picks the data type and expands the range, since both of these work on the
 * translated address. Tags are appended after all checks have passed, so a refused text leaves the
 * caller's list as it was.
 */
#include "tools/TagArgumentText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "framework/TagRecords.h"

namespace {

std::string Lower(std::string text) {
    // std::tolower needs a value in the range of unsigned char; a plain char may be negative.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool AllDigits(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool StartsWithNoCase(const std::string &text, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && Lower(text.substr(0, n)) == Lower(prefix);
}

// "4x20" -> "4x", 20: the trailing digits and what stands before them.
bool SplitElement(const std::string &address, std::string *prefix, long *number) {
    size_t digits = address.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(address[digits - 1])))
        --digits;
    // Fails when no digit stands at the end. The limit of six digits also keeps std::stol below
    // from overflowing.
    if (digits == address.size() || address.size() - digits > 6)
        return false;
    *prefix = address.substr(0, digits);
    *number = std::stol(address.substr(digits));
    return true;
}

// FIRST-LAST into its elements; false with a reason when the text is a range
// of the wrong form. A text without '-' is no range: `elements` stays empty.
bool ExpandRange(const std::string &address, const std::string &text, std::vector<std::string> *elements,
                 std::string *error) {
    // A text that starts with '-' is no range; the driver refuses it as a tag.
    const size_t dash = address.find('-');
    // True with `elements` still empty tells the caller to use the address as a single tag.
    if (dash == std::string::npos || dash == 0)
        return true;
    std::string firstPrefix;
    std::string lastPrefix;
    long first = 0;
    long last = 0;
    // The split is at the first '-'. In 4x1-4x3-4x5 the second half gets the prefix "4x3-4x",
    // which differs from "4x", so a second dash is refused here. Prefixes are compared without
    // regard to case.
    if (!SplitElement(address.substr(0, dash), &firstPrefix, &first) ||
        !SplitElement(address.substr(dash + 1), &lastPrefix, &last) || Lower(firstPrefix) != Lower(lastPrefix) ||
        firstPrefix.empty() || address.find(',') != std::string::npos) {
        *error = "bad range '" + text + "' (FIRST-LAST of one area, such as 4x1-4x20)";
        return false;
    }
    // Both ends belong to the range, hence the + 1: 4x1-4x2048 is just allowed, 4x1-4x2049 is not.
    if (last < first || last - first + 1 > kMaxRangeElements) {
        *error = "bad range '" + text + "' (the last element comes first, or more than " +
                 std::to_string(kMaxRangeElements) + " elements)";
        return false;
    }
    // The elements take the spelling of the first end, and numbers lose leading zeros: 4X01-4x03
    // gives 4X1, 4X2, 4X3.
    for (long number = first; number <= last; ++number)
        elements->push_back(firstPrefix + std::to_string(number));
    return true;
}

// The address with its register numbers translated: the element, and each
// end of a range; a count stays as it is.
bool TranslateAddress(const std::string &address, std::string *translated, std::string *error) {
    // The count is cut off with its comma and put back unchanged, so 40001,5 becomes 4x1,5.
    // Without a comma, substr(0, npos) takes the whole text.
    const size_t comma = address.find(',');
    const std::string element = address.substr(0, comma);
    const std::string count = comma == std::string::npos ? "" : address.substr(comma);
    const size_t dash = element.find('-');
    if (dash == std::string::npos || dash == 0) {
        std::string one;
        if (!TranslateRegisterNumber(element, &one, error))
            return false;
        *translated = one + count;
        return true;
    }
    std::string first;
    std::string last;
    // Each end is translated by itself, so 40001-40020 becomes 4x1-4x20, and a mixed 40001-4x20
    // gives the same. Whether the ends agree is left to ExpandRange.
    if (!TranslateRegisterNumber(element.substr(0, dash), &first, error) ||
        !TranslateRegisterNumber(element.substr(dash + 1), &last, error))
        return false;
    *translated = first + "-" + last + count;
    return true;
}

} // namespace

bool TranslateRegisterNumber(const std::string &text, std::string *address, std::string *error) {
    // Anything with a character other than a digit is taken as a tag already and passes unchanged,
    // as does an empty text.
    if (!AllDigits(text)) {
        *address = text;
        return true;
    }
    const auto refuse = [&](const std::string &why) {
        *error = "register number '" + text + "': " + why +
                 " (five digits 00001..49999 for elements 1..9999, six digits 000001..465536 for 1..65536; "
                 "the first digit is the area: 0 coils, 1 discrete inputs, 3 input registers, 4 holding registers)";
        return false;
    };
    // The length is settled first: the first digit can then be read as the area, and std::stol
    // gets at most five digits.
    if (text.size() != 5 && text.size() != 6)
        return refuse(text.size() < 5 ? "too few digits to tell area and element apart" : "too many digits");
    const char area = text[0];
    if (area != '0' && area != '1' && area != '3' && area != '4')
        return refuse(std::string("no area ") + area);
    // 40020 splits into area 4 and element 20, giving 4x20. The upper limit matters only for six
    // digits, as in 499999 with element 99999; five digits end at 9999.
    const long element = std::stol(text.substr(1));
    if (element < 1 || element > 65536)
        return refuse("element " + std::to_string(element) + " is out of range");
    *address = std::string(1, area) + "x" + std::to_string(element);
    return true;
}

int16_t DefaultDataType(const std::string &address) {
    // Expects the translated address: 00001 gives a bit only once it has become 0x1.
    if (StartsWithNoCase(address, "0x") || StartsWithNoCase(address, "1x") || StartsWithNoCase(address, "COMMERROR"))
        return DT_BIT;
    return DT_SHORT;
}

bool ParseTagArgumentText(const std::string &text, bool withValue, std::vector<TagArgument> *tags, std::string *error) {
    TagArgument parsed;
    parsed.text = text;
    std::string left = text;
    // The first '=' separates tag and value, so a value may itself contain one.
    const size_t equals = text.find('=');
    if (withValue) {
        if (equals == std::string::npos) {
            *error = "write needs TAG=VALUE, got '" + text + "'";
            return false;
        }
        left = text.substr(0, equals);
        parsed.valueText = text.substr(equals + 1);
        if (parsed.valueText.empty()) {
            *error = "no value in '" + text + "'";
            return false;
        }
    } else if (equals != std::string::npos) {
        *error = "poll reads tags; '" + text + "' has a value (use write)";
        return false;
    }

    // STATION:ADDRESS:type, STATION:ADDRESS, ADDRESS:type or ADDRESS; a
    // station is all digits, which no address is.
    std::vector<std::string> parts;
    // Cuts at every colon and keeps empty parts: "1::short" gives "1", "" and "short", and the
    // empty address is refused below.
    for (size_t start = 0;;) {
        const size_t colon = left.find(':', start);
        parts.push_back(left.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // A station is at most three digits; more are a register number (40001).
    size_t at = 0;
    // With two parts or more, taking the station still leaves one, so parts[at] exists below.
    // 40001:short has five digits in front and therefore no station.
    if (parts.size() >= 2 && AllDigits(parts[0]) && parts[0].size() <= 3)
        parsed.stationText = parts[at++];
    if (parts.size() - at > 2) {
        *error = "bad tag '" + text + "' ([STATION:]TAG[:type], one type)";
        return false;
    }
    if (parts[at].empty()) {
        *error = "no tag address in '" + text + "'";
        return false;
    }
    if (!TranslateAddress(parts[at], &parsed.address, error))
        return false;
    // `at` is 0 or 1, so the type is whatever part follows the address, with or without a station.
    if (parts.size() - at == 2) {
        const std::string &type = parts[at + 1];
        parsed.dataType = DataTypeForName(type);
        if (parsed.dataType == 0) {
            *error = "unknown data type '" + type + "' in '" + text + "' (bit, short, word, bcd, long, float)";
            return false;
        }
    } else {
        parsed.dataType = DefaultDataType(parsed.address);
    }

    std::vector<std::string> elements;
    if (!ExpandRange(parsed.address, text, &elements, error))
        return false;
    // A single tag keeps the text as the user typed it, register number included.
    if (elements.empty()) {
        tags->push_back(parsed);
        return true;
    }
    const std::string type = parts.size() - at == 2 ? ":" + parts[at + 1] : "";
    // Each element of a range becomes a tag of its own with the same station, type and value. Its
    // text is put together anew, so 1:40001-40003:short=5 yields 1:4x1:short=5 first. The type
    // appears there only if it was typed.
    for (const std::string &element : elements) {
        TagArgument one = parsed;
        one.address = element;
        one.text = (parsed.stationText.empty() ? "" : parsed.stationText + ":") + element + type +
                   (withValue ? "=" + parsed.valueText : "");
        tags->push_back(one);
    }
    return true;
}
