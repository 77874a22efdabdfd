// The Z-ASCII driver over a scripted exchange: its areas, the scenario table,
// "MODE", and exchanges that misbehave at a chosen step.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <string>

#include "tests/zascii/ZAsciiScenarios.h"
#include "zascii/CZASCIIDriver.h"

namespace {

// Stands in for the serial exchange: each request goes to the scripted
// instrument, whose answer comes back as the exchange would hand it over.
class ScriptedExchangeDriver : public CZASCIIDriver {
public:
    // Throw acts before the instrument is asked, so the instrument never sees that frame. The
    // other kinds act after it has answered and recorded the request.
    enum class Misbehaviour {
        None,
        Throw,              // the exchange runs out of memory
        FailKeepingReply,   // a read fails after the reply arrived: result 0, code 5, bytes kept
        LengthPastReply,    // reports more bytes than the string holds
        LengthZeroWithBytes // reports 0 bytes, leaving the answer in the string
    };

    ScriptedInstrument instrument;
    // Counts every call, the throwing one included, so it can run ahead of the instrument's own
    // list of requests.
    int32_t exchanges = 0;
    int32_t misbehaveAt = -1; // 0-based exchange that misbehaves; -1: every one
    Misbehaviour misbehaviour = Misbehaviour::None;

    int32_t GetOwnerOffset() override { return 0; }

    // data and length carry the request in and the answer out. The result is 1 with ERR_OK or 0
    // with an error code, and data holds the answer in both cases unless the call throws.
    int32_t ExchangePolled(ByteString &data, int32_t *length, const uint32_t *replyTimeoutMs,
                           const uint32_t *writeTimeoutMs) override {
        EXPECT_EQ(replyTimeoutMs, nullptr);
        EXPECT_EQ(writeTimeoutMs, nullptr);
        EXPECT_EQ(static_cast<size_t>(*length), data.size());
        // Compared before the count goes up, so the first call is number 0. With misbehaveAt at 1
        // the first call behaves and the second does not.
        const bool misbehave = misbehaveAt < 0 || misbehaveAt == exchanges;
        ++exchanges;
        const Misbehaviour now = misbehave ? misbehaviour : Misbehaviour::None;
        // Leaving before Answer keeps the scripted reply and faults for the next call, and data
        // still holds the request.
        if (now == Misbehaviour::Throw)
            throw std::bad_alloc();

        const std::string answer = instrument.Answer(std::string(data.begin(), data.end()));
        data.assign(answer.begin(), answer.end());
        *length = static_cast<int32_t>(data.size());
        switch (now) {
        // The answer and its true length are already in place, so only the result and the code
        // tell the driver that the exchange failed.
        case Misbehaviour::FailKeepingReply:
            error.Set(ERR_READ);
            return 0;
        case Misbehaviour::LengthPastReply:
            *length += 1000;
            break;
        // Goes on to the success path below: the driver gets result 1, ERR_OK and a string with
        // bytes in it, and the length of 0 is the only sign that nothing came.
        case Misbehaviour::LengthZeroWithBytes:
            *length = 0;
            break;
        default:
            break;
        }
        if (data.empty()) {
            error.Set(ERR_WRITE); // nothing came within the polls
            return 0;
        }
        error.Set(ERR_OK);
        return 1;
    }
};

// ---- Areas and addresses ----

TEST(ZAsciiDriverAreas, AreTheThreeInRegistrationOrder) {
    ScriptedExchangeDriver driver;
    AreaInfo *list = nullptr;
    int16_t count = 0;
    EXPECT_NE(driver.GetAreas(&list, &count), 0);
    ASSERT_EQ(count, 3);
    ASSERT_NE(list, nullptr);
    // The order matters because a tag's Area is the position in this list: the text cases below
    // expect 0 for RPARA, 1 for WPARA and 2 for MODE.
    const struct {
        const char *name;
        int32_t mask;
        int32_t access;
    } expected[] = {{"RPARA", 140, 3}, {"WPARA", 140, 3}, {"MODE", 4, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(list[i].Name, expected[i].name);
        EXPECT_EQ(list[i].TypeMask, expected[i].mask);
        EXPECT_EQ(list[i].TypeMask2, expected[i].mask);
        EXPECT_EQ(list[i].Access, expected[i].access);
        EXPECT_EQ(list[i].LowLimit, 0);
        EXPECT_EQ(list[i].HighLimit, 255);
    }
}

// One address text parsed for one data type. The area and offset count only when the text is
// accepted; refused rows fill them with 0.
struct TagTextCase {
    const char *text;
    int16_t dataType;
    bool accepted;
    int16_t area;
    int32_t offset;
};

// GoogleTest finds this by the argument's type and prints the parameter with it; a struct without
// one is shown as raw bytes.
void PrintTo(const TagTextCase &c, std::ostream *os) {
    *os << c.text << " as type " << c.dataType;
}

class ZAsciiTagText : public ::testing::TestWithParam<TagTextCase> {};

TEST_P(ZAsciiTagText, ParsesByTheAreaFormats) {
    const TagTextCase &c = GetParam();
    ScriptedExchangeDriver driver;
    // Area and offset start at -1, which no row expects, so a parse that succeeds without filling
    // them in is noticed. The data type is an input to the parse.
    TagAddress tag = Tag(-1, -1, c.dataType);
    ASSERT_EQ(driver.ParseTagAddress(c.text, &tag), c.accepted ? 1 : 0);
    EXPECT_EQ(driver.Error().GetCode(0), c.accepted ? ERR_OK : ERR_REGISTER);
    if (c.accepted) {
        EXPECT_EQ(tag.Area, c.area);
        if (c.area != ZASCII_AREA_MODE) {
            EXPECT_EQ(tag.Offset, c.offset);
        }
    }
}

// "rpara12" is taken but "mode" is not, and "MODE" allows no digits after it. Offsets run to
// 65535, past the HighLimit of 255 in the area list, and 65536 is refused. The data type decides
// too: "MODE" passes as DT_SHORT and fails as DT_WORD.
INSTANTIATE_TEST_SUITE_P(
    Texts, ZAsciiTagText,
    ::testing::Values(TagTextCase{"RPARA12", DT_SHORT, true, 0, 12}, TagTextCase{"RPARA12", DT_WORD, true, 0, 12},
                      TagTextCase{"rpara12", DT_FLOAT, true, 0, 12}, TagTextCase{"WPARA7", DT_SHORT, true, 1, 7},
                      TagTextCase{"WPARA65535", DT_WORD, true, 1, 65535},
                      TagTextCase{"WPARA65536", DT_WORD, false, 0, 0}, TagTextCase{"RPARA12", DT_BCD, false, 0, 0},
                      TagTextCase{"MODE", DT_SHORT, true, 2, 0}, TagTextCase{"MODE", DT_WORD, false, 0, 0},
                      TagTextCase{"mode", DT_SHORT, false, 0, 0}, TagTextCase{"MODE1", DT_SHORT, false, 0, 0}));

TEST(ZAsciiDriverAreas, StationsRunFrom1To255) {
    ScriptedExchangeDriver driver;
    int32_t station = -1;
    EXPECT_EQ(driver.ParseDeviceAddress("1", &station), 1);
    EXPECT_EQ(station, 1);
    EXPECT_EQ(driver.ParseDeviceAddress("255", &station), 1);
    EXPECT_EQ(station, 255);
    for (const char *bad : {"0", "256", "", "1a"}) {
        EXPECT_EQ(driver.ParseDeviceAddress(bad, &station), 0) << bad;
        EXPECT_EQ(driver.Error().GetCode(1), ERR_DEVICE_ADDRESS);
    }
    // A refused text must leave the caller's station as it was, here the 255 of the last accepted
    // one.
    EXPECT_EQ(station, 255);
}

// ---- The scenario table ----

class ZAsciiScriptedScenario : public ::testing::TestWithParam<ZAsciiScenario> {};

// Each row gets a new driver with misbehaviour left at None, so no framing mode or error from one
// row can reach the next.
TEST_P(ZAsciiScriptedScenario, EndsAsExpected) {
    ScriptedExchangeDriver driver;
    RunScenario(driver, driver.instrument, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ZAsciiScriptedScenario, ::testing::ValuesIn(ZAsciiScenarios()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- "MODE" ----

TEST(ZAsciiMode, SwitchesTheFramingBothWaysForEveryLaterFrame) {
    ScriptedExchangeDriver driver;
    int32_t station = 1;
    TagAddress read = Tag(ZASCII_AREA_RPARA, 12, DT_SHORT);
    TagAddress write = Tag(ZASCII_AREA_WPARA, 12, DT_SHORT);
    TagAddress mode = Tag(ZASCII_AREA_MODE, 0, DT_SHORT);
    TagValue value = ZeroValue();
    value.ShortValue = 345;
    TagValue modeValue = ZeroValue();
    const std::string stx(1, '\x02');
    const std::string etx(1, '\x03');

    EXPECT_EQ(driver.FrameMode(), 0);
    // The results of the reads are not looked at, since this test is about the frames sent. value
    // must still hold 345 when the write comes, as its frame carries 00345.
    driver.ReadTag(&station, &read, &value);
    modeValue.ShortValue = 1;
    ASSERT_EQ(driver.WriteTag(&station, &mode, &modeValue), 1);
    EXPECT_EQ(driver.instrument.Requests().size(), 1u); // "MODE" sends nothing
    driver.ReadTag(&station, &read, &value);
    driver.WriteTag(&station, &write, &value);
    modeValue.ShortValue = 0;
    ASSERT_EQ(driver.WriteTag(&station, &mode, &modeValue), 1);
    driver.ReadTag(&station, &read, &value);
    // The whole int32 counts: 65536 is not 0 even though its low 16 bits are.
    modeValue.ShortValue = 65536;
    ASSERT_EQ(driver.WriteTag(&station, &mode, &modeValue), 1);
    // The number is kept as written, not reduced to 0 or 1.
    EXPECT_EQ(driver.FrameMode(), 65536);
    driver.ReadTag(&station, &read, &value);

    // Eight calls give five frames, as the three "MODE" writes send none. The start character is
    // outside the checksum, so the two read frames differ there only by the terminator: CR and LF
    // add 0x17, ETX adds 0x03, and 0xA1 less 0x14 is 0x8D.
    const std::vector<std::string> expected = {":001RW00012,1\r\nA1", stx + "001RW00012,1" + etx + "8D",
                                               stx + "001WW00012,00345" + etx + "5D", ":001RW00012,1\r\nA1",
                                               stx + "001RW00012,1" + etx + "8D"};
    EXPECT_EQ(driver.instrument.Requests(), expected);
}

TEST(ZAsciiMode, BelongsToEachDriverObject) {
    ScriptedExchangeDriver first;
    ScriptedExchangeDriver second;
    int32_t station = 1;
    TagAddress mode = Tag(ZASCII_AREA_MODE, 0, DT_SHORT);
    TagValue modeValue = ZeroValue();
    modeValue.ShortValue = 1;
    ASSERT_EQ(first.WriteTag(&station, &mode, &modeValue), 1);
    EXPECT_EQ(first.FrameMode(), 1);
    EXPECT_EQ(second.FrameMode(), 0);
}

// ---- Exchanges that misbehave ----

TEST(ZAsciiMisbehavingExchange, OutOfMemoryBecomesAFailureAndTheDriverStaysUsable) {
    ScriptedExchangeDriver driver;
    driver.misbehaviour = ScriptedExchangeDriver::Misbehaviour::Throw;
    driver.misbehaveAt = 0;
    int32_t station = 1;
    TagAddress read = Tag(ZASCII_AREA_RPARA, 12, DT_SHORT);
    TagValue value = ZeroValue();
    driver.instrument.Script("345", {});
    // The exception must not leave ReadTag: the caller sees result 0 and ERR_READ. The scripted
    // 345 was not used up by the throw, so the next read gets it.
    EXPECT_EQ(driver.ReadTag(&station, &read, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_READ);
    EXPECT_EQ(driver.ReadTag(&station, &read, &value), 1);
    EXPECT_EQ(value.ShortValue, 345);

    // A write that runs out of memory on its second attempt stops there.
    driver.instrument.Script("", {ZAsciiFault::Silent});
    // The numbering restarts so that 1 means this write's second attempt: attempt 0 meets the
    // scripted silence and is retried, attempt 1 throws.
    driver.exchanges = 0;
    driver.misbehaveAt = 1;
    TagAddress write = Tag(ZASCII_AREA_WPARA, 12, DT_SHORT);
    EXPECT_EQ(driver.WriteTag(&station, &write, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_WRITE);
    // Only the silent attempt reached the instrument. The read before it was sent too, so the
    // count of 1 relies on Script starting a new list.
    EXPECT_EQ(driver.instrument.Requests().size(), 1u);
}

// One read or write over an exchange that misbehaves in one way: what the
// driver makes of the answer it was handed.
struct MisbehaviourCase {
    const char *name;
    ScriptedExchangeDriver::Misbehaviour misbehaviour;
    bool write;
    int16_t dataType;  // DT_SHORT or DT_WORD
    const char *reply; // the instrument's value text
    int32_t value;     // a write sends it; a read must leave it in the value
    int32_t result;
    int32_t code;
    size_t requests; // frames the instrument saw, retries included
};

void PrintTo(const MisbehaviourCase &c, std::ostream *os) {
    *os << c.name;
}

class ZAsciiExchangeMisbehaviour : public ::testing::TestWithParam<MisbehaviourCase> {};

TEST_P(ZAsciiExchangeMisbehaviour, EndsAsTheAnswerShows) {
    const MisbehaviourCase &c = GetParam();
    ScriptedExchangeDriver driver;
    // misbehaveAt stays at -1, so the retries of a write misbehave as well as its first attempt.
    driver.misbehaviour = c.misbehaviour;
    int32_t station = 1;
    TagAddress tag = Tag(c.write ? ZASCII_AREA_WPARA : ZASCII_AREA_RPARA, 12, c.dataType);
    TagValue value = ZeroValue();
    // A read starts from a zeroed value, so the 0 expected of a failed read means that nothing of
    // the 345 in the reply was stored.
    if (c.write) {
        PutInSlot(value, c.dataType, c.value);
    }
    driver.instrument.Script(c.reply, {});
    const int32_t result = c.write ? driver.WriteTag(&station, &tag, &value) : driver.ReadTag(&station, &tag, &value);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(driver.Error().GetCode(0), c.code);
    EXPECT_EQ(driver.instrument.Requests().size(), c.requests);
    if (!c.write) {
        EXPECT_EQ(c.dataType == DT_WORD ? value.WordValue : value.ShortValue, c.value);
    }
}

using M = ScriptedExchangeDriver::Misbehaviour;

// The request counts show the retry rule: a write that gets no answer is sent three times before
// it ends with ERR_WRITE, while a failed read is sent once. A write that finds its acknowledgement
// stops at the first frame, even when the exchange returned 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZAsciiExchangeMisbehaviour,
    ::testing::Values(
        // A failed read exchange fails the read even with a good reply in the string.
        MisbehaviourCase{"FailedReadWithAGoodReply", M::FailKeepingReply, false, DT_SHORT, "345", 0, 0, ERR_READ, 1},
        // A write takes the acknowledgement whatever the exchange reported.
        MisbehaviourCase{"FailedWriteWithTheAcknowledgement", M::FailKeepingReply, true, DT_SHORT, "", 0, 1, ERR_OK, 1},
        // A length past the reply is bounded by the reply.
        MisbehaviourCase{"ReadLengthPastTheReply", M::LengthPastReply, false, DT_WORD, "4321", 4321, 1, ERR_OK, 1},
        MisbehaviourCase{"WriteLengthPastTheReply", M::LengthPastReply, true, DT_WORD, "4321", 4321, 1, ERR_OK, 1},
        // A zero length is no answer whatever the string holds.
        MisbehaviourCase{"WriteZeroLengthWithBytes", M::LengthZeroWithBytes, true, DT_SHORT, "345", 0, 0, ERR_WRITE, 3},
        MisbehaviourCase{"ReadZeroLengthWithBytes", M::LengthZeroWithBytes, false, DT_SHORT, "345", 0, 0, ERR_READ, 1}),
    [](const ::testing::TestParamInfo<MisbehaviourCase> &info) { return std::string(info.param.name); });

// All three pointers are checked before the exchange, for reads and writes alike, so the exchange
// count stays at 0. ERR_WRITE following ERR_READ shows that a refused call sets its own code.
TEST(ZAsciiHostPointers, NullRecordsFailWithoutSending) {
    ScriptedExchangeDriver driver;
    int32_t station = 1;
    TagAddress tag = Tag(ZASCII_AREA_RPARA, 12, DT_SHORT);
    TagValue value = ZeroValue();
    EXPECT_EQ(driver.ReadTag(nullptr, &tag, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_READ);
    EXPECT_EQ(driver.ReadTag(&station, nullptr, &value), 0);
    EXPECT_EQ(driver.ReadTag(&station, &tag, nullptr), 0);
    EXPECT_EQ(driver.WriteTag(nullptr, &tag, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_WRITE);
    EXPECT_EQ(driver.WriteTag(&station, nullptr, &value), 0);
    EXPECT_EQ(driver.WriteTag(&station, &tag, nullptr), 0);
    EXPECT_EQ(driver.exchanges, 0);
}

TEST(ZAsciiHostNumbers, ExtremeOffsetsAreSentInFull) {
    ScriptedExchangeDriver driver;
    int32_t station = 255;
    // The offset is put straight into the tag, so the limit of 65535 on address texts does not
    // apply to it.
    TagAddress write = Tag(ZASCII_AREA_WPARA, std::numeric_limits<int32_t>::min(), DT_SHORT);
    TagValue value = ZeroValue();
    value.ShortValue = std::numeric_limits<int32_t>::max();
    driver.instrument.Script("", {});
    EXPECT_EQ(driver.WriteTag(&station, &write, &value), 1);
    ASSERT_EQ(driver.instrument.Requests().size(), 1u);
    const std::string frame = driver.instrument.Requests().front();
    // The last 4 characters are CR, LF and the two checksum digits.
    EXPECT_EQ(frame.substr(0, frame.size() - 4), ":255WW-2147483648,2147483647");
}

} // namespace
