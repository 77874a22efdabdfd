/*
 * Checks the strict parsing of the bench's numbers and station lists: a text is taken whole or
 * refused, and a refusal leaves the caller's variable as it was.
 */
#include "tools/bench/BenchArguments.h"

#include <gtest/gtest.h>

namespace {

TEST(BenchArguments, NumbersAreDigitsUpToTheirBound) {
    struct Case {
        const char *text;
        unsigned long high;
        bool ok;
        unsigned long value;
    };
    // The signs and the leading blank are forms strtoul would accept. 4294967296 is one past the
    // bound and does not fit an unsigned long of 32 bits.
    const Case cases[] = {
        {"0", 10, true, 0},
        {"10", 10, true, 10},
        {"11", 10, false, 0},
        {"4294967295", 0xFFFFFFFFul, true, 0xFFFFFFFFul},
        {"4294967296", 0xFFFFFFFFul, false, 0},
        {"99999999999", 0xFFFFFFFFul, false, 0},
        {"", 10, false, 0},
        {"-1", 10, false, 0},
        {"+1", 10, false, 0},
        {"1x", 10, false, 0},
        {" 1", 10, false, 0},
    };
    for (const Case &c : cases) {
        // No case expects 77, so it shows whether a refused text wrote anything.
        unsigned long value = 77;
        EXPECT_EQ(ParseBenchNumber(c.text, c.high, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 77ul) << c.text;
    }
}

TEST(BenchArguments, StationListsTakeOneTo254) {
    // The 9 must be gone afterwards: a good list replaces the old one.
    std::vector<int32_t> stations{9};
    ASSERT_TRUE(ParseBenchStations("1,2,254", &stations));
    EXPECT_EQ(stations, (std::vector<int32_t>{1, 2, 254}));
    for (const char *bad : {"", "0", "255", "1,,2", "1,", ",1", "1;2", "a"}) {
        std::vector<int32_t> kept{9};
        EXPECT_FALSE(ParseBenchStations(bad, &kept)) << bad;
        EXPECT_EQ(kept, (std::vector<int32_t>{9})) << bad;
    }
}

} // namespace
