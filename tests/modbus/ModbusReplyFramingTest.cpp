// Where the framed exchange may end a Modbus reply: what the bytes so far
// still need, from the frame's own length, read at the first place the
// station and function (or its exception form) appear.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "modbus/ModbusReplyFraming.h"

namespace {

struct FramingCase {
    const char *name;
    uint8_t function;
    // Length of the whole normal reply, CRC included: 7 for one register (station, function,
    // count, two data bytes, two CRC bytes). It is also the answer while no frame start has been
    // found.
    uint32_t expected;
    std::vector<uint8_t> bytes;
    uint32_t more;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FramingCase; without it a failing case prints as raw bytes.
void PrintTo(const FramingCase &c, std::ostream *os) {
    *os << c.name;
}

class ModbusFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ModbusFraming, NeedsWhatTheFrameStillLacks) {
    const FramingCase &c = GetParam();
    // The station is fixed at 1, so a reply starting with 0x02 counts as noise and all 7 bytes
    // stay needed.
    const ModbusReplyFraming framing(1, c.function, c.expected);
    EXPECT_EQ(framing.MoreNeeded(c.bytes.data(), c.bytes.size()), c.more);
}

// CountKnown: a byte count of 4 makes 3 + 4 + 2 = 9 bytes, less 3 received leaves 6. NoiseInFront:
// the frame starts at the third byte, so 7 less 3 leaves 4.
INSTANTIATE_TEST_SUITE_P(
    Replies, ModbusFraming,
    ::testing::Values(FramingCase{"NothingYet", 3, 7, {}, 7}, FramingCase{"OnlyTheStation", 3, 7, {0x01}, 7},
                      FramingCase{"CountKnown", 3, 7, {0x01, 0x03, 0x04}, 6},
                      FramingCase{"CountLongerThanAsked", 3, 7, {0x01, 0x03, 0x06, 0, 0}, 6},
                      FramingCase{"Complete", 3, 7, {0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x33}, 0},
                      FramingCase{"CompleteWithBadCrc", 3, 7, {0x01, 0x03, 0x02, 0x12, 0x34, 0x00, 0x00}, 0},
                      FramingCase{"Exception", 3, 7, {0x01, 0x83, 0x02, 0xC0, 0xF1}, 0},
                      FramingCase{"ExceptionCut", 3, 7, {0x01, 0x83, 0x02}, 2},
                      FramingCase{"NoiseInFront", 3, 7, {0xFF, 0x00, 0x01, 0x03, 0x02}, 4},
                      FramingCase{"NoiseOnly", 3, 7, {0xFF, 0x00, 0x55}, 7},
                      FramingCase{"WriteEchoCut", 6, 8, {0x01, 0x06, 0x00, 0x01}, 4},
                      FramingCase{"WriteResponse", 16, 8, {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x10, 0x08}, 0},
                      FramingCase{"AnotherStation", 3, 7, {0x02, 0x03, 0x02, 0x12, 0x34, 0x00, 0x00}, 7}),
    [](const ::testing::TestParamInfo<FramingCase> &info) { return std::string(info.param.name); });

} // namespace
