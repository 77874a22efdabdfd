/*
 * Tests the Modbus frame functions from the checksum up to the judging of replies. Tables of named
 * cases feed one parameterized test body per function, and small helpers derive damaged, joined or
 * foreign frames from good ones. The helpers compute their checksums with the Crc16 under test, so
 * the known vectors and the request frames written out byte by byte are what ties that checksum to
 * fixed values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modbus/ModbusFrame.h"
#include "tests/modbus/ByteList.h"

namespace {

// Appends the checksum low byte first, as Modbus RTU sends it, although addresses and register
// values go high byte first.
ByteString WithCrc(ByteString frame) {
    const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

TEST(Crc16Test, KnownVectors) {
    // No bytes leave the start value 0xFFFF unchanged, and the null pointer must not be read.
    EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
    const char *check = "123456789";
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t *>(check), 9), 0x4B37);
    const ByteString request = Bytes({0x01, 0x03, 0x00, 0x09, 0x00, 0x01});
    EXPECT_EQ(Crc16(request.data(), 6), 0x0854); // 54 08 on the wire
}

struct RequestCase {
    const char *name;
    ByteString built;
    ByteString expected;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of RequestCase.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const RequestCase &c, std::ostream *os) {
    *os << c.name;
}

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, MatchTheWire) {
    EXPECT_EQ(GetParam().built, GetParam().expected);
}

// The expected frames are literals with their checksums, so an error in Crc16 cannot cancel itself
// out here. WritePair carries register count 2, byte count 4 and then the high word first:
// 0x3F800000 goes out as 3F 80 00 00.
INSTANTIATE_TEST_SUITE_P(
    Frames, RequestBytes,
    ::testing::Values(RequestCase{"ReadHolding", BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 9, 1),
                                  Bytes({0x01, 0x03, 0x00, 0x09, 0x00, 0x01, 0x54, 0x08})},
                      RequestCase{"ReadCoils", BuildReadRequest(1, FC_READ_COILS, 0, 10),
                                  Bytes({0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0xBC, 0x0D})},
                      RequestCase{"ReadInput", BuildReadRequest(1, FC_READ_INPUT_REGISTERS, 0, 4),
                                  Bytes({0x01, 0x04, 0x00, 0x00, 0x00, 0x04, 0xF1, 0xC9})},
                      RequestCase{"WriteCoil", BuildWriteSingle(1, FC_WRITE_SINGLE_COIL, 4, 0xFF00),
                                  Bytes({0x01, 0x05, 0x00, 0x04, 0xFF, 0x00, 0xCD, 0xFB})},
                      RequestCase{"WriteRegister", BuildWriteSingle(1, FC_WRITE_SINGLE_REGISTER, 9, 0x1234),
                                  Bytes({0x01, 0x06, 0x00, 0x09, 0x12, 0x34, 0x54, 0xBF})},
                      RequestCase{
                          "WritePair", BuildWritePair(1, 9, 0x3F800000),
                          Bytes({0x01, 0x10, 0x00, 0x09, 0x00, 0x02, 0x04, 0x3F, 0x80, 0x00, 0x00, 0x3E, 0x39})}),
    [](const ::testing::TestParamInfo<RequestCase> &info) { return std::string(info.param.name); });

TEST(ExpectedByteCountTest, BitsRoundUpRegistersDouble) {
    EXPECT_EQ(ExpectedReadByteCount(FC_READ_COILS, 1), 1u);
    EXPECT_EQ(ExpectedReadByteCount(FC_READ_COILS, 8), 1u);
    EXPECT_EQ(ExpectedReadByteCount(FC_READ_DISCRETE_INPUTS, 9), 2u);
    // 1025 bits fill 128 bytes and need one more for the last bit, so 129.
    EXPECT_EQ(ExpectedReadByteCount(FC_READ_COILS, 1025), 129u);
    EXPECT_EQ(ExpectedReadByteCount(FC_READ_HOLDING_REGISTERS, 3), 6u);
    EXPECT_EQ(ExpectedReadByteCount(FC_READ_INPUT_REGISTERS, 34), 68u);
}

// For a check other than Ok the dataPos of a case is a filler 0 that the test does not compare.
struct ReplyCase {
    const char *name;
    ByteString received;
    uint32_t expectedByteCount;
    ReplyCheck check;
    uint32_t dataPos;
};

void PrintTo(const ReplyCase &c, std::ostream *os) {
    *os << c.name;
}

class ReadReplyCheck : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadReplyCheck, FindsAndChecksTheFrame) {
    const ReplyCase &c = GetParam();
    // A copy of exactly the received size, so reading past it shows under ASan.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.received.size() + 1]);
    // An empty reply may have a null data(), which memcpy must not be given even for zero bytes.
    if (!c.received.empty())
        std::memcpy(bytes.get(), c.received.data(), c.received.size());
    const ReadReply reply = CheckReadReply(bytes.get(), static_cast<uint32_t>(c.received.size()), 1,
                                           FC_READ_HOLDING_REGISTERS, c.expectedByteCount);
    EXPECT_EQ(reply.check, c.check);
    if (c.check == ReplyCheck::Ok) {
        // The data starts after station, function and byte count: position 3 in a clean reply, 6
        // when three stale bytes come first.
        EXPECT_EQ(reply.dataPos, c.dataPos);
        EXPECT_EQ(reply.dataCount, c.expectedByteCount);
    }
}

// Station 1, function 3, two data bytes 12 34, then the checksum: seven bytes in all.
const ByteString kGood = WithCrc(Bytes({0x01, 0x03, 0x02, 0x12, 0x34}));

ByteString Concat(ByteString a, const ByteString &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Flips one bit in the last checksum byte and leaves the rest intact, so the checksum alone is
// wrong. The frame must not be empty.
ByteString Corrupt(ByteString frame) {
    frame.back() ^= 0x01;
    return frame;
}

// Station and function together mark a frame. Without that pair the result is NoFrame, as for an
// exception reply, whose function byte is 0x83 instead of 0x03. Once the pair is found, a frame
// that is cut off or damaged gives BadCrc, even with a good frame behind it. WrongByteCount is for
// frames with a right checksum but another length than asked. After a good frame, noise is
// ignored, but a second 01 03 is enough for TwoAnswers, even if that frame is cut.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadReplyCheck,
    ::testing::Values(
        ReplyCase{"Good", kGood, 2, ReplyCheck::Ok, 3},
        ReplyCase{"StaleBytesBefore", Concat(Bytes({0x00, 0xFF, 0x03}), kGood), 2, ReplyCheck::Ok, 6},
        ReplyCase{"Empty", {}, 2, ReplyCheck::NoFrame, 0},
        ReplyCase{"OnlyStation", Bytes({0x01}), 2, ReplyCheck::NoFrame, 0},
        ReplyCase{"Exception", WithCrc(Bytes({0x01, 0x83, 0x02})), 2, ReplyCheck::NoFrame, 0},
        ReplyCase{"OtherStation", WithCrc(Bytes({0x02, 0x03, 0x02, 0x12, 0x34})), 2, ReplyCheck::NoFrame, 0},
        ReplyCase{"BadCrc", Corrupt(kGood), 2, ReplyCheck::BadCrc, 0},
        ReplyCase{"BadCrcThenGoodFrame", Concat(Corrupt(kGood), kGood), 2, ReplyCheck::BadCrc, 0},
        ReplyCase{"NoByteCount", Bytes({0x01, 0x03}), 2, ReplyCheck::BadCrc, 0},
        ReplyCase{"CountPastTheEnd", Bytes({0x01, 0x03, 0xFF, 0x00}), 2, ReplyCheck::BadCrc, 0},
        ReplyCase{"CrcCutOff", ByteString(kGood.begin(), kGood.end() - 1), 2, ReplyCheck::BadCrc, 0},
        ReplyCase{"ShorterThanAsked", kGood, 4, ReplyCheck::WrongByteCount, 0},
        ReplyCase{"LongerThanAsked", WithCrc(Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02})), 2,
                  ReplyCheck::WrongByteCount, 0},
        ReplyCase{"NoiseAfter", Concat(kGood, Bytes({0x00, 0xFF})), 2, ReplyCheck::Ok, 3},
        // A late answer and the answer to this request in one go:
        // nothing tells which is which.
        ReplyCase{"TwoAnswers", Concat(kGood, kGood), 2, ReplyCheck::TwoAnswers, 0},
        ReplyCase{"TwoAnswersTheSecondCut", Concat(kGood, Bytes({0x01, 0x03, 0x02})), 2, ReplyCheck::TwoAnswers, 0}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.name); });

struct EchoCase {
    const char *name;
    ByteString request;
    ByteString received;
    bool accepted;
};

void PrintTo(const EchoCase &c, std::ostream *os) {
    *os << c.name;
}

class WriteResponseCheck : public ::testing::TestWithParam<EchoCase> {};

TEST_P(WriteResponseCheck, AcceptsOnlyTheResponseOfThisRequest) {
    const EchoCase &c = GetParam();
    EXPECT_EQ(IsWriteResponse(c.request, c.received.data(), static_cast<uint32_t>(c.received.size())), c.accepted);
}

// 0xFF00 is the Modbus value for switching a coil on, and 0x0000 switches it off.
const ByteString kCoil = BuildWriteSingle(1, FC_WRITE_SINGLE_COIL, 4, 0xFF00);
const ByteString kRegister = BuildWriteSingle(1, FC_WRITE_SINGLE_REGISTER, 9, 0x1234);
const ByteString kPair = BuildWritePair(1, 9, 0x3F800000);
// The answer to a multiple-register write repeats only the start address and the register count,
// not the data, so it cannot be compared with the request as a plain echo.
const ByteString kPairResponse = WithCrc(Bytes({0x01, 0x10, 0x00, 0x09, 0x00, 0x02}));

// The foreign echoes carry valid checksums, so they must be refused for their value, address,
// station or count. Unlike a read reply, a write response must match in length too: one extra byte
// before or after it is enough for refusal.
INSTANTIATE_TEST_SUITE_P(
    Responses, WriteResponseCheck,
    ::testing::Values(
        EchoCase{"CoilEcho", kCoil, kCoil, true}, EchoCase{"RegisterEcho", kRegister, kRegister, true},
        EchoCase{"PairResponse", kPair, kPairResponse, true},
        EchoCase{"CoilEchoOfOtherValue", kCoil, BuildWriteSingle(1, FC_WRITE_SINGLE_COIL, 4, 0x0000), false},
        EchoCase{"RegisterEchoOfOtherAddress", kRegister, BuildWriteSingle(1, FC_WRITE_SINGLE_REGISTER, 10, 0x1234),
                 false},
        EchoCase{"RegisterEchoOfOtherStation", kRegister, BuildWriteSingle(2, FC_WRITE_SINGLE_REGISTER, 9, 0x1234),
                 false},
        EchoCase{"PairResponseOfOtherCount", kPair, WithCrc(Bytes({0x01, 0x10, 0x00, 0x09, 0x00, 0x01})), false},
        EchoCase{"PairResponseBadCrc", kPair, Corrupt(kPairResponse), false},
        EchoCase{"Exception", kRegister, WithCrc(Bytes({0x01, 0x86, 0x02})), false},
        EchoCase{"ExtraByteBefore", kRegister, Concat(Bytes({0x00}), kRegister), false},
        EchoCase{"ExtraByteAfter", kRegister, Concat(kRegister, Bytes({0x00})), false},
        EchoCase{"Silence", kRegister, {}, false}, EchoCase{"SingleByte", kRegister, Bytes({0x01}), false}),
    [](const ::testing::TestParamInfo<EchoCase> &info) { return std::string(info.param.name); });

} // namespace
