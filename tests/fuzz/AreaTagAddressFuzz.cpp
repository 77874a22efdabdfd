// Fuzz target area_tag_address: the base driver's ParseTagAddress on an area
// table the fuzzer builds (areas, masks, formats with their field counts,
// radix, separator, ranges and widths), or on the Z-ASCII driver's own table,
// against the reference model of the table's grammar.
//
// Input, in order (int16 and int32 little-endian):
//   u8  flags: bit 0 set = the Z-ASCII driver's table; the table fields below
//       are then absent
//   i16 the data type the host set; u8 the byte the host's record is filled with
//   u8  number of areas % 6; per area: u8 name length % 48, the name's bytes
//       (up to a NUL), i32 type mask
//   u8  number of format settings % 8; per setting: u8 area (% (areas + 1); the
//       last one names no area), i32 type code, i8 field count, i8 radix,
//       char separator, u8 null arrays (bit 0 min, 1 max, 2 widths),
//       i32 min[4], i32 max[4], i8 width[4]
//   the tag address text
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/CDeviceDriver.h"
#include "tests/fuzz/AreaTableGrammar.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/HostText.h"
#include "tests/module/TestDrivers.h"
#include "zascii/CZASCIIDriver.h"

namespace {

constexpr const char *kTarget = "area_tag_address";
constexpr int kMaxAreas = 6;
constexpr int kMaxNameLength = 48;
constexpr int kMaxSettings = 8;

class TableDriver : public CDeviceDriver {
public:
    int32_t GetOwnerOffset() override { return 0; }
    int32_t AddArea(const char *name, int32_t mask) { return RegisterArea(name, mask, ACCESS_READWRITE); }
    CAreaTable &Table() { return areaTable; }
};

std::string List(const int32_t *values, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + std::to_string(values[i]);
    return out;
}

// The Z-ASCII driver's areas as its documentation gives them: RPARA and WPARA
// with one free-width decimal field 0..65535 for short, word and float, and
// MODE, a short, as the bare name.
AreaTableGrammar ZAsciiAreas() {
    AreaTableGrammar grammar;
    grammar.AddArea("RPARA", DT_SHORT | DT_WORD | DT_FLOAT);
    grammar.AddArea("WPARA", DT_SHORT | DT_WORD | DT_FLOAT);
    grammar.AddArea("MODE", DT_SHORT);
    grammar.SetFieldFormat("MODE", DT_SHORT, 0, 10, '.', nullptr, nullptr, nullptr);
    return grammar;
}

// Builds the fuzzer's table in the driver and in the model, checking that both
// answer every registration alike; what was done is logged for a report.
AreaTableGrammar BuildTable(FuzzInput &input, TableDriver &driver, std::string &log, const std::string &text) {
    AreaTableGrammar grammar;
    std::vector<std::string> names;
    const int areas = input.U8() % kMaxAreas;
    for (int a = 0; a < areas; ++a) {
        std::string name = input.Bytes(input.U8() % kMaxNameLength);
        name = name.substr(0, name.find('\0'));
        const int32_t mask = input.I32();
        const HostText hostName(name);
        const int32_t added = driver.AddArea(hostName.c_str(), mask);
        log += "\n    area \"" + Printable(name) + "\" mask " + std::to_string(mask);
        if (added != grammar.AddArea(name, mask))
            ReportMismatch(
                kTarget, text, [&] { return log; }, "RegisterArea answered " + std::to_string(added));
        names.push_back(name);
    }
    const int settings = input.U8() % kMaxSettings;
    for (int s = 0; s < settings; ++s) {
        const size_t pick = input.U8() % (names.size() + 1);
        const std::string areaName = pick < names.size() ? names[pick] : std::string("?");
        const int32_t typeCode = input.I32();
        const int32_t fieldCount = input.I8();
        const int32_t radix = input.I8();
        const char separator = static_cast<char>(input.U8());
        const uint8_t nulls = input.U8();
        int32_t minValues[4], maxValues[4], widths[4];
        for (int32_t &value : minValues)
            value = input.I32();
        for (int32_t &value : maxValues)
            value = input.I32();
        for (int32_t &value : widths)
            value = input.I8();
        const int32_t *mins = (nulls & 1) ? nullptr : minValues;
        const int32_t *maxs = (nulls & 2) ? nullptr : maxValues;
        const int32_t *wides = (nulls & 4) ? nullptr : widths;
        const HostText hostName(areaName);
        const int32_t set =
            driver.Table().SetFieldFormat(hostName.c_str(), typeCode, fieldCount, radix, separator, mins, maxs, wides);
        log += "\n    format \"" + Printable(areaName) + "\" type " + std::to_string(typeCode) + " fields " +
               std::to_string(fieldCount) + " radix " + std::to_string(radix) + " separator \"" +
               Printable(std::string(1, separator)) + "\" min " + (mins ? List(mins, 4) : "null") + " max " +
               (maxs ? List(maxs, 4) : "null") + " width " + (wides ? List(wides, 4) : "null");
        if (set != grammar.SetFieldFormat(areaName, typeCode, fieldCount, radix, separator, mins, maxs, wides))
            ReportMismatch(
                kTarget, text, [&] { return log; }, "SetFieldFormat answered " + std::to_string(set));
    }
    return grammar;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static StandaloneZAsciiDriver zascii;
    static const AreaTableGrammar zasciiGrammar = ZAsciiAreas();
    FuzzInput input(data, size);
    const bool zasciiTable = (input.U8() & 1) != 0;
    const int16_t dataType = input.I16();
    const uint8_t fill = input.U8();

    TableDriver table;
    CDeviceDriver *driver = &zascii;
    std::string log = zasciiTable ? "the Z-ASCII driver's areas" : "areas:";
    AreaTableGrammar built;
    // The text is only known once the table's bytes are read; reports made while
    // building show it empty.
    if (!zasciiTable) {
        built = BuildTable(input, table, log, std::string());
        driver = &table;
    }
    const AreaTableGrammar &grammar = zasciiTable ? zasciiGrammar : built;
    const std::string text = input.RestAsText();

    const HostText hostText(text);
    const HostTagRecord before = HostTagBefore(fill, dataType);
    HostTagRecord after = before;
    driver->Error().Set(ERR_UNKNOWN); // a parse that leaves no code of its own shows
    const int32_t result = driver->ParseTagAddress(hostText.c_str(), &after.tag);
    CheckTagParse(
        kTarget, text, [&] { return log + "\n  data type " + std::to_string(dataType); }, before, after, result,
        driver->Error().GetCode(0), grammar.ParseTag(text, dataType));
    return 0;
}
