// Values as typed for a write, and as shown after a read.
#include <gtest/gtest.h>

#include <string>

#include "tools/TagValueText.h"

namespace {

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

const ValueCase kValues[] = {
    {Protocol::Modbus, DT_BIT, "1", true, "1"},
    {Protocol::Modbus, DT_BIT, "off", true, "0"},
    {Protocol::Modbus, DT_BIT, "2", false, ""},
    {Protocol::Modbus, DT_SHORT, "-32768", true, "-32768"},
    {Protocol::Modbus, DT_SHORT, "32768", false, ""},
    {Protocol::ZAscii, DT_SHORT, "123456", true, "123456"},
    {Protocol::ZAscii, DT_SHORT, "2147483648", false, ""},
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
};

INSTANTIATE_TEST_SUITE_P(Table, ValueText, ::testing::ValuesIn(kValues));

TEST(ValueTextSlots, WordTouchesOnlyItsTwoBytes) {
    TagValue value{};
    value.reserved1[0] = 0xAA;
    value.ShortValue = 77;
    std::string error;
    ASSERT_TRUE(ParseTagValue(Protocol::Modbus, DT_WORD, "4660", &value, &error));
    EXPECT_EQ(value.WordValue, 4660);
    EXPECT_EQ(value.reserved1[0], 0xAA);
    EXPECT_EQ(value.ShortValue, 77);
}

} // namespace
