/*
 * Turns the text of a CSV table into checked rows, and converts between the raw numbers registers
 * hold and the engineering numbers a user sees. LoadTagMap bounds and reads the file and hands its
 * text to ParseTagMap, which takes the first line that is neither blank nor a comment as the
 * header and fits the later rows to it. TagArgumentForRow turns a row into a tag argument.
 * ScaledValue and RawValueText are the two directions of one scaling and rely on ParseTagMap
 * having refused a scale of 0.
 */
#include "tools/TagMap.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tools/TagArgumentText.h"

namespace {

enum class Column { Name, Station, Tag, Type, Scale, Offset, Unit, Value };

const struct {
    const char *name;
    Column column;
} kColumns[] = {{"name", Column::Name}, {"station", Column::Station}, {"tag", Column::Tag},
                {"type", Column::Type}, {"scale", Column::Scale},     {"offset", Column::Offset},
                {"unit", Column::Unit}, {"value", Column::Value}};

std::string Trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Keeps empty fields, so the result has one entry more than there are commas: "a,,b," gives a,
// empty, b, empty.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(Trimmed(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

// A finite decimal number, the whole text.
bool ParseReal(const std::string &text, double *out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(number))
        return false;
    // strtod also takes hexadecimal, "inf" and "nan": a map holds decimals.
    if (text.find_first_of("xXiInN") != std::string::npos)
        return false;
    *out = number;
    return true;
}

// A name a command line can give back: printable, no blank, no '=' (write's
// NAME=VALUE), not starting with '-' (an option).
bool IsName(const std::string &name) {
    if (name.empty() || name.size() > 64 || name[0] == '-')
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F && c != '='; });
}

// The address forms the drivers know, by their area name; the driver checks
// the number. Digits alone are a register number (40001, 400001).
bool IsAddressForm(const std::string &tag) {
    const std::string lower = Lower(tag);
    if (lower == "commerror" || lower == "mode")
        return true;
    // Steps back over the trailing digits to split area from number: rpara12 gives area rpara, 4x1
    // gives 4x, and 40001 is digits to the start, so its area is empty.
    size_t digits = lower.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(lower[digits - 1])))
        --digits;
    if (digits == lower.size() || lower.size() - digits > 6)
        return false;
    const std::string area = lower.substr(0, digits);
    return area.empty() || area == "0x" || area == "1x" || area == "3x" || area == "4x" || area == "rpara" ||
           area == "wpara";
}

std::string At(const std::string &source, size_t line, const std::string &reason) {
    return source + ":" + std::to_string(line) + ": " + reason;
}

} // namespace

// A linear search by exact, case-sensitive name. The pointer goes into rows, so it lasts only as
// long as that vector is not changed or destroyed.
const TagMapRow *TagMap::Find(const std::string &name) const {
    for (const TagMapRow &row : rows) {
        if (row.meaning.name == name)
            return &row;
    }
    return nullptr;
}

// Works on a local map that is moved to the caller at the very end, so a refused text leaves *map
// as it was. The first error ends the parse.
bool ParseTagMap(const std::string &text, const std::string &source, TagMap *map, std::string *error) {
    TagMap parsed;
    parsed.source = source;
    std::vector<Column> columns;
    std::set<std::string> names;
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline cuts at the line feed only; a file with CRLF ends would leave a carriage return
        // that the control character test refuses.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string trimmed = Trimmed(line);
        // Comments are dropped before the next tests, so they may hold quotes and commas freely.
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (line.find('"') != std::string::npos) {
            *error = At(source, number, "quoted fields are not supported (a field holds no comma and no quote)");
            return false;
        }
        // A tab passes because Trimmed removes it around fields. The bytes are compared unsigned,
        // so UTF-8 text, in a unit for example, is not taken for control characters.
        if (std::any_of(line.begin(), line.end(), [](unsigned char c) { return c < 0x20 && c != '\t'; })) {
            *error = At(source, number, "a control character in the line");
            return false;
        }
        const std::vector<std::string> fields = Fields(line);
        if (columns.empty()) {
            // The header.
            for (const std::string &field : fields) {
                const std::string lower = Lower(field);
                const auto known = std::find_if(std::begin(kColumns), std::end(kColumns),
                                                [&](const auto &column) { return lower == column.name; });
                if (known == std::end(kColumns)) {
                    *error =
                        At(source, number,
                           "unknown column '" + field + "' (name, station, tag, type, scale, offset, unit, value)");
                    return false;
                }
                if (std::find(columns.begin(), columns.end(), known->column) != columns.end()) {
                    *error = At(source, number, "column '" + lower + "' given twice");
                    return false;
                }
                columns.push_back(known->column);
            }
            for (Column needed : {Column::Name, Column::Station, Column::Tag, Column::Type}) {
                if (std::find(columns.begin(), columns.end(), needed) == columns.end()) {
                    *error = At(source, number, "the header needs the columns name, station, tag and type");
                    return false;
                }
            }
            continue;
        }
        // An exact match keeps columns[i] in range in the loop below; a row must give even its
        // empty fields their commas.
        if (fields.size() != columns.size()) {
            *error = At(source, number,
                        std::to_string(fields.size()) + " fields, the header has " + std::to_string(columns.size()));
            return false;
        }
        if (parsed.rows.size() == kMaxTagMapRows) {
            *error = At(source, number, "more than " + std::to_string(kMaxTagMapRows) + " rows");
            return false;
        }
        TagMapRow row;
        row.meaning.line = number;
        // Scale and offset stay text for now, since an empty field must leave the default in place
        // and not mark the row as scaled.
        std::string scaleText;
        std::string offsetText;
        for (size_t i = 0; i < fields.size(); ++i) {
            const std::string &field = fields[i];
            switch (columns[i]) {
            case Column::Name:
                row.meaning.name = field;
                break;
            case Column::Station:
                row.station = field;
                break;
            case Column::Tag:
                row.tag = field;
                break;
            case Column::Type:
                row.typeName = Lower(field);
                break;
            case Column::Scale:
                scaleText = field;
                break;
            case Column::Offset:
                offsetText = field;
                break;
            case Column::Unit:
                row.meaning.unit = field;
                break;
            case Column::Value:
                row.valueText = field;
                break;
            }
        }
        const std::string &name = row.meaning.name;
        if (!IsName(name)) {
            *error =
                At(source, number,
                   "bad name '" + name + "' (1 to 64 printable characters, no blank or '=', not starting with '-')");
            return false;
        }
        // insert reports through second whether the name was new. Case matters, so Pump and pump
        // are two names.
        if (!names.insert(name).second) {
            *error = At(source, number, "name '" + name + "' given twice");
            return false;
        }
        if (row.station.empty() || row.station.size() > 3 ||
            !std::all_of(row.station.begin(), row.station.end(), [](unsigned char c) { return std::isdigit(c); })) {
            *error = At(source, number, "bad station '" + row.station + "' (a number such as 1)");
            return false;
        }
        std::string why;
        // Must come before the translation, which is given row.tag as both input and output: the
        // message then shows the text as typed.
        if (!IsAddressForm(row.tag)) {
            *error = At(source, number,
                        "bad tag '" + row.tag + "' (one address such as 4x1, 40001, 0x5, RPARA12, COMMERROR)");
            return false;
        }
        if (!TranslateRegisterNumber(row.tag, &row.tag, &why)) {
            *error = At(source, number, "bad tag: " + why);
            return false;
        }
        if (!row.typeName.empty() && DataTypeForName(row.typeName) == 0) {
            *error = At(source, number, "bad type '" + row.typeName + "' (bit, short, word, bcd, long, float)");
            return false;
        }
        // Runs the same steps for scale and offset. One of the two is enough to mark the row as
        // scaled; the other then keeps its default.
        for (const auto &[text, out] :
             {std::pair{&scaleText, &row.meaning.scale}, {&offsetText, &row.meaning.offset}}) {
            if (text->empty())
                continue;
            if (!ParseReal(*text, out)) {
                *error = At(source, number, "bad number '" + *text + "'");
                return false;
            }
            row.meaning.scaled = true;
        }
        // RawValueText divides by the scale, so a 0 has to be stopped before the row is kept.
        if (row.meaning.scale == 0.0) {
            *error = At(source, number, "a scale of 0 (the raw value could not be found from the scaled one)");
            return false;
        }
        // Uses the translated tag and the same rule as TagArgumentForRow; the two must agree, or
        // the type checked here would differ from the one used later.
        const int16_t type = row.typeName.empty() ? DefaultDataType(row.tag) : DataTypeForName(row.typeName);
        if (row.meaning.scaled && type == DT_BIT) {
            *error = At(source, number, "a bit tag takes no scale or offset");
            return false;
        }
        double ignored = 0;
        if (!row.valueText.empty() && type != DT_BIT && !ParseReal(row.valueText, &ignored)) {
            *error = At(source, number, "bad number '" + row.valueText + "'");
            return false;
        }
        parsed.rows.push_back(row);
    }
    if (columns.empty()) {
        *error = source + ": no header (name,station,tag,type[,scale,offset,unit,value])";
        return false;
    }
    if (parsed.rows.empty()) {
        *error = source + ": no rows";
        return false;
    }
    *map = std::move(parsed);
    return true;
}

bool LoadTagMap(const std::string &path, TagMap *map, std::string *error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        *error = "map file " + path + ": cannot be read";
        return false;
    }
    // Tested before the open, so a pipe, which could block the open, is turned away without being
    // touched.
    if (!S_ISREG(status.st_mode)) {
        *error = "map file " + path + ": not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(status.st_size) > kMaxTagMapBytes) {
        *error = "map file " + path + ": larger than " + std::to_string(kMaxTagMapBytes) + " bytes";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "map file " + path + ": cannot be read";
        return false;
    }
    // Read at most the limit, also if the file grew since.
    std::string text(kMaxTagMapBytes + 1, '\0');
    // Asks for one byte more than the limit: a short read is the normal case and gcount tells its
    // length, while a full buffer of 1048577 bytes proves the file too large.
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > kMaxTagMapBytes) {
        *error = "map file " + path + ": larger than " + std::to_string(kMaxTagMapBytes) + " bytes";
        return false;
    }
    return ParseTagMap(text, path, map, error);
}

TagArgument TagArgumentForRow(const TagMapRow &row, const std::string &valueText) {
    TagArgument argument;
    argument.stationText = row.station;
    argument.address = row.tag;
    argument.dataType = row.typeName.empty() ? DefaultDataType(row.tag) : DataTypeForName(row.typeName);
    // Spelled 4x1:word, or 4x1 when the row has no type; ParseHostTag makes the tag's label from
    // this text.
    argument.text = row.tag + (row.typeName.empty() ? "" : ":" + row.typeName);
    argument.valueText = valueText;
    argument.meaning = row.meaning;
    return argument;
}

double ScaledValue(const TagMeaning &meaning, double raw) {
    return raw * meaning.scale + meaning.offset;
}

bool RawValueText(const TagMeaning &meaning, int16_t dataType, const std::string &engineering, std::string *raw,
                  std::string *error) {
    if (!meaning.scaled || dataType == DT_BIT) {
        *raw = engineering;
        return true;
    }
    double value = 0;
    if (!ParseReal(engineering, &value)) {
        *error = "bad value '" + engineering + "' for '" + meaning.name + "' (a number)";
        return false;
    }
    // Undoes ScaledValue: with scale 0.1 and offset 0, a typed 120 becomes raw 1200.
    const double exact = (value - meaning.offset) / meaning.scale;
    char text[64];
    if (dataType == DT_FLOAT) {
        // Nine significant digits are enough to bring back the same 32-bit float when the text is
        // parsed.
        std::snprintf(text, sizeof text, "%.9g", exact);
        *raw = text;
        return true;
    }
    // An integer register holds whole raw values only: one that falls between
    // two would be sent as another value than the one typed.
    const double whole = std::round(exact);
    // Division by a scale like 0.1 can miss a whole number by a rounding error, so a small
    // difference is allowed, relative to the value once it exceeds 1. With scale 0.1 and offset 0,
    // 120.05 is raw 1200.5 and is refused, being 0.5 off where about 0.0012 is allowed. The last
    // test keeps the text to 13 digits at most.
    if (!std::isfinite(exact) || std::fabs(exact - whole) > 1e-6 * std::max(1.0, std::fabs(exact)) ||
        std::fabs(whole) > 1e12) {
        std::snprintf(text, sizeof text, "%.9g", exact);
        *error = "value " + engineering + " for '" + meaning.name + "' is raw " + text + ", not a whole number a " +
                 DataTypeName(dataType) + " register holds";
        return false;
    }
    // %.0f writes plain digits; %.9g would turn 1234567890 into 1.23456789e+09.
    std::snprintf(text, sizeof text, "%.0f", whole);
    *raw = text;
    return true;
}

// Picks the member that belongs to the type, which must be the type the value was read with. An
// unknown type gives 0.
double TagValueNumber(int16_t dataType, const TagValue &value) {
    switch (dataType) {
    case DT_BIT:
        return value.BitValue;
    case DT_SHORT:
        return value.ShortValue;
    case DT_WORD:
        return value.WordValue;
    case DT_BCD:
        return value.BcdValue;
    case DT_LONG:
        return value.LongValue;
    case DT_FLOAT:
        return value.FloatValue;
    default:
        return 0;
    }
}
