/*
 * Checks ModbusTcpFraming on plain byte vectors, with no socket: RTU frames go into Encode,
 * hand-built MBAP frames go into Decode, and both results are compared byte for byte. WithCrc
 * builds what the serial side sees and Mbap what the TCP side sees, while Feed runs a single
 * Decode and collects its outcome. The transaction count and the awaited reply live in the framing
 * object, so each test makes its own and has to encode a request before a reply can get through.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "modbus/Crc16.h"
#include "serial/platform/ModbusTcpFraming.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the frame by value, so the caller's bytes stay as they were. RTU sends the CRC low byte
// first, unlike the other 16-bit fields of a Modbus frame.
Bytes WithCrc(Bytes frame) {
    const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// The MBAP frame of a unit's PDU under `transaction`.
Bytes Mbap(uint16_t transaction, Bytes unitAndPdu, uint16_t protocol = 0) {
    Bytes frame;
    // Header fields go high byte first, and the length counts the unit byte as well as the PDU.
    // Mbap(1, kReplyPdu) is therefore 00 01 00 00 00 05 followed by the five bytes, 11 in all.
    for (const uint16_t field : {transaction, protocol, static_cast<uint16_t>(unitAndPdu.size())}) {
        frame.push_back(static_cast<uint8_t>(field >> 8));
        frame.push_back(static_cast<uint8_t>(field & 0xFF));
    }
    for (const uint8_t byte : unitAndPdu)
        frame.push_back(byte);
    return frame;
}

const Bytes kRequest = WithCrc({0x01, 0x03, 0x00, 0x09, 0x00, 0x01});
const Bytes kReplyPdu = {0x01, 0x03, 0x02, 0x12, 0x34};

struct Decoded {
    bool readable;
    Bytes line;
    size_t discarded;
};

Decoded Feed(ModbusTcpFraming &framing, const Bytes &bytes) {
    std::deque<uint8_t> line;
    std::vector<uint8_t> answer;
    // The framing's count runs on across calls, so the difference gives what this call alone
    // discarded.
    const size_t before = framing.Discarded();
    const bool readable = framing.Decode(bytes.data(), bytes.size(), line, answer);
    EXPECT_TRUE(answer.empty());
    return {readable, Bytes(line.begin(), line.end()), framing.Discarded() - before};
}

TEST(ModbusTcpFraming, ARequestGoesOutWithoutItsCrcUnderANewTransaction) {
    ModbusTcpFraming framing;
    Bytes first;
    Bytes second;
    ASSERT_TRUE(framing.Encode(kRequest.data(), kRequest.size(), first));
    ASSERT_TRUE(framing.Encode(kRequest.data(), kRequest.size(), second));
    EXPECT_EQ(first, Mbap(1, {0x01, 0x03, 0x00, 0x09, 0x00, 0x01}));
    EXPECT_EQ(second, Mbap(2, {0x01, 0x03, 0x00, 0x09, 0x00, 0x01}));
}

TEST(ModbusTcpFraming, WhatIsNoRtuFrameIsNotSent) {
    ModbusTcpFraming framing;
    Bytes spoilt = kRequest;
    // One flipped bit in the last byte makes the CRC wrong while length and content stay
    // plausible.
    spoilt.back() ^= 1;
    const Bytes tooShort = {0x01, 0x03, 0x00};
    // 260 bytes and a correct CRC make 262, above the 256 an RTU frame may have, so the length is
    // the sole reason to refuse it.
    Bytes tooLong(260, 0);
    tooLong = WithCrc(tooLong);
    for (const Bytes &bytes : {spoilt, tooShort, tooLong}) {
        // The marker byte shows that a refused Encode leaves the output as it found it.
        Bytes wire{0xAA};
        EXPECT_FALSE(framing.Encode(bytes.data(), bytes.size(), wire));
        EXPECT_EQ(wire, Bytes{0xAA});
    }
}

TEST(ModbusTcpFraming, OnlyTheFirstReplyToTheLastRequestReachesTheLine) {
    ModbusTcpFraming framing;
    Bytes wire;
    ASSERT_TRUE(framing.Encode(kRequest.data(), kRequest.size(), wire)); // 1: never answered
    ASSERT_TRUE(framing.Encode(kRequest.data(), kRequest.size(), wire)); // 2: awaited
    Bytes stream = Mbap(1, kReplyPdu);                                   // late answer to 1
    const Bytes genuine = Mbap(2, {0x01, 0x03, 0x02, 0x56, 0x78});
    stream.insert(stream.end(), genuine.begin(), genuine.end());
    stream.insert(stream.end(), genuine.begin(), genuine.end()); // repeated
    const Decoded got = Feed(framing, stream);
    EXPECT_TRUE(got.readable);
    EXPECT_EQ(got.line, WithCrc({0x01, 0x03, 0x02, 0x56, 0x78}));
    EXPECT_EQ(got.discarded, 2u);
}

TEST(ModbusTcpFraming, AReplyMayComeInAnyPieces) {
    const Bytes reply = Mbap(1, kReplyPdu);
    // The cut runs from 1 to 10 of the 11 bytes, so the header is split as well as the PDU. The
    // head alone must give neither an error nor part of a line.
    for (size_t cut = 1; cut < reply.size(); ++cut) {
        SCOPED_TRACE(cut);
        ModbusTcpFraming framing;
        Bytes wire;
        ASSERT_TRUE(framing.Encode(kRequest.data(), kRequest.size(), wire));
        const Decoded head = Feed(framing, Bytes(reply.begin(), reply.begin() + static_cast<long>(cut)));
        EXPECT_TRUE(head.readable);
        EXPECT_TRUE(head.line.empty());
        const Decoded tail = Feed(framing, Bytes(reply.begin() + static_cast<long>(cut), reply.end()));
        EXPECT_TRUE(tail.readable);
        EXPECT_EQ(tail.line, WithCrc(kReplyPdu));
    }
}

TEST(ModbusTcpFraming, AnExceptionPassesAsItsRtuFrame) {
    ModbusTcpFraming framing;
    Bytes wire;
    ASSERT_TRUE(framing.Encode(kRequest.data(), kRequest.size(), wire));
    EXPECT_EQ(Feed(framing, Mbap(1, {0x01, 0x83, 0x02})).line, WithCrc({0x01, 0x83, 0x02}));
}

TEST(ModbusTcpFraming, AStreamThatIsNoModbusTcpCannotBeRead) {
    const Bytes cases[] = {
        Mbap(1, kReplyPdu, 7),   // another protocol
        Mbap(1, {0x01}),         // a length below unit + function
        Bytes{0, 1, 0, 0, 1, 0}, // a length of 256
    };
    for (const Bytes &stream : cases) {
        ModbusTcpFraming framing;
        Bytes wire;
        ASSERT_TRUE(framing.Encode(kRequest.data(), kRequest.size(), wire));
        Bytes padded = stream;
        // Seven bytes are the MBAP header with its unit. The third case has six, and without the
        // padding it could pass for a header that is still arriving.
        padded.resize(std::max<size_t>(padded.size(), 7), 0);
        const Decoded got = Feed(framing, padded);
        EXPECT_FALSE(got.readable);
        EXPECT_TRUE(got.line.empty());
    }
}

TEST(ModbusTcpFraming, NoReplyIsAwaitedBeforeARequestOrAfterAReset) {
    ModbusTcpFraming framing;
    // Transaction 0 must not match a framing that has sent nothing yet.
    EXPECT_EQ(Feed(framing, Mbap(0, kReplyPdu)).discarded, 1u);
    Bytes wire;
    ASSERT_TRUE(framing.Encode(kRequest.data(), kRequest.size(), wire));
    framing.Reset();
    const Decoded got = Feed(framing, Mbap(1, kReplyPdu));
    EXPECT_TRUE(got.line.empty());
    EXPECT_EQ(got.discarded, 1u);
}

} // namespace
