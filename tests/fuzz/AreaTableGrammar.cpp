/*
 * Works out what a table should answer, using maps and string views. Registration gives an area
 * one format per type bit, SetFieldFormat changes a single format, and ParseTag goes from the
 * first matching name to the format of the data type and then field by field. A refused parse
 * returns the outcome as filled so far, so the order in which ParseTag stores values is part of
 * the result being compared.
 */
#include "tests/fuzz/AreaTableGrammar.h"

#include <string_view>

#include "tests/fuzz/GrammarDigits.h"

namespace {

constexpr int kTypeBits = 9; // a format for each of the codes 1, 2, 4, ... 256 in the mask

char Folded(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the text begins with the name, letter case aside.
bool NameBegins(const std::string &text, const std::string &name) {
    // An empty name passes this test and so matches every text.
    if (text.size() < name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (Folded(text[i]) != Folded(name[i]))
            return false;
    }
    return true;
}

// One numeric field read from the start of text: whether it is accepted, and
// what the reader has left in the host's field by then (its value so far).
struct FieldReading {
    bool accepted;
    int32_t left;
};

// Width 0 reads up to the first non-digit and needs at least one digit; any other width needs
// exactly that many, so "123" at width 2 gives 12.
FieldReading ReadField(std::string_view text, int32_t width, int32_t min, int32_t max, int32_t radix) {
    const RadixDigits *digits = DigitsOf(radix);
    if (digits == nullptr || width < 0)
        return {false, 0};
    const size_t wanted = width == 0 ? text.size() : static_cast<size_t>(width);
    int64_t value = 0;
    size_t read = 0;
    for (; read < wanted && read < text.size(); ++read) {
        const int digit = DigitValue(*digits, text[read]);
        if (digit < 0)
            break;
        const int64_t next = value * radix + digit;
        // The limit is checked in 64 bits before the digit is taken, so a refused reading leaves
        // the value from before that digit.
        if (next > kLargestNumber)
            return {false, static_cast<int32_t>(value)};
        value = next;
    }
    const bool complete = width == 0 ? read > 0 : read == wanted;
    const bool inRange = value >= min && value <= max;
    return {complete && inRange, static_cast<int32_t>(value)};
}

} // namespace

int32_t AreaTableGrammar::AddArea(const std::string &name, int32_t mask) {
    Area area;
    area.name = name.substr(0, kNameLength);
    for (int bit = 0; bit < kTypeBits; ++bit) {
        // The cast keeps the bit test well defined for negative masks.
        if (static_cast<uint32_t>(mask) & (1u << bit))
            area.formats[static_cast<uint16_t>(1u << bit)] = Format{};
    }
    areas.push_back(area);
    return 1;
}

int32_t AreaTableGrammar::SetFieldFormat(const std::string &areaName, int32_t typeCode, int32_t fieldCount,
                                         int32_t radix, char separator, const int32_t *minValues,
                                         const int32_t *maxValues, const int32_t *widths) {
    if (fieldCount < 0 || fieldCount > kMaxFields)
        return 0;
    for (Area &area : areas) {
        // Only the low 16 bits of the code count: 65540 finds the format of code 4.
        auto found = area.formats.find(static_cast<uint16_t>(typeCode));
        // Names may repeat, so the search goes on when an area of this name lacks the type. The
        // comparison respects letter case and uses the uncut name, so one longer than kNameLength
        // finds nothing.
        if (area.name != areaName || found == area.formats.end())
            continue;
        Format &format = found->second;
        format.fieldCount = fieldCount;
        format.radix = radix;
        format.separator = separator;
        // Entries from fieldCount upwards keep their earlier values.
        for (int32_t i = 0; i < fieldCount; ++i) {
            format.minValue[i] = minValues ? minValues[i] : 0;
            format.maxValue[i] = maxValues ? maxValues[i] : 65535;
            format.width[i] = widths ? widths[i] : 0;
        }
        return 1;
    }
    return 0;
}

TagOutcome AreaTableGrammar::ParseTag(const std::string &text, int16_t dataType) const {
    TagOutcome out; // refused with code 3 until the end
    size_t index = 0;
    while (index < areas.size() && !NameBegins(text, areas[index].name))
        ++index;
    if (index == areas.size())
        return out; // no area: a later one is never tried after the first match either
    const Area &area = areas[index];
    auto found = area.formats.find(static_cast<uint16_t>(dataType));
    if (found == area.formats.end())
        return out;
    const Format &format = found->second;
    // Stored before any field is read, so later refusals still report the area.
    out.area = static_cast<int16_t>(index);
    if (format.fieldCount == 0) {
        // Compares exactly, though NameBegins has ignored letter case: "mode" reaches this line
        // and is refused.
        if (text == area.name) {
            out.result = 1;
            out.code = ERR_OK;
        }
        return out;
    }

    const std::string_view rest = std::string_view(text).substr(area.name.size());
    // The text holds no NUL, so a NUL separator is never found.
    const size_t firstSeparator = rest.find(format.separator);
    // With width 3, "01.5" has its separator at 2 and is refused before an offset is stored. Text
    // without a separator goes on, as a single field needs none.
    if (format.width[0] != 0 && firstSeparator != std::string_view::npos &&
        static_cast<int64_t>(firstSeparator) != format.width[0])
        return out;
    const FieldReading first = ReadField(rest, format.width[0], format.minValue[0], format.maxValue[0], format.radix);
    // Stored even when refused: with a maximum of 100, "250" leaves 250 here.
    out.offset = first.left;
    if (!first.accepted)
        return out;
    size_t fieldStart = 0;
    for (int32_t k = 1; k < format.fieldCount; ++k) {
        // Characters between a field's digits and the next separator are skipped: with free
        // widths, "1ab.5" reads 1, finds the separator at 3 and reads 5.
        const size_t separator = rest.find(format.separator, fieldStart);
        if (separator == std::string_view::npos)
            return out;
        fieldStart = separator + 1;
        const FieldReading field =
            ReadField(rest.substr(fieldStart), format.width[k], format.minValue[k], format.maxValue[k], format.radix);
        if (!field.accepted)
            return out; // this field's reading is never stored
        // Keeps the low 16 bits, so 65535 becomes -1.
        out.sub[k - 1] = static_cast<int16_t>(static_cast<uint16_t>(field.left & 0xFFFF));
    }
    out.result = 1;
    out.code = ERR_OK;
    return out;
}
