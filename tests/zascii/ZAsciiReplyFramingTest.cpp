// Where the framed exchange may end a Z-ASCII reply: two checksum characters
// after the terminator of the framing in force.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "zascii/ZAsciiReplyFraming.h"

namespace {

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
    const ZAsciiReplyFraming framing(c.frameMode, 64);
    EXPECT_EQ(framing.MoreNeeded(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()), c.more);
}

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
