// The simulated devices as a master sees them: the answer to each Modbus
// function, the exception replies, the CRC, the faults on purpose, and the
// Z-ASCII instrument's read replies and acknowledgements.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modbus/ModbusFrame.h"
#include "tools/simulator/LineSimulator.h"
#include "tools/simulator/ModbusResponder.h"
#include "tools/simulator/SimulatorFaults.h"
#include "tools/simulator/SimulatorPattern.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulator::LineSimulator;
using simulator::ModbusResponder;

// Takes the frame by value, so the caller's bytes stay as they were. {1, 3, 0, 9, 0, 1} has the
// CRC 0x0854 and comes back with 54 08 at its end.
Bytes WithCrc(Bytes frame) {
    AppendCrc(frame);
    return frame;
}

Bytes ToBytes(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

std::string ToText(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The Z-ASCII checksum, counted here by hand: the low 8 bits of the sum of
// every character after the start character.
std::string WithChecksum(const std::string &frame) {
    unsigned sum = 0;
    // Starts at 1 to leave out ':' or STX. For ":001RW00012,1\r\n" the sum is 673 = 0x2A1, of
    // which A1 is appended, high digit first.
    for (size_t i = 1; i < frame.size(); ++i)
        sum += static_cast<unsigned char>(frame[i]);
    static const char kHex[] = "0123456789ABCDEF";
    return frame + kHex[(sum >> 4) & 0xF] + kHex[sum & 0xF];
}

TEST(SimulatorCrc, MatchesKnownFrames) {
    const struct {
        Bytes bytes;
        uint16_t crc;
    } cases[] = {
        {{0x01, 0x03, 0x00, 0x09, 0x00, 0x01}, 0x0854},
        {{0x01, 0x01, 0x00, 0x00, 0x00, 0x0A}, 0x0DBC},
        {{0x01, 0x05, 0x00, 0x04, 0xFF, 0x00}, 0xFBCD},
        {{0x01, 0x04, 0x00, 0x00, 0x00, 0x04}, 0xC9F1},
        {{0x01, 0x10, 0x00, 0x09, 0x00, 0x02, 0x04, 0x3F, 0x80, 0x00, 0x00}, 0x393E},
        {{}, 0xFFFF},
    };
    // The empty case folds in no byte, so the CRC's starting value 0xFFFF must come back.
    for (const auto &c : cases)
        EXPECT_EQ(Crc16(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.crc);
}

TEST(SimulatorCrc, ChecksTheLastTwoBytesLowByteFirst) {
    const Bytes good{0x01, 0x03, 0x00, 0x09, 0x00, 0x01, 0x54, 0x08};
    EXPECT_TRUE(simulator::HasValidCrc(good.data(), good.size()));
    const Bytes swapped{0x01, 0x03, 0x00, 0x09, 0x00, 0x01, 0x08, 0x54};
    EXPECT_FALSE(simulator::HasValidCrc(swapped.data(), swapped.size()));
    EXPECT_FALSE(simulator::HasValidCrc(good.data(), 3));
}

struct ModbusCase {
    const char *name;
    Bytes request; // without CRC
    Bytes reply;   // without CRC; empty: no reply
};

// Stations 1, 2 and the silent one are on the line and station 3 is not, so the table can tell a
// station that keeps quiet from one that is absent. Both must give an empty reply.
class ModbusAnswer : public ::testing::TestWithParam<ModbusCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(slave.AddStation(1));
        ASSERT_TRUE(slave.AddStation(2));
        ASSERT_TRUE(slave.AddStation(simulator::kSilentStation));
    }
    ModbusResponder slave;
};

TEST_P(ModbusAnswer, RepliesAsAStationMust) {
    const ModbusCase &c = GetParam();
    const Bytes request = WithCrc(c.request);
    const Bytes reply = slave.Answer(request.data(), request.size());
    // No reply means no bytes at all. It needs its own branch because WithCrc would turn an empty
    // expectation into a frame of two CRC bytes.
    if (c.reply.empty())
        EXPECT_TRUE(reply.empty());
    else
        EXPECT_EQ(reply, WithCrc(c.reply));
}

// Register values can be worked out by hand: holding register 9 of station 1 is 1000 + 9 = 1009 =
// 0x03F1, and register 65535 wraps round 16 bits to 999 = 0x03E7. Pairs travel high word first:
// 0x41AC0000 is the float 21.5, 0xFFFE7960 the long -100000. An exception reply is the function
// with 0x80 added, then a code: 01 for a function not offered, 03 for a bad count, length or
// value, 02 for a range past 65535. The limits are probed one step over: 126 registers, 2001
// coils.
const ModbusCase kModbusCases[] = {
    // Coils 0..9 hold the pattern "on when a % 3 == 0": 0, 3, 6, 9.
    {"ReadCoils", {1, 1, 0x00, 0x00, 0x00, 0x0A}, {1, 1, 2, 0x49, 0x02}},
    {"ReadDiscreteInputs", {1, 2, 0x00, 0x00, 0x00, 0x03}, {1, 2, 1, 0x02}},
    {"ReadHoldingRegisters", {1, 3, 0x00, 0x09, 0x00, 0x02}, {1, 3, 4, 0x03, 0xF1, 0x03, 0xF2}},
    {"ReadHoldingFloatPair", {2, 3, 0x00, 0x64, 0x00, 0x02}, {2, 3, 4, 0x41, 0xAC, 0x00, 0x00}},
    {"ReadInputLongPair", {1, 4, 0x00, 0x66, 0x00, 0x02}, {1, 4, 4, 0xFF, 0xFE, 0x79, 0x60}},
    {"ReadInputRegisterOfStation2", {2, 4, 0x00, 0x00, 0x00, 0x01}, {2, 4, 2, 0x00, 0xC8}},
    {"ReadLastRegister", {1, 3, 0xFF, 0xFF, 0x00, 0x01}, {1, 3, 2, 0x03, 0xE7}},
    {"WriteSingleCoilEchoes", {1, 5, 0x00, 0x04, 0xFF, 0x00}, {1, 5, 0x00, 0x04, 0xFF, 0x00}},
    {"WriteSingleRegisterEchoes", {1, 6, 0x00, 0x09, 0x12, 0x34}, {1, 6, 0x00, 0x09, 0x12, 0x34}},
    {"WriteMultipleRegisters",
     {1, 16, 0x00, 0x09, 0x00, 0x02, 0x04, 0x3F, 0x80, 0x00, 0x00},
     {1, 16, 0x00, 0x09, 0x00, 0x02}},
    {"UnknownFunction", {1, 7}, {1, 0x87, 0x01}},
    {"EncapsulatedTransportNotOffered", {1, 0x2B, 0x0E, 0x01, 0x00}, {1, 0xAB, 0x01}},
    {"ReadZeroRegisters", {1, 3, 0x00, 0x00, 0x00, 0x00}, {1, 0x83, 0x03}},
    {"Read126Registers", {1, 3, 0x00, 0x00, 0x00, 0x7E}, {1, 0x83, 0x03}},
    {"ReadInputsPastTheEnd", {1, 4, 0xFF, 0xFF, 0x00, 0x02}, {1, 0x84, 0x02}},
    {"Read2001Coils", {1, 1, 0x00, 0x00, 0x07, 0xD1}, {1, 0x81, 0x03}},
    {"ReadDiscreteInputsPastTheEnd", {1, 2, 0xFF, 0xFA, 0x00, 0x07}, {1, 0x82, 0x02}},
    {"ReadWithAnExtraByte", {1, 3, 0x00, 0x00, 0x00, 0x01, 0x00}, {1, 0x83, 0x03}},
    {"CoilValueNeitherOnNorOff", {1, 5, 0x00, 0x04, 0x12, 0x34}, {1, 0x85, 0x03}},
    {"WriteMultipleByteCountWrong", {1, 16, 0x00, 0x09, 0x00, 0x02, 0x03, 0x3F, 0x80, 0x00}, {1, 0x90, 0x03}},
    {"WriteMultiplePastTheEnd", {1, 16, 0xFF, 0xFF, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02}, {1, 0x90, 0x02}},
    {"StationNotOnTheLine", {3, 3, 0x00, 0x00, 0x00, 0x01}, {}},
    {"SilentStation", {simulator::kSilentStation, 3, 0x00, 0x00, 0x00, 0x01}, {}},
    {"BroadcastGetsNoReply", {0, 6, 0x00, 0x00, 0x00, 0x01}, {}},
};

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Functions, ModbusAnswer, ::testing::ValuesIn(kModbusCases),
                         [](const ::testing::TestParamInfo<ModbusCase> &info) { return info.param.name; });

// For tests that send several requests to the same stations. GoogleTest builds a new fixture for
// each test, so each one starts from the initial pattern, whatever another has written.
class ModbusStationState : public ::testing::Test {
protected:
    void SetUp() override {
        slave.AddStation(1);
        slave.AddStation(2);
    }
    // Adds the CRC to the request but leaves the reply's CRC on, so expected replies are built
    // with WithCrc too.
    Bytes Ask(const Bytes &request) {
        const Bytes frame = WithCrc(request);
        return slave.Answer(frame.data(), frame.size());
    }
    ModbusResponder slave;
};

TEST_F(ModbusStationState, WritesAreReadBack) {
    Ask({1, 6, 0x00, 0x00, 0xAB, 0xCD});
    Ask({1, 16, 0x00, 0x10, 0x00, 0x02, 0x04, 0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(Ask({1, 3, 0x00, 0x00, 0x00, 0x01}), WithCrc({1, 3, 2, 0xAB, 0xCD}));
    EXPECT_EQ(Ask({1, 3, 0x00, 0x10, 0x00, 0x02}), WithCrc({1, 3, 4, 0x01, 0x02, 0x03, 0x04}));

    Ask({1, 5, 0x00, 0x00, 0x00, 0x00}); // coil 0 starts on
    Ask({1, 5, 0x00, 0x01, 0xFF, 0x00}); // coil 1 starts off
    // Coil 0 is now off, coil 1 on, and coil 2 is off from the start, which leaves bit 1 alone:
    // 0x02.
    EXPECT_EQ(Ask({1, 1, 0x00, 0x00, 0x00, 0x03}), WithCrc({1, 1, 1, 0x02}));
    // The other station keeps its own values.
    EXPECT_EQ(Ask({2, 3, 0x00, 0x00, 0x00, 0x01}), WithCrc({2, 3, 2, 0x07, 0xD0}));
}

// Two registers need four data bytes but the request announces and carries three. Register 0 must
// still read 1000 = 0x03E8; a write applied before the check would leave 0x1122 there.
TEST_F(ModbusStationState, RefusedWriteChangesNothing) {
    Ask({1, 16, 0x00, 0x00, 0x00, 0x02, 0x03, 0x11, 0x22, 0x33});
    EXPECT_EQ(Ask({1, 3, 0x00, 0x00, 0x00, 0x01}), WithCrc({1, 3, 2, 0x03, 0xE8}));
}

// Station number 0 addresses all stations at once. None may reply, as their answers would collide
// on a real line, so the effect shows only when each station is read afterwards.
TEST_F(ModbusStationState, BroadcastWriteReachesEveryStation) {
    EXPECT_TRUE(Ask({0, 6, 0x00, 0x05, 0x00, 0x2A}).empty());
    EXPECT_EQ(Ask({1, 3, 0x00, 0x05, 0x00, 0x01}), WithCrc({1, 3, 2, 0x00, 0x2A}));
    EXPECT_EQ(Ask({2, 3, 0x00, 0x05, 0x00, 0x01}), WithCrc({2, 3, 2, 0x00, 0x2A}));
}

TEST_F(ModbusStationState, LongestReadsAreAnswered) {
    const Bytes registers = Ask({1, 3, 0x00, 0x00, 0x00, 125});
    // Station, function and byte count, then the data, then the CRC. 125 registers of two bytes
    // and 2000 coils at eight to a byte both come to 250, which still fits the one-byte count.
    ASSERT_EQ(registers.size(), 3u + 250u + 2u);
    EXPECT_EQ(registers[2], 250);
    EXPECT_TRUE(simulator::HasValidCrc(registers.data(), registers.size()));
    const Bytes coils = Ask({1, 1, 0x00, 0x00, 0x07, 0xD0});
    ASSERT_EQ(coils.size(), 3u + 250u + 2u);
}

TEST_F(ModbusStationState, DamagedRequestIsIgnored) {
    Bytes frame = WithCrc({1, 6, 0x00, 0x00, 0x00, 0x07});
    // Turns the value 7 into 6 while the CRC still belongs to 7. A damaged frame draws no
    // exception reply, just silence, and register 0 keeps its 1000.
    frame[5] ^= 0x01;
    EXPECT_TRUE(slave.Answer(frame.data(), frame.size()).empty());
    EXPECT_EQ(Ask({1, 3, 0x00, 0x00, 0x00, 0x01}), WithCrc({1, 3, 2, 0x03, 0xE8}));
}

TEST_F(ModbusStationState, FaultAddressesSpoilTheReply) {
    const uint16_t bad = simulator::kBadCrcAddress;
    const Bytes spoilt = Ask({1, 3, static_cast<uint8_t>(bad >> 8), static_cast<uint8_t>(bad & 0xFF), 0x00, 0x01});
    // The length is that of a proper one-register reply, 3 + 2 + 2, so the CRC is the only thing
    // the fault may spoil here.
    ASSERT_EQ(spoilt.size(), 7u);
    EXPECT_FALSE(simulator::HasValidCrc(spoilt.data(), spoilt.size()));
    // A read that ends just before the address is sound.
    const uint16_t before = bad - 2;
    const Bytes sound = Ask({1, 3, static_cast<uint8_t>(before >> 8), static_cast<uint8_t>(before & 0xFF), 0x00, 0x02});
    EXPECT_TRUE(simulator::HasValidCrc(sound.data(), sound.size()));

    const uint16_t cut = simulator::kCutReplyAddress;
    const Bytes half = Ask({1, 4, static_cast<uint8_t>(cut >> 8), static_cast<uint8_t>(cut & 0xFF), 0x00, 0x02});
    // Two registers make a reply of 3 + 4 + 2 = 9 bytes; half of that, rounded down, is 4.
    EXPECT_EQ(half.size(), 9u / 2);

    const auto read = [&](uint16_t address) {
        return Ask({1, 3, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF), 0x00, 0x01});
    };
    // The value comes from station 1's pattern whatever station number is put in front. With 2
    // there, the expected reply has a valid CRC and the right data, and is wrong in its sender
    // alone.
    const auto proper = [](uint8_t station, uint16_t address) {
        const uint16_t value = simulator::InitialHoldingRegister(1, address);
        return WithCrc({station, 3, 2, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
    };
    EXPECT_EQ(read(simulator::kWrongStationAddress), proper(2, simulator::kWrongStationAddress));
    Bytes noisy = proper(1, simulator::kNoiseBeforeAddress);
    // Inserted after the CRC was added, so the frame inside stays valid and the noise lies outside
    // it.
    noisy.insert(noisy.begin(), {0xFF, 0xFE});
    EXPECT_EQ(read(simulator::kNoiseBeforeAddress), noisy);
    noisy = proper(1, simulator::kNoiseAfterAddress);
    noisy.insert(noisy.end(), {0xFF, 0xFE});
    EXPECT_EQ(read(simulator::kNoiseAfterAddress), noisy);
}

TEST(SimulatorPattern, HoldsTheDocumentedValues) {
    EXPECT_TRUE(simulator::InitialCoil(0));
    EXPECT_FALSE(simulator::InitialCoil(1));
    EXPECT_TRUE(simulator::InitialDiscreteInput(1));
    EXPECT_EQ(simulator::InitialHoldingRegister(1, 9), 1009);
    EXPECT_EQ(simulator::InitialInputRegister(1, 9), 118);
    // Some addresses hold fixed values in place of the running pattern: by the pattern this one
    // would be 3104. The next, 0xFFD6, is -42 as a signed 16-bit number.
    EXPECT_EQ(simulator::InitialHoldingRegister(3, 104), 0x1234);
    EXPECT_EQ(simulator::InitialHoldingRegister(1, 105), 0xFFD6);
    // The parameter texts rise by 2.5 for each number and carry one decimal: 12 gives "30.0", 3
    // gives "7.5".
    EXPECT_EQ(simulator::InitialParameterText(12), "30.0");
    EXPECT_EQ(simulator::InitialParameterText(3), "7.5");
    EXPECT_EQ(simulator::InitialParameterText(0), "0.0");
}

class ZAsciiInstrument : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(line.ZAscii().AddStation(1)); }
    // Goes through LineSimulator, not straight to the instrument, so recognising the frame as
    // Z-ASCII is tested as well.
    std::string Ask(const std::string &request) { return ToText(line.Answer(ToBytes(request))); }
    LineSimulator line;
};

TEST_F(ZAsciiInstrument, AnswersReadsInBothFramings) {
    // The master's read of RPARA12 at station 1, with ':' and with STX framing.
    EXPECT_EQ(Ask(":001RW00012,1\r\nA1"), WithChecksum(":001RS00012,30.0\r\n"));
    // The literal is cut after each escape because a hex escape takes every hex digit that
    // follows: "\x02001" would be one character. This framing ends with ETX instead of CR LF, so
    // the sum is 0x28D and the checksum 8D.
    EXPECT_EQ(Ask("\x02"
                  "001RW00012,1\x03"
                  "8D"),
              WithChecksum("\x02"
                           "001RS00012,30.0\x03"));
    // A read without command characters (WPARA) echoes the first parameter digit.
    EXPECT_EQ(Ask(WithChecksum(":00100003,1\r\n")), WithChecksum(":0010S00003,7.5\r\n"));
}

// An acknowledgement names neither parameter nor value, so each write is proved by a read. The
// value comes back as a number without padding: "00345" as "345", "-0002" as "-2".
TEST_F(ZAsciiInstrument, AcknowledgesWritesAndKeepsTheValue) {
    EXPECT_EQ(Ask(":001WW00012,00345\r\n71"), WithChecksum(":001WS\r\n"));
    EXPECT_EQ(Ask(":001RW00012,1\r\nA1"), WithChecksum(":001RS00012,345\r\n"));
    EXPECT_EQ(Ask(WithChecksum(":00100012,-0002\r\n")), WithChecksum(":0010S\r\n"));
    EXPECT_EQ(Ask(":001RW00012,1\r\nA1"), WithChecksum(":001RS00012,-2\r\n"));
}

TEST_F(ZAsciiInstrument, StaysSilentForOthersAndBadFrames) {
    EXPECT_EQ(Ask(WithChecksum(":002RW00012,1\r\n")), "");
    EXPECT_EQ(Ask(":001RW00012,1\r\nA2"), ""); // checksum wrong
    // Of the two frames one counts as a request, though neither got an answer.
    EXPECT_EQ(line.Counters().zasciiRequests, 1u);
}

TEST_F(ZAsciiInstrument, FaultParametersAnswerWrongly) {
    const std::string silent = WithChecksum(":001RW09001,1\r\n");
    EXPECT_EQ(Ask(silent), "");
    const std::string badChecksum = Ask(WithChecksum(":001RW09003,1\r\n"));
    ASSERT_GE(badChecksum.size(), 2u);
    // The last two characters are the checksum. Working it out again over the rest must give a
    // different text, which shows that the reply is otherwise a frame of its own.
    EXPECT_NE(badChecksum, WithChecksum(badChecksum.substr(0, badChecksum.size() - 2)));
    EXPECT_EQ(badChecksum.substr(0, 6), ":001RS");
    // The expected text has neither line end nor checksum: the reply breaks off after the value,
    // 9005 * 2.5 = 22512.5.
    EXPECT_EQ(Ask(WithChecksum(":001RW09005,1\r\n")), ":001RS09005,22512.5");
}

// Both protocols get a station 2 on one line, so neither the first byte nor the station number can
// settle whose frame it is.
TEST(LineSimulatorTest, TellsTheProtocolsApart) {
    LineSimulator line;
    line.Modbus().AddStation(2);
    line.ZAscii().AddStation(2);
    // A Modbus request to station 2 begins with the byte of STX.
    const Bytes modbus = WithCrc({2, 3, 0x00, 0x00, 0x00, 0x01});
    EXPECT_EQ(line.Answer(modbus), WithCrc({2, 3, 2, 0x07, 0xD0}));
    // Z-ASCII with STX framing to the same station number.
    const std::string text = WithChecksum("\x02"
                                          "002RW00012,1\x03");
    EXPECT_EQ(ToText(line.Answer(ToBytes(text))), WithChecksum("\x02"
                                                               "002RS00012,30.0\x03"));
    // The late end of something else before a request does not hide it.
    EXPECT_EQ(ToText(line.Answer(ToBytes("\x7F\x13" + WithChecksum(":002RW00004,1\r\n")))),
              WithChecksum(":002RS00004,10.0\r\n"));
    EXPECT_TRUE(line.Answer(ToBytes("noise")).empty());
    EXPECT_EQ(line.Counters().modbusRequests, 1u);
    EXPECT_EQ(line.Counters().zasciiRequests, 2u);
    // Only "noise" counts as ignored; the two stray bytes ahead of the last Z-ASCII request do
    // not.
    EXPECT_EQ(line.Counters().ignored, 1u);
}

} // namespace
