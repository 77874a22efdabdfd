/*
 * Feeds host text to an area table and checks the numbers that come out. Tag text passes from an
 * area's name to the format of the record's data type and then through its numeric fields; device
 * text passes through one radix and range rule. Both parsers return 1 for accepted and 0 for
 * refused, and the tag record is input too, as DataType must be set before the call. Each test
 * builds its own table, so no registration carries over. The static field reader is also tested
 * alone, with widths and radixes given directly.
 */
#include "framework/CAreaTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The areas of an instrument driver: RPARA and WPARA with the default format,
// MODE as a bare name.
class InstrumentAreas : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of these calls fixes the indexes 0, 1 and 2 that a parse stores in Area, so
        // reordering them breaks the area column of the cases.
        ASSERT_EQ(table.AddArea("RPARA", DT_SHORT | DT_WORD | DT_FLOAT, ACCESS_READWRITE), 1);
        ASSERT_EQ(table.AddArea("WPARA", DT_SHORT | DT_WORD | DT_FLOAT, ACCESS_READWRITE), 1);
        ASSERT_EQ(table.AddArea("MODE", DT_SHORT, ACCESS_WRITE), 1);
        // A field count of 0 replaces MODE's default single field, so that no digits may follow
        // the name.
        ASSERT_EQ(table.SetFieldFormat("MODE", DT_SHORT, 0, 10, '.', nullptr, nullptr, nullptr), 1);
    }

    CAreaTable table;
};

struct TagCase {
    const char *text;
    int16_t dataType;
    int32_t result;
    int16_t area;
    // A negative offset, as in the MODE case, means that Offset is not compared, because a bare
    // name reads no number.
    int32_t offset;
};

class InstrumentTagParse : public InstrumentAreas, public ::testing::WithParamInterface<TagCase> {};

TEST_P(InstrumentTagParse, ParsesAsTheHostExpects) {
    const TagCase &c = GetParam();
    TagAddress tag;
    // The fill makes an untouched member recognizable: Sub[0] reads 0x5A5A afterwards only if the
    // parse did not store there. DataType has to be set after it, or the fill would overwrite the
    // type.
    std::memset(&tag, 0x5A, sizeof(tag));
    tag.DataType = c.dataType;
    EXPECT_EQ(table.ParseTagAddress(c.text, &tag), c.result);
    // The area and offset of a refused case are not compared; only DataType and Sub[0] are checked
    // then.
    if (c.result == 1) {
        EXPECT_EQ(tag.Area, c.area);
        if (c.offset >= 0) {
            EXPECT_EQ(tag.Offset, c.offset);
        }
    }
    EXPECT_EQ(tag.DataType, c.dataType);
    EXPECT_EQ(tag.Sub[0], 0x5A5A) << "a one-field format writes no Sub";
}

// A free-width field stops at the first non-digit, so "RPARA12abc" gives 12, while a space or sign
// directly after the name leaves no digit and is refused. 4294967308 is 2^32 + 12: a reader that
// wrapped at 32 bits would see 12 and accept it. Names with fields match in either letter case,
// but a bare name must match exactly, hence "mode" is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstrumentTagParse,
    ::testing::Values(TagCase{"RPARA12", DT_SHORT, 1, 0, 12}, TagCase{"rpara12", DT_SHORT, 1, 0, 12},
                      TagCase{"WPARA7", DT_FLOAT, 1, 1, 7}, TagCase{"RPARA007", DT_SHORT, 1, 0, 7},
                      TagCase{"RPARA12abc", DT_WORD, 1, 0, 12}, TagCase{"RPARA", DT_SHORT, 0, 0, 0},
                      TagCase{"RPARA 12", DT_SHORT, 0, 0, 0}, TagCase{"RPARA-1", DT_SHORT, 0, 0, 0},
                      TagCase{"RPARA+1", DT_SHORT, 0, 0, 0}, TagCase{"RPARA65535", DT_SHORT, 1, 0, 65535},
                      TagCase{"RPARA65536", DT_SHORT, 0, 0, 0}, TagCase{"RPARA12", DT_BCD, 0, 0, 0},
                      TagCase{"RPARA12", DT_BIT, 0, 0, 0}, TagCase{"MODE", DT_SHORT, 1, 2, -1},
                      TagCase{"mode", DT_SHORT, 0, 0, 0}, TagCase{"MODE1", DT_SHORT, 0, 0, 0},
                      TagCase{"MODE 1", DT_SHORT, 0, 0, 0}, TagCase{"XPARA1", DT_SHORT, 0, 0, 0},
                      TagCase{"", DT_SHORT, 0, 0, 0}, TagCase{"RPARA99999999999999999999", DT_SHORT, 0, 0, 0},
                      TagCase{"RPARA4294967308", DT_SHORT, 0, 0, 0}));

TEST_F(InstrumentAreas, FirstMatchingAreaIsFinal) {
    // "RP" matches first and rejects; the longer "RPARA" registered later is never tried.
    CAreaTable shadowed;
    shadowed.AddArea("RP", DT_SHORT, ACCESS_READ);
    shadowed.AddArea("RPARA", DT_SHORT, ACCESS_READ);
    TagAddress tag{};
    tag.DataType = DT_SHORT;
    // After "RP" the text left is "ARA12", which starts with no decimal digit, so the field is
    // empty and the parse fails.
    EXPECT_EQ(shadowed.ParseTagAddress("RPARA12", &tag), 0);
    EXPECT_EQ(tag.Area, 0);
}

TEST_F(InstrumentAreas, NullTextIsRefused) {
    TagAddress tag{};
    tag.DataType = DT_SHORT;
    EXPECT_EQ(table.ParseTagAddress(nullptr, &tag), 0);
    // 77 is a marker: a refused parse must leave the caller's address as it was.
    int32_t address = 77;
    EXPECT_EQ(table.ParseDeviceAddress(nullptr, &address), 0);
    EXPECT_EQ(address, 77);
}

// An area X with two fields: the first exactly three digits wide.
class TwoFieldArea : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(table.AddArea("X", DT_SHORT, ACCESS_READ), 1);
        // Width 3 demands exactly three digits, width 0 takes as many as there are. In "X001.5"
        // the separator therefore has to stand at index 3 after the name.
        const int32_t widths[2] = {3, 0};
        ASSERT_EQ(table.SetFieldFormat("X", DT_SHORT, 2, 10, '.', nullptr, nullptr, widths), 1);
    }

    int32_t Parse(const char *text) {
        // Clears what an earlier Parse in the same test stored, so a stale value cannot satisfy a
        // later check.
        tag = TagAddress{};
        tag.DataType = DT_SHORT;
        return table.ParseTagAddress(text, &tag);
    }

    CAreaTable table;
    TagAddress tag{};
};

TEST_F(TwoFieldArea, ReadsBothFields) {
    ASSERT_EQ(Parse("X001.5"), 1);
    EXPECT_EQ(tag.Offset, 1);
    EXPECT_EQ(tag.Sub[0], 5);
    // Text behind the last field is ignored: two fields are read, ".9" is left over, and Sub[1]
    // keeps the 0 it was cleared to.
    ASSERT_EQ(Parse("X001.5.9"), 1);
    EXPECT_EQ(tag.Offset, 1);
    EXPECT_EQ(tag.Sub[0], 5);
    EXPECT_EQ(tag.Sub[1], 0);
}

TEST_F(TwoFieldArea, RejectsMisplacedOrMissingSeparator) {
    // Here the separator stands at index 2 instead of 3. The next texts lack the separator, end
    // after two of three digits, and leave the second field empty.
    EXPECT_EQ(Parse("X01.5"), 0);
    EXPECT_EQ(Parse("X001"), 0);
    EXPECT_EQ(Parse("X00"), 0) << "fixed width never reads past the end";
    EXPECT_EQ(Parse("X001."), 0);
}

TEST_F(TwoFieldArea, SecondFieldKeepsItsLow16Bits) {
    // 65535 passes the range check as a full number and is then stored in 16 signed bits, where
    // 0xFFFF reads as -1.
    ASSERT_EQ(Parse("X001.65535"), 1);
    EXPECT_EQ(tag.Sub[0], -1);
}

TEST(CAreaTableFormats, SetFieldFormatNeedsExactNameAndType) {
    CAreaTable table;
    table.AddArea("RPARA", DT_SHORT, ACCESS_READ);
    // Unlike the name match of a tag parse, this lookup respects letter case. The type must also
    // be one the area was registered with, and five fields are more than a format holds.
    EXPECT_EQ(table.SetFieldFormat("rpara", DT_SHORT, 1, 10, '.', nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(table.SetFieldFormat("RPARA", DT_WORD, 1, 10, '.', nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(table.SetFieldFormat("RPAR", DT_SHORT, 1, 10, '.', nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(table.SetFieldFormat("RPARA", DT_SHORT, 5, 10, '.', nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(table.SetFieldFormat("RPARA", DT_SHORT, 1, 16, '.', nullptr, nullptr, nullptr), 1);
    TagAddress tag{};
    tag.DataType = DT_SHORT;
    // Shows that the accepted call changed the radix: ff is 15 * 16 + 15 = 255, and in radix 10 it
    // would hold no digit at all.
    ASSERT_EQ(table.ParseTagAddress("RPARAff", &tag), 1);
    EXPECT_EQ(tag.Offset, 255);
}

TEST(CAreaTableFormats, AddAreaCountsTheNineLowBitsAndCutsLongNames) {
    CAreaTable table;
    EXPECT_EQ(table.AddArea(nullptr, 1, 1), 0);
    EXPECT_EQ(table.AreaCount(), 0u);
    const std::string longName(60, 'N');
    // The mask has 31 bits set, yet only the codes 1 to 256 get a format, nine in all; typeMask2
    // still keeps the whole mask. The name of 60 characters is cut to 39.
    ASSERT_EQ(table.AddArea(longName.c_str(), 0x7FFFFFFF, ACCESS_READ), 1);
    const AreaEntry &area = table.Area(0);
    EXPECT_EQ(area.formatCount, 9);
    EXPECT_EQ(area.formats.front().typeCode, 1);
    EXPECT_EQ(area.formats.back().typeCode, 256);
    EXPECT_EQ(std::strlen(area.name), 39u);
    EXPECT_EQ(area.typeMask2, 0x7FFFFFFF);
}

TEST(CAreaTableFormats, AreaWithoutFormatsTakesNoTag) {
    CAreaTable table;
    table.AddArea("EMPTY", 0x200, ACCESS_READ); // a bit above the nine the table reads
    TagAddress tag{};
    tag.DataType = 0x200;
    EXPECT_EQ(table.ParseTagAddress("EMPTY1", &tag), 0);
}

struct DeviceCase {
    int32_t radix;
    int32_t min;
    int32_t max;
    const char *text;
    int32_t result;
    int32_t value;
};

class DeviceRule : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceRule, ParsesByRadixAndRange) {
    const DeviceCase &c = GetParam();
    CAreaTable table;
    ASSERT_EQ(table.SetDeviceRule(c.radix, c.min, c.max), 1);
    // The marker lies below the minimum of every case, so it cannot be confused with a parsed
    // address.
    int32_t address = -12345;
    EXPECT_EQ(table.ParseDeviceAddress(c.text, &address), c.result);
    EXPECT_EQ(address, c.result == 1 ? c.value : -12345);
}

// Empty text counts as 0, so it passes with a minimum of 0 and fails with a minimum of 1. Unlike a
// tag field, the text must consist of digits to its end, hence "1a" is refused. 4294967297 and
// hexadecimal 100000001 are both 2^32 + 1, which would wrap to an acceptable 1 in 32 bits.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceRule,
                         ::testing::Values(DeviceCase{10, 1, 255, "1", 1, 1}, DeviceCase{10, 1, 255, "255", 1, 255},
                                           DeviceCase{10, 1, 255, "0", 0, 0}, DeviceCase{10, 1, 255, "256", 0, 0},
                                           DeviceCase{10, 1, 255, "1a", 0, 0}, DeviceCase{10, 1, 255, "", 0, 0},
                                           DeviceCase{10, 0, 255, "", 1, 0}, DeviceCase{10, 0, 255, "007", 1, 7},
                                           DeviceCase{10, 0, 255, " 7", 0, 0}, DeviceCase{10, 0, 255, "-1", 0, 0},
                                           DeviceCase{16, 0, 255, "ff", 1, 255}, DeviceCase{16, 0, 255, "FF", 1, 255},
                                           DeviceCase{16, 0, 255, "0fF", 1, 255}, DeviceCase{16, 0, 255, "fg", 0, 0},
                                           DeviceCase{8, 0, 255, "17", 1, 15}, DeviceCase{8, 0, 255, "8", 0, 0},
                                           DeviceCase{2, 0, 255, "1", 0, 0}, DeviceCase{2, 0, 255, "", 1, 0},
                                           DeviceCase{7, 0, 255, "zz", 1, 0},
                                           DeviceCase{10, 0, INT32_MAX, "2147483647", 1, INT32_MAX},
                                           DeviceCase{10, 0, INT32_MAX, "2147483648", 0, 0},
                                           DeviceCase{10, 0, INT32_MAX, "4294967297", 0, 0},
                                           DeviceCase{16, 0, INT32_MAX, "100000001", 0, 0}));

TEST(DeviceRuleSetting, RefusesRadixMinusOneAndInvertedRange) {
    CAreaTable table;
    EXPECT_EQ(table.SetDeviceRule(-1, 0, 10), 0);
    EXPECT_EQ(table.SetDeviceRule(10, 5, 4), 0);
    // The refused calls must leave the default rule in force: radix 10, range 0 to 255.
    EXPECT_EQ(table.DeviceRadix(), 10);
    EXPECT_EQ(table.DeviceMin(), 0);
    EXPECT_EQ(table.DeviceMax(), 255);
}

struct NumberCase {
    const char *text;
    int32_t width;
    int32_t radix;
    int32_t result;
    int32_t value;
};

class ParseNumberCases : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberCases, ReadsOneField) {
    const NumberCase &c = GetParam();
    // -1 lies outside the range passed below, so a success that stores nothing is noticed.
    int32_t value = -1;
    EXPECT_EQ(CAreaTable::ParseNumber(c.text, &value, c.width, 0, 65535, c.radix), c.result);
    if (c.result == 1) {
        EXPECT_EQ(value, c.value);
    }
}

// With a width, exactly that many digits are taken: "1234" at width 2 gives 12, and "1" is too
// short. With width 0 the reading ends at the first character that is no digit of the radix, so
// octal "78" gives 7.
INSTANTIATE_TEST_SUITE_P(Cases, ParseNumberCases,
                         ::testing::Values(NumberCase{"12x", 0, 10, 1, 12}, NumberCase{"x12", 0, 10, 0, 0},
                                           NumberCase{"1234", 2, 10, 1, 12}, NumberCase{"1", 2, 10, 0, 0},
                                           NumberCase{"7f", 2, 16, 1, 127}, NumberCase{"78", 0, 8, 1, 7},
                                           NumberCase{"1", 0, 2, 0, 0}, NumberCase{"1", 0, 12, 0, 0},
                                           NumberCase{"65536", 0, 10, 0, 0}, NumberCase{"", 0, 10, 0, 0}));

} // namespace
