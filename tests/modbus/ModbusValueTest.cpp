/*
 * Checks the conversions between raw Modbus data and the host's value slots, with no driver or
 * port involved. The delivery tests go from a register or pair to the slots, the decode tests from
 * reply bytes to words, and the write tests from a slot back to the word to send. Expected values
 * are literals, so an error in one direction cannot hide behind the same error in the other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modbus/ModbusValue.h"
#include "tests/modbus/ModbusTag.h"

namespace {

struct RegisterCase {
    uint32_t word;
    int32_t shortValue;
    uint16_t wordValue;
    int32_t bcdValue;
};

class RegisterDelivery : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterDelivery, FillsShortWordAndBcd) {
    TagValue value;
    // A nonzero fill makes any stray write show up in the bytes checked at the end.
    std::memset(&value, 0xAB, sizeof value);
    DeliverRegister(GetParam().word, value);
    EXPECT_EQ(value.ShortValue, GetParam().shortValue);
    EXPECT_EQ(value.WordValue, GetParam().wordValue);
    EXPECT_EQ(value.BcdValue, GetParam().bcdValue);
    // The host's bytes after WordValue stay as they were.
    const auto *raw = reinterpret_cast<const uint8_t *>(&value);
    EXPECT_EQ(raw[14], 0xAB);
    EXPECT_EQ(raw[15], 0xAB);
}

// 0x9999 is 39321 unsigned and 39321 - 65536 = -26215 signed. 0xFFFF and 0x12A4 hold nibbles above
// 9, so their BCD reading is 0 while the other two slots still get the value.
INSTANTIATE_TEST_SUITE_P(Words, RegisterDelivery,
                         ::testing::Values(RegisterCase{0xFFFF, -1, 65535, 0}, RegisterCase{0x1234, 4660, 4660, 1234},
                                           RegisterCase{0x0099, 153, 153, 99}, RegisterCase{0x0000, 0, 0, 0},
                                           RegisterCase{0x9999, -26215, 39321, 9999},
                                           RegisterCase{0x8000, -32768, 32768, 8000},
                                           RegisterCase{0x12A4, 4772, 4772, 0}));

TEST(RegisterPairDelivery, SameBitsAsLongAndFloat) {
    TagValue value{};
    DeliverRegisterPair(0x3F800000, value);
    EXPECT_EQ(value.LongValue, 1065353216);
    EXPECT_EQ(value.FloatValue, 1.0f);
    // Only the long is compared here: as a float these bits are a NaN, which equals nothing.
    DeliverRegisterPair(0xFFFFFFFE, value);
    EXPECT_EQ(value.LongValue, -2);
}

TEST(BcdTest, ReadingNeedsFourDecimalNibbles) {
    EXPECT_EQ(BcdReading(0x1234), 1234);
    EXPECT_EQ(BcdReading(0x0009), 9);
    // One bad nibble in any place makes the whole reading 0, the same result as a true zero.
    EXPECT_EQ(BcdReading(0x000A), 0);
    EXPECT_EQ(BcdReading(0xA000), 0);
}

TEST(BcdTest, FormKeepsTheLastFourDigits) {
    EXPECT_EQ(BcdForm(1234), 0x1234u);
    EXPECT_EQ(BcdForm(12345), 0x2345u);
    EXPECT_EQ(BcdForm(0), 0u);
    EXPECT_EQ(BcdForm(9999), 0x9999u);
    // A negative value gives the negated BCD word in 32 bits, here 0xFFFFEDCC.
    EXPECT_EQ(BcdForm(-1234), 0u - 0x1234u);
    EXPECT_EQ(BcdForm(INT32_MIN), 0u - 0x3648u); // -2147483648 % 10000 = -3648
}

TEST(DecodeTest, BitsLeastSignificantFirstWithoutPadding) {
    const uint8_t data[] = {0b10100101, 0b00000011};
    const auto values = DecodeBits(data, 2, 10);
    // An assertion, since the loop below indexes expected by the size of values.
    ASSERT_EQ(values.size(), 10u);
    const uint32_t expected[] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 1};
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], expected[i]) << i;
    EXPECT_EQ(DecodeBits(data, 1, 10).size(), 8u) << "never past the bytes received";
}

TEST(DecodeTest, RegistersHighByteFirst) {
    const uint8_t data[] = {0x12, 0x34, 0xFF, 0xFF, 0x77};
    const auto values = DecodeRegisters(data, 5);
    // The fifth byte is half a register and is dropped.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], 0x1234u);
    EXPECT_EQ(values[1], 0xFFFFu);
}

TEST(DecodeTest, PairsOverlapByOneRegister) {
    const uint8_t data[] = {0x3F, 0x80, 0x00, 0x00, 0x00, 0x01};
    // Three registers give the pairs 0-1 and 1-2, so a pair can start at any register but the
    // last.
    const auto values = DecodeRegisterPairs(data, 6);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], 0x3F800000u);
    EXPECT_EQ(values[1], 0x00000001u);
    EXPECT_TRUE(DecodeRegisterPairs(data, 3).empty());
}

struct WriteWordCase {
    const char *name;
    int16_t dataType;
    TagValue value;
    uint32_t word;
};

// GoogleTest finds this by the argument's type and prints the name in place of the raw bytes.
void PrintTo(const WriteWordCase &c, std::ostream *os) {
    *os << c.name;
}

class WriteValueWordTest : public ::testing::TestWithParam<WriteWordCase> {};

TEST_P(WriteValueWordTest, TakesTheSlotOfTheDataType) {
    EXPECT_EQ(WriteValueWord(GetParam().value, GetParam().dataType), GetParam().word);
}

// Only exactly 1 turns a bit on; 2 and -1 give 0. A short is sign-extended to 32 bits, so -1 is
// 0xFFFFFFFF, while a word of 65535 stays 0xFFFF. Case names become test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Slots, WriteValueWordTest,
    ::testing::Values(WriteWordCase{"BitOne", DT_BIT, With(&TagValue::BitValue, 1), 0xFF00},
                      WriteWordCase{"BitZero", DT_BIT, With(&TagValue::BitValue, 0), 0},
                      WriteWordCase{"BitTwo", DT_BIT, With(&TagValue::BitValue, 2), 0},
                      WriteWordCase{"BitMinusOne", DT_BIT, With(&TagValue::BitValue, -1), 0},
                      WriteWordCase{"ShortMinusOne", DT_SHORT, With(&TagValue::ShortValue, -1), 0xFFFFFFFF},
                      WriteWordCase{"Word", DT_WORD, With(&TagValue::WordValue, 65535), 0xFFFF},
                      WriteWordCase{"Bcd", DT_BCD, With(&TagValue::BcdValue, 1234), 0x1234},
                      WriteWordCase{"Long", DT_LONG, With(&TagValue::LongValue, 0x12345678), 0x12345678},
                      WriteWordCase{"Float", DT_FLOAT, With(&TagValue::FloatValue, 1.0f), 0x3F800000}),
    [](const ::testing::TestParamInfo<WriteWordCase> &info) { return std::string(info.param.name); });

} // namespace
