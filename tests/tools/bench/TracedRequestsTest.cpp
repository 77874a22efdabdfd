/*
 * Checks that read requests can be recovered from the trace a tool run leaves. Frames are turned
 * into lines by the tools' own FormatTraceLine, so the parser is held to the format really
 * written. Single lines go through ParseTracedRequest, a whole trace through TracedRequests, which
 * passes over what is no intact read request.
 */
#include "tools/bench/TracedRequests.h"

#include <gtest/gtest.h>

#include <vector>

#include "modbus/ModbusFrame.h"
#include "tools/TraceText.h"

namespace {

std::string Traced(const char *direction, std::vector<uint8_t> bytes) {
    return FormatTraceLine(12.5, direction, bytes.data(), bytes.size());
}

TEST(TracedRequests, ReadRequestsComeBackFromTheToolsTraceLines) {
    struct Case {
        std::vector<uint8_t> frame;
        BenchRequest request;
    };
    // After station and function come address and count, high byte first, then the CRC: 00 09 00
    // 01 is address 9, count 1.
    const Case cases[] = {
        {{0x01, 0x03, 0x00, 0x09, 0x00, 0x01, 0x54, 0x08}, {1, 3, 9, 1}},
        {{0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0xBC, 0x0D}, {1, 1, 0, 10}},
        {{0x01, 0x04, 0x00, 0x00, 0x00, 0x04, 0xF1, 0xC9}, {1, 4, 0, 4}},
    };
    for (const Case &c : cases) {
        BenchRequest request;
        const std::string line = Traced("TX", c.frame);
        ASSERT_TRUE(ParseTracedRequest(line, &request)) << line;
        EXPECT_EQ(request, c.request) << line;
    }
}

TEST(TracedRequests, RepliesWritesAndDamagedFramesArePassedOver) {
    const std::vector<uint8_t> read{0x01, 0x03, 0x00, 0x09, 0x00, 0x01, 0x54, 0x08};
    std::vector<uint8_t> badCrc = read;
    // One flipped bit turns the last CRC byte from 08 into 09.
    badCrc[7] ^= 0x01;
    std::vector<uint8_t> write = read;
    write[1] = 0x06; // a write of one register, whatever its CRC
    const std::vector<uint8_t> cut(read.begin(), read.begin() + 7);
    const std::vector<uint8_t> reply{0x01, 0x03, 0x02, 0x03, 0xF1, 0x38, 0xC8};
    // The line without Traced carries a good frame but lacks the form of a trace line, so it must
    // not count.
    const std::string trace = Traced("TX", read) + "\n" + Traced("RX", reply) + "\n" + Traced("TX", badCrc) + "\n" +
                              Traced("TX", write) + "\n" + Traced("TX", cut) + "\n" + "TX 01 03 00 09 00 01 54 08\n" +
                              Traced("TX", read) + "\n";
    const std::vector<BenchRequest> requests = TracedRequests(trace);
    // The good frame was sent twice and appears twice: repeats are kept, in the order of the
    // trace.
    const std::vector<BenchRequest> expected{{1, 3, 9, 1}, {1, 3, 9, 1}};
    EXPECT_EQ(requests, expected);
}

TEST(TracedRequests, ARequestShownWithATextFormKeepsOnlyItsHex) {
    // A frame whose bytes are all printable is traced with its text after
    // the hex; the text is no part of the request.
    std::vector<uint8_t> frame{0x31, 0x03, 0x31, 0x32, 0x00, 0x21};
    const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(frame.size()));
    // Modbus RTU sends the CRC low byte first, unlike address and count.
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    BenchRequest request;
    // The text holds 12 AB, which looks like two more hex bytes; taking them in would lengthen the
    // frame and spoil its CRC.
    ASSERT_TRUE(ParseTracedRequest(Traced("TX", frame) + "  \"1\x03 12 AB\"", &request));
    EXPECT_EQ(request, (BenchRequest{0x31, 3, 0x3132, 0x21}));
}

} // namespace
