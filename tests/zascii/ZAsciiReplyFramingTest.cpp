// Where the framed exchange may end a Z-ASCII reply: two checksum characters
// after the terminator of the framing in force.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "zascii/ZAsciiReplyFraming.h"

namespace {

// The member more is what MoreNeeded must return. Before the terminator that is the room left of
// 64 bytes: ":001RS00012,3" has 13 characters, so 64 - 13 = 51. After the terminator it is what is
// missing of the two checksum characters.
struct FramingCase {
    const char *name;
    int32_t frameMode;
    std::string bytes;
    uint32_t more;
};

void PrintTo(const FramingCase &c, std::ostream *os) {
    *os << c.name;
}

class ZAsciiFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ZAsciiFraming, NeedsTheChecksumAfterTheTerminator) {
    const FramingCase &c = GetParam();
    // The limit of 64 is what the expected counts 64, 51, 48 and 57 in the table are derived from.
    const ZAsciiReplyFraming framing(c.frameMode, 64);
    const auto *bytes = reinterpret_cast<const uint8_t *>(c.bytes.data());
    EXPECT_EQ(framing.MoreNeeded(bytes, c.bytes.size()), c.more);
    // A reply without its checksum ends at the silence after the terminator.
    const bool terminated = c.bytes.find(c.frameMode == 0 ? "\r\n" : "\x03") != std::string::npos;
    // Silence may end a reply once the terminator has come, with or without a checksum, but not
    // after a lone CR or an ETX under colon framing.
    EXPECT_EQ(framing.SilenceEnds(bytes, c.bytes.size()), terminated);
}

// The literals are split after \x02 and \x03 because a hex escape takes in every hex digit that
// follows it; "\x03F4" would be one escape. The checksum is the low byte of the sum of the
// characters after the start character, terminator included: 0x2F1 + 0x0D + 0x0A = 0x308 gives 08,
// and 0x2F1 + 0x03 = 0x2F4 gives F4.
INSTANTIATE_TEST_SUITE_P(Replies, ZAsciiFraming,
                         ::testing::Values(FramingCase{"NothingYet", 0, "", 64},
                                           FramingCase{"BeforeTheTerminator", 0, ":001RS00012,3", 51},
                                           FramingCase{"TerminatorOnly", 0, ":001RS00012,345\r\n", 2},
                                           FramingCase{"OneChecksumCharacter", 0, ":001RS00012,345\r\n0", 1},
                                           FramingCase{"Complete", 0, ":001RS00012,345\r\n08", 0},
                                           FramingCase{"CrWithoutLf", 0, ":001RS00012,345\r", 48},
                                           FramingCase{"EtxFraming", 1,
                                                       "\x02"
                                                       "001RS00012,345\x03"
                                                       "F4",
                                                       0},
                                           FramingCase{"EtxIsNoTerminatorOfColonFraming", 0,
                                                       "\x02"
                                                       "001RS\x03",
                                                       57}),
                         [](const ::testing::TestParamInfo<FramingCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
