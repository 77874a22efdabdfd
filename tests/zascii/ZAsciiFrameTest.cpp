// Frame bytes, checksums, the acknowledgement and the read-reply rules, and
// the value texts, checked against frames written out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/zascii/ZAsciiTagValues.h"
#include "zascii/ZAsciiFrame.h"
#include "zascii/ZAsciiInstrument.h"
#include "zascii/ZAsciiValue.h"

namespace {

// Kept apart from the text around them, because hex digits straight after \x02 or \x03 in one
// literal would be read as part of the escape, as in "\x038D".
const std::string STX(1, '\x02');
const std::string ETX(1, '\x03');

// Copies by range, so NUL bytes inside the text go along.
ByteString Bytes(const std::string &text) {
    return ByteString(text.begin(), text.end());
}

// ---- Frames ----

struct FrameCase {
    const char *name;
    bool write;
    // 0 selects the colon with CR LF at the end; any other number selects STX and ETX.
    int32_t frameMode;
    int32_t station;
    int32_t area;
    int32_t offset;
    int32_t value;
    std::string expected;
};

void PrintTo(const FrameCase &c, std::ostream *os) {
    *os << c.name;
}

class FrameBytes : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameBytes, AreExactly) {
    const FrameCase &c = GetParam();
    const ZAsciiFrame frame = c.write ? BuildWriteFrame(c.frameMode, c.station, c.area, c.offset, c.value)
                                      : BuildReadFrame(c.frameMode, c.station, c.area, c.offset);
    EXPECT_EQ(frame.text, c.expected);
}

// A frame is the start character, the station on 3 digits, an optional command, the parameter on 5
// digits, a comma, the data, the terminator and the checksum. The command is RW when reading area
// 0 and WW when writing area 1; the other pairs shown leave it out. The widths are minimums and a
// sign counts towards them, so -1 becomes -0001 and 123456 stays whole.
INSTANTIATE_TEST_SUITE_P(
    Framings, FrameBytes,
    ::testing::Values(FrameCase{"ReadRparaColon", false, 0, 1, 0, 12, 0, ":001RW00012,1\r\nA1"},
                      FrameCase{"ReadWparaColon", false, 0, 1, 1, 12, 0, ":00100012,1\r\nF8"},
                      FrameCase{"ReadModeHasNoCommand", false, 0, 1, 2, 12, 0, ":00100012,1\r\nF8"},
                      FrameCase{"ReadRparaStx", false, 1, 1, 0, 12, 0, STX + "001RW00012,1" + ETX + "8D"},
                      FrameCase{"ReadWparaStx", false, 1, 1, 1, 12, 0, STX + "00100012,1" + ETX + "E4"},
                      FrameCase{"AnyNonZeroModeIsStx", false, -7, 1, 0, 12, 0, STX + "001RW00012,1" + ETX + "8D"},
                      FrameCase{"WriteWparaColon", true, 0, 1, 1, 12, 345, ":001WW00012,00345\r\n71"},
                      FrameCase{"WriteRparaColon", true, 0, 1, 0, 12, 345, ":00100012,00345\r\nC3"},
                      FrameCase{"WriteWparaStx", true, 1, 1, 1, 12, 345, STX + "001WW00012,00345" + ETX + "5D"},
                      FrameCase{"WriteRparaStx", true, 1, 1, 0, 12, 345, STX + "00100012,00345" + ETX + "AF"},
                      FrameCase{"StationAndParameterPadded", false, 0, 7, 0, 0, 0, ":007RW00000,1\r\nA4"},
                      FrameCase{"LargestStationAndParameter", false, 0, 255, 0, 65535, 0, ":255RW65535,1\r\nC1"},
                      FrameCase{"NegativeValueSignBeforePadding", true, 0, 1, 1, 12, -1, ":001WW00012,-0001\r\n63"},
                      FrameCase{"SixDigitValueInFull", true, 0, 1, 1, 12, 123456, ":001WW00012,123456\r\nAA"}),
    [](const auto &info) { return std::string(info.param.name); });

// Each INT32_MIN takes 11 characters, which makes a frame of 41 against 21 for a usual write, so
// space reckoned from the padded widths would fall short.
TEST(FrameBytes, ExtremeHostNumbersAreFormattedInFull) {
    const ZAsciiFrame frame = BuildWriteFrame(0, INT32_MIN, 1, INT32_MIN, INT32_MIN);
    const std::string body = ":-2147483648WW-2147483648,-2147483648\r\n";
    EXPECT_EQ(frame.text, body + ChecksumText(FrameChecksum(body.data(), body.size())));
    EXPECT_EQ(frame.parameter, "-2147483648,");
}

TEST(FrameChecksum, SkipsTheStartCharacterAndCoversTheTerminator) {
    // Empty input has no start character to skip, and a loop bound of size - 1 would wrap round
    // here.
    EXPECT_EQ(FrameChecksum("", 0), 0);
    EXPECT_EQ(FrameChecksum(":", 1), 0);
    EXPECT_EQ(FrameChecksum(":A", 2), 0x41);
    // The first byte is skipped and the other two add up to 0x1FE, which leaves FE.
    EXPECT_EQ(FrameChecksum("\xFF\xFF\xFF", 3), 0xFE); // low 8 bits of unsigned bytes
    // After the colon, "001" adds 0x91, "RW" 0xA9, "00012" 0xF3, the comma 0x2C, "1" 0x31 and CR
    // LF 0x17. The sum is 0x2A1, so the checksum is A1. With ETX in place of CR LF it is 0x28D,
    // hence 8D.
    const std::string colon = ":001RW00012,1\r\n";
    const std::string stx = STX + "001RW00012,1" + ETX;
    EXPECT_EQ(FrameChecksum(colon.data(), colon.size()), 0xA1);
    EXPECT_EQ(FrameChecksum(stx.data(), stx.size()), 0x8D);
    // Two digits even below 0x10, and in upper case: the read-reply check refuses a lower-case
    // checksum.
    EXPECT_EQ(ChecksumText(0x0A), "0A");
    EXPECT_EQ(ChecksumText(0xFE), "FE");
}

// ---- Acknowledgement ----

struct AckCase {
    const char *name;
    int32_t frameMode;
    int32_t area;
    // A std::string, so that a row can hold NUL bytes; such rows give their length of 9, as a
    // plain literal would end at the NUL.
    std::string reply;
    bool acknowledged;
};

void PrintTo(const AckCase &c, std::ostream *os) {
    *os << c.name;
}

class Acknowledgement : public ::testing::TestWithParam<AckCase> {};

TEST_P(Acknowledgement, FollowsTheTextAndTerminatorRule) {
    const AckCase &c = GetParam();
    const ZAsciiFrame request = BuildWriteFrame(c.frameMode, 1, c.area, 12, 345);
    EXPECT_EQ(IsAcknowledgement(Bytes(c.reply), request, c.frameMode), c.acknowledged);
}

// The text looked for is the first five characters of the request followed by S: ":001WW" gives
// ":001WS", and ":00100012" gives ":0010S", its fifth character being the first parameter digit.
// Text and terminator are searched for separately, so a CR LF in front of the text is enough. The
// search ends at the first NUL, which hides whatever lies behind it.
INSTANTIATE_TEST_SUITE_P(Rules, Acknowledgement,
                         ::testing::Values(AckCase{"WparaColon", 0, 1, ":001WS\r\n", true},
                                           AckCase{"RparaUsesFirstParameterDigit", 0, 0, ":0010S\r\n", true},
                                           AckCase{"RparaDoesNotTakeWparaText", 0, 0, ":001WS\r\n", false},
                                           AckCase{"AnywhereInTheReply", 0, 1, "xx\r\nyy:001WSzz", true},
                                           AckCase{"ChecksumNotExamined", 0, 1, ":001WS\r\nZZ", true},
                                           AckCase{"TextWithoutTerminator", 0, 1, ":001WS", false},
                                           AckCase{"HalfTerminator", 0, 1, ":001WS\r", false},
                                           AckCase{"TerminatorOfOtherFraming", 0, 1, ":001WS\x03", false},
                                           AckCase{"Stx", 1, 1, STX + "001WS" + ETX, true},
                                           AckCase{"StxNeedsStxText", 1, 1, ":001WS\x03", false},
                                           AckCase{"OtherStation", 0, 1, ":002WS\r\n", false},
                                           AckCase{"SearchEndsAtFirstNul", 0, 1, std::string(":001WS\0\r\n", 9), false},
                                           AckCase{"NulBeforeText", 0, 1, std::string("\0:001WS\r\n", 9), false},
                                           AckCase{"NulAfterBoth", 0, 1, std::string(":001WS\r\n\0", 9), true},
                                           AckCase{"Empty", 0, 1, "", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Read reply ----

struct ReplyCase {
    const char *name;
    int32_t frameMode;
    int32_t area;
    std::string reply;
    bool found;
    const char *value; // value text when found
};

void PrintTo(const ReplyCase &c, std::ostream *os) {
    *os << c.name;
}

class ReadReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadReply, IsFoundOnlyInItsForm) {
    const ReplyCase &c = GetParam();
    // The rows with a wrong parameter, station or command carry the right checksum for their
    // bytes: 00013 in place of 00012 raises the sum from 0x308 to 0x309, hence 09. So it is the
    // head that gets them refused.
    const ZAsciiFrame request = BuildReadFrame(c.frameMode, 1, c.area, 12);
    const ByteString reply = Bytes(c.reply);
    // A refused reply must leave the output as it was, so this marker has to survive.
    std::string value = "untouched";
    ASSERT_EQ(FindReadReply(reply, request, c.frameMode, &value), c.found);
    EXPECT_EQ(value, c.found ? c.value : "untouched");
}

// The last reply in the bytes is the one judged. After its terminator there is either nothing or
// two correct checksum characters; a single one is refused. The value is an optional minus and
// digits, with an optional point that needs digits after it. NUL bytes before the reply or after
// the checksum do no harm, while the acknowledgement search stops at them.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadReply,
    ::testing::Values(
        ReplyCase{"WithChecksum", 0, 0, ":001RS00012,345\r\n08", true, "345"},
        ReplyCase{"WithoutChecksum", 0, 0, ":001RS00012,345\r\n", true, "345"},
        ReplyCase{"WparaEchoesFirstParameterDigit", 0, 1, ":0010S00012,-12.5\r\n3D", true, "-12.5"},
        ReplyCase{"Stx", 1, 0, STX + "001RS00012,345" + ETX + "F4", true, "345"},
        ReplyCase{"LowerCaseChecksum", 0, 0, ":001RS00012,-12.5\r\n3d", false, ""},
        ReplyCase{"WrongChecksum", 0, 0, ":001RS00012,345\r\n09", false, ""},
        ReplyCase{"OneCharacterAfterTerminator", 0, 0, ":001RS00012,345\r\n0", false, ""},
        ReplyCase{"BytesAfterChecksumIgnored", 0, 0, std::string(":001RS00012,345\r\n08\0junk", 24), true, "345"},
        ReplyCase{"WrongParameter", 0, 0, ":001RS00013,345\r\n09", false, ""},
        ReplyCase{"WrongStation", 0, 0, ":002RS00012,345\r\n09", false, ""},
        ReplyCase{"WriteAcknowledgementIsNoReadReply", 0, 0, ":001WS00012,345\r\n0D", false, ""},
        ReplyCase{"MissingTerminator", 0, 0, ":001RS00012,345", false, ""},
        ReplyCase{"TerminatorOfOtherFraming", 0, 0, ":001RS00012,345\x03", false, ""},
        ReplyCase{"HalfTerminator", 0, 0, ":001RS00012,345\r", false, ""},
        ReplyCase{"NoDigits", 0, 0, ":001RS00012,\r\n", false, ""},
        ReplyCase{"SignOnly", 0, 0, ":001RS00012,-\r\n", false, ""},
        ReplyCase{"PointWithoutFraction", 0, 0, ":001RS00012,3.\r\n", false, ""},
        ReplyCase{"PointWithoutInteger", 0, 0, ":001RS00012,.5\r\n", false, ""},
        ReplyCase{"PlusSign", 0, 0, ":001RS00012,+3\r\n", false, ""},
        ReplyCase{"Exponent", 0, 0, ":001RS00012,1e3\r\n", false, ""},
        ReplyCase{"SpaceBeforeValue", 0, 0, ":001RS00012, 3\r\n", false, ""},
        ReplyCase{"NulInsideValue", 0, 0,
                  std::string(":001RS00012,3\0"
                              "4\r\n",
                              17),
                  false, ""},
        ReplyCase{"NulBeforeReply", 0, 0, std::string("\0\0:001RS00012,345\r\n08", 21), true, "345"},
        ReplyCase{"StaleBytesBefore", 0, 0, "2,9\r\n1F:001RS00012,345\r\n08", true, "345"},
        ReplyCase{"FreshestOfTwoReplies", 0, 0, ":001RS00012,777\r\n11:001RS00012,345\r\n08", true, "345"},
        ReplyCase{"LastReplyDecidesEvenIfBad", 0, 0, ":001RS00012,345\r\n08:001RS00012,34", false, ""},
        // The fresh reply spoilt in its head: the intact one before it may be an
        // earlier answer, so neither counts.
        ReplyCase{"AnIntactReplyBeforeASpoiltOne", 0, 0, ":001RS00012,777\r\n11:001RX00012,345\r\n08", false, ""},
        ReplyCase{"TruncatedHead", 0, 0, ":001RS0001", false, ""}, ReplyCase{"Empty", 0, 0, "", false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReadReply, EveryCutOfAReplyIsJudgedWithinItsBytes) {
    const ZAsciiFrame request = BuildReadFrame(0, 1, 0, 12);
    const ByteString reply = Bytes(":001RS00012,345\r\n08");
    std::string value;
    // Whole without the checksum characters, not when cut inside the
    // terminator or the checksum (ASan sees any read past the bytes).
    for (size_t cut = 0; cut <= reply.size(); ++cut) {
        const ByteString prefix(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(cut));
        const bool found = FindReadReply(prefix, request, 0, &value);
        // The reply has 19 bytes. A cut at 17 ends right after the terminator and passes; 18
        // leaves one checksum character and 16 half a terminator, so both are refused.
        EXPECT_EQ(found, cut == reply.size() || cut == reply.size() - 2) << "cut at " << cut;
    }
}

// ---- Value texts ----

TagValue Filled() {
    // The pattern is non-zero in every byte, padding included, so a slot zeroed or overwritten by
    // mistake stands out.
    TagValue value;
    std::memset(&value, 0xA5, sizeof value);
    return value;
}

// All three slots are filled from the row, so the text shows which one the data type selected. The
// refused types have 1 in each slot, a number that would be valid in any of them.
struct WriteValueCase {
    const char *name;
    int16_t dataType;
    int32_t shortValue;
    uint16_t wordValue;
    float floatValue;
    bool accepted;
    const char *text; // the frame's data when accepted
};

void PrintTo(const WriteValueCase &c, std::ostream *os) {
    *os << c.name;
}

class WriteValueText : public ::testing::TestWithParam<WriteValueCase> {};

TEST_P(WriteValueText, FollowsTheDataType) {
    const WriteValueCase &c = GetParam();
    TagValue value = Filled();
    value.ShortValue = c.shortValue;
    value.WordValue = c.wordValue;
    value.FloatValue = c.floatValue;
    int32_t number = 0;
    ASSERT_EQ(WriteValueFor(c.dataType, value, &number), c.accepted);
    if (c.accepted) {
        const std::string frame = BuildWriteFrame(0, 1, 1, 12, number).text;
        // The data starts after 12 characters (colon, 3 for the station, 2 for the command, 5 for
        // the parameter, comma) and 4 follow it. For 345 the frame is 21 long, so 21 - 16 = 5
        // characters are taken: 00345.
        EXPECT_EQ(frame.substr(12, frame.size() - 16), c.text);
    }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// DT_SHORT sends the whole int32. DT_WORD goes out as a signed 16-bit number, so 65535 becomes -1.
// Floats are cut towards zero: -3.9 gives -3. The float limits are exact neighbours: 2147483520 is
// the last float below 2^31 and -2147483904 the first below -2^31. The range must be tested before
// the conversion, because converting a NaN or an out-of-range float to int32 is undefined.
INSTANTIATE_TEST_SUITE_P(
    Texts, WriteValueText,
    ::testing::Values(WriteValueCase{"Short", DT_SHORT, 345, 0, 0, true, "00345"},
                      WriteValueCase{"ShortNegative", DT_SHORT, -12, 0, 0, true, "-0012"},
                      WriteValueCase{"ShortWholeInt32", DT_SHORT, 123456, 0, 0, true, "123456"},
                      WriteValueCase{"ShortMinimum", DT_SHORT, INT32_MIN, 0, 0, true, "-2147483648"},
                      WriteValueCase{"WordSmall", DT_WORD, 0, 7, 0, true, "00007"},
                      WriteValueCase{"Word65535AsSigned", DT_WORD, 0, 65535, 0, true, "-0001"},
                      WriteValueCase{"Word32768AsSigned", DT_WORD, 0, 32768, 0, true, "-32768"},
                      WriteValueCase{"FloatTruncated", DT_FLOAT, 0, 0, 12.7f, true, "00012"},
                      WriteValueCase{"FloatNegativeTruncated", DT_FLOAT, 0, 0, -3.9f, true, "-0003"},
                      WriteValueCase{"FloatLargestBelow2p31", DT_FLOAT, 0, 0, 2147483520.0f, true, "2147483520"},
                      WriteValueCase{"FloatInt32Minimum", DT_FLOAT, 0, 0, -2147483648.0f, true, "-2147483648"},
                      WriteValueCase{"Float2p31Refused", DT_FLOAT, 0, 0, 2147483648.0f, false, ""},
                      WriteValueCase{"FloatBelowInt32Refused", DT_FLOAT, 0, 0, -2147483904.0f, false, ""},
                      WriteValueCase{"FloatNaNRefused", DT_FLOAT, 0, 0, kNaN, false, ""},
                      WriteValueCase{"FloatInfinityRefused", DT_FLOAT, 0, 0, kInf, false, ""},
                      WriteValueCase{"FloatMinusInfinityRefused", DT_FLOAT, 0, 0, -kInf, false, ""},
                      WriteValueCase{"BitRefused", DT_BIT, 1, 1, 1, false, ""},
                      WriteValueCase{"BcdRefused", DT_BCD, 1, 1, 1, false, ""},
                      WriteValueCase{"LongRefused", DT_LONG, 1, 1, 1, false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct ReadValueCase {
    const char *name;
    const char *text;
    int16_t dataType;
    bool stored;
    double expected;
};

void PrintTo(const ReadValueCase &c, std::ostream *os) {
    *os << c.name;
}

class ReadValueSlot : public ::testing::TestWithParam<ReadValueCase> {};

TEST_P(ReadValueSlot, FillsOnlyTheSlotOfTheType) {
    const ReadValueCase &c = GetParam();
    const TagValue before = Filled();
    TagValue value = before;
    ASSERT_EQ(StoreReadValue(c.text, c.dataType, value), c.stored);
    // Built from the same starting bytes with at most one slot changed, then compared as raw
    // bytes, so a write to a neighbouring slot or a partial store before a refusal is caught.
    TagValue expected = before;
    if (c.stored)
        PutInSlot(expected, c.dataType, c.expected);
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0);
}

// A read short is narrower than a written one: 32768 is refused here, while a write sends any
// int32. A word takes -32768 to 65535, and a negative one has 65536 added, so -32768 gives 32768.
// An integer type allows a fraction only if it is zero, as in 12.000. Numbers too large for their
// type are refused, not clamped.
INSTANTIATE_TEST_SUITE_P(
    Slots, ReadValueSlot,
    ::testing::Values(
        ReadValueCase{"Short", "345", DT_SHORT, true, 345},
        ReadValueCase{"ShortNegative", "-32768", DT_SHORT, true, -32768},
        ReadValueCase{"ShortHighest", "32767", DT_SHORT, true, 32767},
        ReadValueCase{"ShortAboveRange", "32768", DT_SHORT, false, 0},
        ReadValueCase{"ShortBelowRange", "-32769", DT_SHORT, false, 0},
        ReadValueCase{"ShortZeroFraction", "12.000", DT_SHORT, true, 12},
        ReadValueCase{"ShortRealFraction", "12.5", DT_SHORT, false, 0},
        ReadValueCase{"ShortLeadingZeros", "0000345", DT_SHORT, true, 345},
        ReadValueCase{"ShortHugeNumber", "99999999999999999999999", DT_SHORT, false, 0},
        ReadValueCase{"Word", "65535", DT_WORD, true, 65535}, ReadValueCase{"WordZero", "0", DT_WORD, true, 0},
        ReadValueCase{"WordMinusZero", "-0", DT_WORD, true, 0},
        ReadValueCase{"WordAboveRange", "65536", DT_WORD, false, 0},
        // The signed form a word write sends above 32767 reads back as the word.
        ReadValueCase{"WordNegative", "-1", DT_WORD, true, 65535},
        ReadValueCase{"WordMostNegative", "-32768", DT_WORD, true, 32768},
        ReadValueCase{"WordBelowRange", "-32769", DT_WORD, false, 0},
        ReadValueCase{"Float", "-12.5", DT_FLOAT, true, -12.5}, ReadValueCase{"FloatInteger", "7", DT_FLOAT, true, 7},
        ReadValueCase{"FloatTooLarge", "1000000000000000000000000000000000000000", DT_FLOAT, false, 0},
        ReadValueCase{"BcdNotAReadType", "12", DT_BCD, false, 0},
        ReadValueCase{"LongNotAReadType", "12", DT_LONG, false, 0}, ReadValueCase{"EmptyText", "", DT_SHORT, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The instrument's side ----

TEST(InstrumentSide, TakesRequestsApartAndAnswersInTheReplyForm) {
    // The parser is not told the framing; it has to work it out from the frame.
    for (int32_t mode : {0, 1}) {
        const ZAsciiFrame read = BuildReadFrame(mode, 17, 0, 12);
        ZAsciiRequest request;
        size_t consumed = 0;
        ASSERT_EQ(ParseZAsciiRequest(read.text.data(), read.text.size(), &request, &consumed), ZAsciiParse::Complete);
        EXPECT_EQ(consumed, read.text.size());
        EXPECT_EQ(request.frameMode, mode);
        EXPECT_EQ(request.station, 17);
        EXPECT_EQ(request.command, "RW");
        EXPECT_TRUE(request.read);
        EXPECT_EQ(request.parameter, 12);

        // The reply goes through the same check that the frames above are tested with, so both
        // ends must agree on form and checksum.
        const ByteString reply = Bytes(BuildReadReply(request, "-12.5"));
        std::string value;
        EXPECT_TRUE(FindReadReply(reply, read, mode, &value));
        EXPECT_EQ(value, "-12.5");

        // request is used again, so the parser must replace what the read left in it: the command
        // goes from RW to empty and read from true to false.
        const ZAsciiFrame write = BuildWriteFrame(mode, 17, 0, 65535, -1);
        ASSERT_EQ(ParseZAsciiRequest(write.text.data(), write.text.size(), &request, &consumed), ZAsciiParse::Complete);
        EXPECT_EQ(request.command, "");
        EXPECT_FALSE(request.read);
        EXPECT_EQ(request.parameter, 65535);
        EXPECT_EQ(request.value, -1);
        const ByteString ack = Bytes(BuildWriteAcknowledgement(request));
        EXPECT_TRUE(IsAcknowledgement(ack, write, mode));
    }
}

TEST(InstrumentSide, WaitsForWholeFramesAndRefusesBadOnes) {
    const std::string frame = BuildWriteFrame(0, 1, 1, 12, 345).text;
    ZAsciiRequest request;
    size_t consumed = 0;
    // Even the frame lacking just its last checksum character is Incomplete: the checksum is not
    // optional in a request as it is in a read reply.
    for (size_t cut = 0; cut < frame.size(); ++cut)
        EXPECT_EQ(ParseZAsciiRequest(frame.data(), cut, &request, &consumed), ZAsciiParse::Incomplete) << cut;
    std::string bad = frame;
    // The right checksum is 71, so this turns it into 70.
    bad.back() = '0';
    EXPECT_EQ(ParseZAsciiRequest(bad.data(), bad.size(), &request, &consumed), ZAsciiParse::Invalid);
    // A byte that cannot start a frame is refused at once; waiting for more would never make it
    // valid.
    EXPECT_EQ(ParseZAsciiRequest("x", 1, &request, &consumed), ZAsciiParse::Invalid);
    const std::string twice = frame + frame;
    // consumed ends with the first frame, so a caller can parse the second from there.
    ASSERT_EQ(ParseZAsciiRequest(twice.data(), twice.size(), &request, &consumed), ZAsciiParse::Complete);
    EXPECT_EQ(consumed, frame.size());
}

TEST(InstrumentSide, ScansWholeFramesPastNoiseAndLeavesACutOneForLater) {
    const std::string write = BuildWriteFrame(0, 1, 1, 12, 345).text;
    const std::string read = BuildReadFrame(1, 17, 0, 7).text;
    std::string bad = write;
    bad.back() = '0'; // a frame with a wrong checksum is noise too
    // Two noise bytes, a good frame of 21, a bad one of 21, an STX frame of 16 and 5 bytes of a
    // cut one: 65 in all, of which 60 are used up. The good frames have different framings, so one
    // scan must cope with both.
    const std::string bytes = "x\r" + write + bad + read + write.substr(0, 5);
    std::vector<std::string> frames;
    std::vector<int32_t> parameters;
    const size_t used =
        ScanZAsciiRequests(bytes.data(), bytes.size(), [&](const ZAsciiRequest &request, std::string_view frame) {
            frames.emplace_back(frame);
            parameters.push_back(request.parameter);
        });
    EXPECT_EQ(frames, (std::vector<std::string>{write, read}));
    EXPECT_EQ(parameters, (std::vector<int32_t>{12, 7}));
    EXPECT_EQ(used, bytes.size() - 5); // the cut frame at the end waits for its rest
    // With no bytes the callback must not run; FAIL records a failure if it does.
    EXPECT_EQ(ScanZAsciiRequests(bytes.data(), 0, [](const ZAsciiRequest &, std::string_view) { FAIL(); }), 0u);
}

} // namespace
