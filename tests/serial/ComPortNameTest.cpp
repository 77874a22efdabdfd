/*
 * Runs one table of port names through ParseComName and HostComPort, checking that both agree on
 * which names count and that a name can parse yet have no host port.
 */
#include "serial/ComPortName.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char *name;
    bool isComName;
    unsigned number;   // as Windows reads it, when a COM name
    unsigned hostPort; // 0 when the host has no such port
};

class ComPortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ComPortNameTest, ReadsTheNameAsWindowsDoes) {
    const NameCase &c = GetParam();
    // No row uses 12345, so finding it afterwards shows that a rejected name leaves the caller's
    // variable untouched.
    unsigned number = 12345;
    EXPECT_EQ(ParseComName(c.name, number), c.isComName);
    EXPECT_EQ(number, c.isComName ? c.number : 12345u);
    // Zero covers two cases: a name that doesn't parse, and a parsed number outside 1 to 256, as
    // COM257 gives 257 above but 0 here.
    EXPECT_EQ(HostComPort(c.name), c.hostPort);
}

// The rows sit on the edges: nine digits parse but ten don't, and COM0 parses while COM01 doesn't.
INSTANTIATE_TEST_SUITE_P(Names, ComPortNameTest,
                         ::testing::Values(NameCase{"COM1", true, 1, 1}, NameCase{"com4", true, 4, 4},
                                           NameCase{"cOm10", true, 10, 10}, NameCase{"\\\\.\\COM3", true, 3, 3},
                                           NameCase{"\\\\.\\com256", true, 256, 256}, NameCase{"COM257", true, 257, 0},
                                           NameCase{"COM0", true, 0, 0}, NameCase{"COM999999999", true, 999999999, 0},
                                           NameCase{"COM1234567890", false, 0, 0}, NameCase{"COM01", false, 0, 0},
                                           NameCase{"COM", false, 0, 0}, NameCase{"COM1x", false, 0, 0},
                                           NameCase{"COM-1", false, 0, 0}, NameCase{"CON1", false, 0, 0},
                                           NameCase{"\\\\.\\", false, 0, 0}, NameCase{"\\\\?\\COM1", false, 0, 0},
                                           NameCase{"/dev/ttyUSB0", false, 0, 0}, NameCase{"", false, 0, 0}));

} // namespace
