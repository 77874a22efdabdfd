// Values as typed for a write, and as shown after a read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/TagValueText.h"

namespace {

// For a refused case `shown` is not looked at; the error has to quote `text` instead.
struct ValueCase {
    Protocol protocol;
    int16_t dataType;
    const char *text;
    bool accepted;
    const char *shown; // FormatTagValue of the result, when accepted
};

class ValueText : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueText, FillsTheSlotOfTheType) {
    const ValueCase &c = GetParam();
    TagValue value{};
    std::string error;
    EXPECT_EQ(ParseTagValue(c.protocol, c.dataType, c.text, &value, &error), c.accepted) << c.text;
    if (c.accepted)
        EXPECT_EQ(FormatTagValue(c.dataType, value), c.shown);
    else
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
}

// Most limits come in pairs, the last value taken and the first refused, such as 9999 and 10000
// for BCD. A long takes both the signed and the unsigned 32-bit range, so 4294967295 is stored as
// the same bits as -1 and shown that way. 1e39 is above the largest float, about 3.4e38, and 1e-50
// is below the smallest one above zero.
const ValueCase kValues[] = {
    {Protocol::Modbus, DT_BIT, "1", true, "1"},
    {Protocol::Modbus, DT_BIT, "off", true, "0"},
    {Protocol::Modbus, DT_BIT, "2", false, ""},
    {Protocol::Modbus, DT_SHORT, "-32768", true, "-32768"},
    {Protocol::Modbus, DT_SHORT, "32768", false, ""},
    {Protocol::ZAscii, DT_SHORT, "99999", false, ""}, // a short holds no more than 32767, on either line
    {Protocol::ZAscii, DT_SHORT, "-32768", true, "-32768"},
    {Protocol::Modbus, DT_SHORT, "12abc", false, ""},
    {Protocol::Modbus, DT_SHORT, " 5", false, ""},
    {Protocol::Modbus, DT_WORD, "65535", true, "65535"},
    {Protocol::Modbus, DT_WORD, "-1", false, ""},
    {Protocol::Modbus, DT_BCD, "9999", true, "9999"},
    {Protocol::Modbus, DT_BCD, "10000", false, ""},
    {Protocol::Modbus, DT_LONG, "4294967295", true, "-1"},
    {Protocol::Modbus, DT_LONG, "-2147483648", true, "-2147483648"},
    {Protocol::Modbus, DT_LONG, "4294967296", false, ""},
    {Protocol::Modbus, DT_FLOAT, "-2.5", true, "-2.5"},
    {Protocol::Modbus, DT_FLOAT, "1e3", true, "1000"},
    {Protocol::Modbus, DT_FLOAT, "nan", false, ""},
    {Protocol::Modbus, DT_FLOAT, "1e39", false, ""},
    {Protocol::Modbus, DT_FLOAT, "", false, ""},
    {Protocol::Modbus, DT_FLOAT, "1e-50", false, ""}, // would go out as 0
    {Protocol::Modbus, DT_FLOAT, "0.0", true, "0"},
    {Protocol::Modbus, DT_FLOAT, "-0", true, "-0"},
    {Protocol::Modbus, DT_FLOAT, "163837.5", true, "163837.5"},
    {Protocol::Modbus, DT_FLOAT, "1234567", true, "1234567"},
    {Protocol::Modbus, DT_FLOAT, "0.1", true, "0.1"},
    {Protocol::Modbus, DT_FLOAT, "3.4028235e38", true, "3.4028235e+38"},
    {Protocol::ZAscii, DT_FLOAT, "3e9", false, ""}, // sent as an integer, which 32 bits do not hold
};

INSTANTIATE_TEST_SUITE_P(Table, ValueText, ::testing::ValuesIn(kValues));

TEST(ValueTextSlots, WordTouchesOnlyItsTwoBytes) {
    TagValue value{};
    // Marks the neighbouring bytes and another slot first, so that a parse which cleared the value
    // or wrote more than two bytes would show. 4660 is 0x1234, a number with two different bytes.
    value.reserved1[0] = 0xAA;
    value.ShortValue = 77;
    std::string error;
    ASSERT_TRUE(ParseTagValue(Protocol::Modbus, DT_WORD, "4660", &value, &error));
    EXPECT_EQ(value.WordValue, 4660);
    EXPECT_EQ(value.reserved1[0], 0xAA);
    EXPECT_EQ(value.ShortValue, 77);
}

// What a write puts on the line, against what was typed.
struct SentCase {
    Protocol protocol;
    int16_t dataType;
    const char *typed;
    const char *sent;
    const char *hex;
};

class SentValue : public ::testing::TestWithParam<SentCase> {};

TEST_P(SentValue, IsWhatTheDriverSends) {
    const SentCase &c = GetParam();
    TagValue value{};
    std::string error;
    ASSERT_TRUE(ParseTagValue(c.protocol, c.dataType, c.typed, &value, &error)) << error;
    // The text depends on the protocol but the hex does not: it shows the stored bits. A Z-ASCII
    // float of -12.9 is sent as -12 while the slot still holds 0xC14E6666.
    EXPECT_EQ(SentValueText(c.protocol, c.dataType, value), c.sent);
    EXPECT_EQ(FormatTagValueHex(c.dataType, value), c.hex);
}

// Z-ASCII sends a word as a signed 16-bit number, so 40000 goes out as 40000 - 65536 = -25536, and
// it cuts a float towards zero. The BCD hex has one decimal digit in each four bits, so 1234 reads
// 0x1234.
INSTANTIATE_TEST_SUITE_P(Table, SentValue,
                         ::testing::ValuesIn(std::vector<SentCase>{
                             {Protocol::ZAscii, DT_WORD, "40000", "-25536", "0x9C40"},
                             {Protocol::ZAscii, DT_FLOAT, "-12.9", "-12", "0xC14E6666"},
                             {Protocol::ZAscii, DT_FLOAT, "17.5", "17", "0x418C0000"},
                             {Protocol::Modbus, DT_WORD, "40000", "40000", "0x9C40"},
                             {Protocol::Modbus, DT_FLOAT, "-12.9", "-12.9", "0xC14E6666"},
                             {Protocol::Modbus, DT_BCD, "1234", "1234", "0x1234"},
                             {Protocol::Modbus, DT_LONG, "4294967295", "-1", "0xFFFFFFFF"},
                             {Protocol::Modbus, DT_BIT, "on", "1", "1"},
                         }));

} // namespace
