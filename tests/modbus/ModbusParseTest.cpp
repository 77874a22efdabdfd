/*
 * Checks how the driver turns text into tag addresses, element numbers, counts and stations, and
 * which areas it reports. A table drives the tag address tests: each row starts from a record
 * filled with marker values, so it shows the result and error code and also how far the parser got
 * before it refused. Further tests call the number and count helpers directly, where their raw
 * results can be seen before the tag parser applies its limits. No test here reads or writes a
 * tag.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/modbus/ScriptedModbusDriver.h"

namespace {

// No row expects -7 as a parsed area, offset or count, so a field that still holds it was not
// written.
constexpr int16_t kUntouched16 = -7;
constexpr int32_t kUntouched32 = -7;

// One text and data type with everything expected afterwards. In refused rows the last three
// fields show the order of the work: area first, then offset, then count.
struct ParseCase {
    const char *text;
    int16_t dataType;
    int32_t result;
    int32_t code;
    // Position in the area list, not the digit in the text: "0x" is 0, "1x" is 1, "3x" is 2, "4x"
    // is 3 and COMMERROR is 4.
    int16_t area;
    int32_t offset;
    // 0 stands for a text without a count suffix.
    int16_t count;
};

// GoogleTest finds this by argument-dependent lookup and prints the text and type of a failing row
// instead of its raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << '"' << c.text << "\" type " << c.dataType;
}

class TagAddressGrammar : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TagAddressGrammar, ParsesAsTheHostTypesIt) {
    const ParseCase &c = GetParam();
    ScriptedModbusDriver driver;
    TagAddress tag{};
    tag.Area = kUntouched16;
    tag.Offset = kUntouched32;
    tag.Sub[0] = kUntouched16;
    // The parser writes its count to Sub[0]. The other two entries carry marks to show that they
    // survive.
    tag.Sub[1] = 0x1111;
    tag.Sub[2] = 0x2222;
    tag.DataType = c.dataType;
    // Starting from another code proves that a successful parse sets ERR_OK itself.
    driver.Error().Set(ERR_UNKNOWN);
    EXPECT_EQ(driver.ParseTagAddress(c.text, &tag), c.result);
    EXPECT_EQ(driver.Code(), c.code);
    EXPECT_EQ(tag.Area, c.area);
    EXPECT_EQ(tag.Offset, c.offset);
    EXPECT_EQ(tag.Sub[0], c.count);
    EXPECT_EQ(tag.Sub[1], 0x1111);
    EXPECT_EQ(tag.Sub[2], 0x2222);
    EXPECT_EQ(tag.DataType, c.dataType);
}

// Short forms for the table: this one for the 16-bit area and count, the next for the 32-bit
// offset.
constexpr int16_t U = kUntouched16;
constexpr int32_t UO = kUntouched32;

// The data type is checked before the element number, so "3x5" as a bit stores area 2 and leaves
// the offset alone. A count passes through 16 bits before its range is checked: 65537 becomes 1
// and is accepted. For pairs the last register counts too: 32 pairs from 65504 need 33 registers
// and end at 65536, while from 65505 they would end at 65537 and are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, TagAddressGrammar,
    ::testing::Values(
        ParseCase{"4x1", DT_SHORT, 1, ERR_OK, 3, 1, 0}, ParseCase{"4X100", DT_WORD, 1, ERR_OK, 3, 100, 0},
        ParseCase{"4x100", DT_WORD, 1, ERR_OK, 3, 100, 0}, ParseCase{"0x1", DT_BIT, 1, ERR_OK, 0, 1, 0},
        ParseCase{"1X7", DT_BIT, 1, ERR_OK, 1, 7, 0}, ParseCase{"3x5", DT_FLOAT, 1, ERR_OK, 2, 5, 0},
        ParseCase{"COMMERROR", DT_BIT, 1, ERR_OK, 4, UO, U}, ParseCase{"commerror", DT_BIT, 1, ERR_OK, 4, UO, U},
        ParseCase{"COMMERRORS", DT_BIT, 1, ERR_OK, 4, UO, U},
        ParseCase{"COMMERROR", DT_SHORT, 0, ERR_DATA_TYPE, 4, UO, U},
        ParseCase{"4x0", DT_SHORT, 0, ERR_REGISTER, 3, UO, U},
        ParseCase{"4x65537", DT_SHORT, 0, ERR_REGISTER, 3, UO, U},
        ParseCase{"4x65536", DT_SHORT, 1, ERR_OK, 3, 65536, 0}, ParseCase{"4x", DT_SHORT, 0, ERR_REGISTER, 3, UO, U},
        ParseCase{"4x 10", DT_SHORT, 0, ERR_REGISTER, 3, UO, U},
        ParseCase{"4x+10", DT_SHORT, 0, ERR_REGISTER, 3, UO, U}, ParseCase{"4x10abc", DT_SHORT, 1, ERR_OK, 3, 10, 0},
        ParseCase{"4x10,5abc", DT_SHORT, 1, ERR_OK, 3, 10, 5}, ParseCase{"4x10,32", DT_LONG, 1, ERR_OK, 3, 10, 32},
        ParseCase{"4x10,33", DT_LONG, 0, ERR_REGISTER, 3, 10, U}, ParseCase{"0x10,128", DT_BIT, 1, ERR_OK, 0, 10, 128},
        ParseCase{"0x10,129", DT_BIT, 0, ERR_REGISTER, 0, 10, U}, ParseCase{"1x10,128", DT_BIT, 1, ERR_OK, 1, 10, 128},
        ParseCase{"4x10,0", DT_SHORT, 0, ERR_REGISTER, 3, 10, U},
        ParseCase{"4x10,-1", DT_SHORT, 0, ERR_REGISTER, 3, 10, U},
        ParseCase{"4x10,", DT_SHORT, 0, ERR_REGISTER, 3, 10, U}, ParseCase{"4x10,65537", DT_SHORT, 1, ERR_OK, 3, 10, 1},
        ParseCase{"4x10,5,7", DT_SHORT, 1, ERR_OK, 3, 10, 5}, ParseCase{"3x5", DT_BIT, 0, ERR_DATA_TYPE, 2, UO, U},
        ParseCase{"0x5", DT_SHORT, 0, ERR_DATA_TYPE, 0, UO, U}, ParseCase{"4x5", 2, 0, ERR_DATA_TYPE, 3, UO, U},
        ParseCase{"4x5", DT_SHORT | DT_WORD, 0, ERR_DATA_TYPE, 3, UO, U},
        ParseCase{"40001", DT_SHORT, 0, ERR_REGISTER, U, UO, U}, ParseCase{"5x1", DT_SHORT, 0, ERR_REGISTER, U, UO, U},
        ParseCase{"", DT_SHORT, 0, ERR_REGISTER, U, UO, U}, ParseCase{"4", DT_SHORT, 0, ERR_REGISTER, U, UO, U},
        ParseCase{"COMMERRO", DT_BIT, 0, ERR_REGISTER, U, UO, U},
        // Digit runs longer than the numbers can be are refused, never cut
        // into a different number.
        ParseCase{"4x0000001", DT_SHORT, 1, ERR_OK, 3, 1, 0},
        ParseCase{"4x00000001", DT_SHORT, 0, ERR_REGISTER, 3, UO, U},
        ParseCase{"4x99999999999999999999999", DT_SHORT, 0, ERR_REGISTER, 3, UO, U},
        ParseCase{"4x10,2147483647", DT_SHORT, 0, ERR_REGISTER, 3, 10, U},
        ParseCase{"4x10,4294967297", DT_SHORT, 0, ERR_REGISTER, 3, 10, U},
        ParseCase{"4x10,99999999999999999999999999999999999999999", DT_SHORT, 0, ERR_REGISTER, 3, 10, U},
        ParseCase{"4x10,00000000000000000000000000000000005", DT_SHORT, 1, ERR_OK, 3, 10, 5},
        ParseCase{"4x10,000000000000000000000000000000000005", DT_SHORT, 0, ERR_REGISTER, 3, 10, U},
        // A request that would run past element 65535 on the wire is refused:
        // a pair needs the register after its own, a count its whole run.
        ParseCase{"4x65536", DT_LONG, 0, ERR_REGISTER, 3, 65536, U},
        ParseCase{"3x65536", DT_FLOAT, 0, ERR_REGISTER, 2, 65536, U},
        ParseCase{"4x65535", DT_FLOAT, 1, ERR_OK, 3, 65535, 0},
        ParseCase{"4x65530,32", DT_SHORT, 0, ERR_REGISTER, 3, 65530, U},
        ParseCase{"4x65505,32", DT_SHORT, 1, ERR_OK, 3, 65505, 32},
        ParseCase{"4x65505,32", DT_LONG, 0, ERR_REGISTER, 3, 65505, U},
        ParseCase{"4x65504,32", DT_LONG, 1, ERR_OK, 3, 65504, 32},
        ParseCase{"0x65536,1", DT_BIT, 1, ERR_OK, 0, 65536, 1},
        ParseCase{"1x65536,2", DT_BIT, 0, ERR_REGISTER, 1, 65536, U},
        ParseCase{"0x65409,128", DT_BIT, 1, ERR_OK, 0, 65409, 128}));

TEST(TagAddressGrammarTest, NullArgumentsAreRefused) {
    ScriptedModbusDriver driver;
    TagAddress tag{};
    tag.DataType = DT_SHORT;
    EXPECT_EQ(driver.ParseTagAddress(nullptr, &tag), 0);
    EXPECT_EQ(driver.Code(), ERR_REGISTER);
    EXPECT_EQ(driver.ParseTagAddress("4x1", nullptr), 0);
    EXPECT_EQ(driver.Code(), ERR_REGISTER);
}

// The second argument is the index where the digits start, followed by the lowest and highest
// value allowed. A start at or behind the end of the text fails and leaves the output as it was.
TEST(ElementNumberTest, StartMustLieInsideTheText) {
    int32_t value = 99;
    EXPECT_EQ(ScriptedModbusDriver::ParseElementNumber("4x", 2, 1, 65536, &value), 0);
    EXPECT_EQ(ScriptedModbusDriver::ParseElementNumber("4", 2, 1, 65536, &value), 0);
    EXPECT_EQ(ScriptedModbusDriver::ParseElementNumber("", 0, 1, 65536, &value), 0);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(ScriptedModbusDriver::ParseElementNumber("ab1234567", 2, 0, 9999999, &value), 1);
    EXPECT_EQ(value, 1234567);
}

// The return value tells whether there was a comma, not whether the count is usable. "4x1,"
// therefore gives 1 with a count of 0, which ParseTagAddress() then refuses.
TEST(CountSuffixTest, CommaWithoutDigitsGivesZero) {
    int16_t count = 5;
    EXPECT_EQ(ScriptedModbusDriver::ParseCountSuffix("4x1", &count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(ScriptedModbusDriver::ParseCountSuffix("4x1,", &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ScriptedModbusDriver::ParseCountSuffix("4x1,65535", &count), 1);
    // 65535 stored in an int16_t is -1. The helper does no range check of its own.
    EXPECT_EQ(count, -1);
}

TEST(ModbusAreasTest, FiveFixedAreas) {
    ScriptedModbusDriver driver;
    AreaInfo *list = nullptr;
    int16_t count = 0;
    EXPECT_NE(driver.GetAreas(&list, &count), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 5);
    struct Expected {
        const char *name;
        int32_t access;
        int32_t mask;
    };
    const Expected expected[] = {{"0x", 3, 1}, {"1x", 1, 1}, {"3x", 1, 188}, {"4x", 3, 188}, {"COMMERROR", 1, 1}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(list[i].Name, expected[i].name);
        EXPECT_EQ(list[i].Access, expected[i].access);
        EXPECT_EQ(list[i].TypeMask, expected[i].mask);
        EXPECT_EQ(list[i].TypeMask2, expected[i].mask);
        EXPECT_EQ(list[i].LowLimit, 0);
        EXPECT_EQ(list[i].HighLimit, 0);
        // The rest of the fixed-size name must be zero as well, not just its terminator, so no
        // leftover bytes reach the host.
        for (size_t k = std::strlen(list[i].Name); k < sizeof list[i].Name; ++k)
            EXPECT_EQ(list[i].Name[k], '\0');
    }
    AreaInfo *again = nullptr;
    driver.GetAreas(&again, &count);
    EXPECT_EQ(again, list) << "the same records for the driver's life";
}

TEST(ModbusDeviceAddressTest, StationsZeroTo254) {
    ScriptedModbusDriver driver;
    int32_t station = -1;
    EXPECT_EQ(driver.ParseDeviceAddress("254", &station), 1);
    EXPECT_EQ(station, 254);
    EXPECT_EQ(driver.ParseDeviceAddress("0", &station), 1);
    EXPECT_EQ(station, 0);
    EXPECT_EQ(driver.ParseDeviceAddress("255", &station), 0);
    EXPECT_EQ(driver.Code(), ERR_DEVICE_ADDRESS);
    // Still the 0 of the parse before: a refused address does not touch the output.
    EXPECT_EQ(station, 0);
}

// An address left empty in the host's configuration must not become station 0,
// the broadcast that every device on the line carries out.
TEST(ModbusDeviceAddressTest, AnEmptyAddressIsRefusedNotBroadcast) {
    ScriptedModbusDriver driver;
    // A start value other than 0 makes an unwanted write of station 0 visible.
    int32_t station = 7;
    EXPECT_EQ(driver.ParseDeviceAddress("", &station), 0);
    EXPECT_EQ(driver.Code(), ERR_DEVICE_ADDRESS);
    EXPECT_EQ(station, 7);
    EXPECT_EQ(driver.ParseDeviceAddress(nullptr, &station), 0);
    EXPECT_EQ(driver.Code(), ERR_DEVICE_ADDRESS);
}

} // namespace
