#include "framework/StationDemotion.h"

#include <gtest/gtest.h>

namespace {

PortOptions Demoting(uint32_t afterFailures, uint32_t demotionMs) {
    PortOptions options;
    options.demoteAfterFailures = afterFailures;
    options.demotionMs = demotionMs;
    return options;
}

// A demotion lasts exactly DemotionMs from the failure that caused it: the
// station's calls fail at once up to the last millisecond before, and the
// first call at DemotionMs is the probe.
TEST(StationDemotionTest, LastsExactlyTheDemotionFromTheFailureThatCausedIt) {
    const PortOptions options = Demoting(2, 1000);
    StationDemotion demotion;
    demotion.Failed(3, 100, options);
    EXPECT_FALSE(demotion.Demoted(3, 100)) << "one failure of two";
    demotion.Failed(3, 200, options);
    EXPECT_TRUE(demotion.Demoted(3, 200));
    EXPECT_TRUE(demotion.Demoted(3, 1199));
    EXPECT_FALSE(demotion.Demoted(3, 1200)) << "the probe goes out";
    EXPECT_FALSE(demotion.Demoted(4, 200)) << "another station";

    // A failed probe demotes at once, for the whole demotion again.
    demotion.Failed(3, 1250, options);
    EXPECT_TRUE(demotion.Demoted(3, 1250));
    EXPECT_TRUE(demotion.Demoted(3, 2249));
    EXPECT_FALSE(demotion.Demoted(3, 2250));

    // An answered probe clears the count: it takes two failures again.
    demotion.Answered(3);
    demotion.Failed(3, 2300, options);
    EXPECT_FALSE(demotion.Demoted(3, 2300));
}

TEST(StationDemotionTest, OffUnlessTheOptionsSetIt) {
    StationDemotion demotion;
    for (int64_t at = 0; at < 10; ++at)
        demotion.Failed(1, at, Demoting(0, 1000));
    EXPECT_FALSE(demotion.Demoted(1, 10));
}

} // namespace
