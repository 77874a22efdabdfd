#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/ValueCache.h"
#include "tests/modbus/CacheBlocks.h"

namespace {

struct BlockCase {
    const char *name;
    std::vector<uint32_t> order;
    Blocks expected;
};

void PrintTo(const BlockCase &c, std::ostream *os) {
    *os << c.name;
}

class WordCacheBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(WordCacheBlocks, FormsBlocksFromTrackingOrder) {
    WordCache cache;
    EXPECT_EQ(BlocksAfterTracking(cache, GetParam().order), GetParam().expected);
}

// Joining uses <= against the limits, re-forming splits at >=, so the blocks
// depend on the order in which the elements were first seen.
INSTANTIATE_TEST_SUITE_P(
    Orders, WordCacheBlocks,
    ::testing::Values(BlockCase{"Ascending_0_5_10_40", {0, 5, 10, 40}, {{0, 10}, {40, 40}}},
                      BlockCase{"Descending_40_10_5_0", {40, 10, 5, 0}, {{0, 10}, {40, 40}}},
                      BlockCase{"GapOfExactlyEightJoins", {0, 8}, {{0, 8}}},
                      BlockCase{"GapOfNineSplits", {0, 9}, {{0, 0}, {9, 9}}},
                      BlockCase{"GapOfEightJoinsInFront", {8, 0}, {{0, 8}}},
                      BlockCase{"SpanOfExactlyThirtyTwo", {0, 8, 16, 24, 32}, {{0, 32}}},
                      BlockCase{"SpanOfExactlyThirtyTwoJoinedInFront", {32, 24, 16, 8, 0}, {{0, 32}}},
                      BlockCase{"SpanLimitAscending", {0, 7, 14, 21, 28, 35}, {{0, 28}, {35, 35}}},
                      BlockCase{"SpanLimitDescending", {35, 28, 21, 14, 7, 0}, {{0, 0}, {7, 35}}},
                      BlockCase{"ReformSplitsAtGapOfEight", {0, 20, 12}, {{0, 0}, {12, 12}, {20, 20}}},
                      BlockCase{"SameElementsAscending", {0, 12, 20}, {{0, 0}, {12, 20}}},
                      BlockCase{"GrowsPastLaterBlock", {0, 40, 8}, {{0, 8}, {40, 40}}},
                      BlockCase{"InsideExistingBlock", {0, 8, 4}, {{0, 8}}},
                      BlockCase{"ReformRestartsLaterBlocks", {0, 30, 36, 20}, {{0, 0}, {20, 20}, {30, 36}}}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

class BitCacheBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BitCacheBlocks, FormsBlocksFromTrackingOrder) {
    BitCache cache;
    EXPECT_EQ(BlocksAfterTracking(cache, GetParam().order), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Orders, BitCacheBlocks,
                         ::testing::Values(BlockCase{"GapsOf128Join", {0, 128, 256}, {{0, 256}}},
                                           BlockCase{"GapsOf128JoinDescending", {256, 128, 0}, {{0, 256}}},
                                           BlockCase{"GapOf129Splits", {0, 129}, {{0, 0}, {129, 129}}},
                                           BlockCase{
                                               "SpanOf1024", {0, 128, 256, 384, 512, 640, 768, 896, 1024}, {{0, 1024}}},
                                           BlockCase{"SpanPast1024",
                                                     {0, 128, 256, 384, 512, 640, 768, 896, 1024, 1025},
                                                     {{0, 1024}, {1025, 1025}}}),
                         [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

TEST(ValueCacheTest, PlanBlockGivesFirstElementAndCount) {
    WordCache cache;
    BlocksAfterTracking(cache, {0, 8, 16, 24, 32, 50});
    uint32_t start = 99, count = 99;
    ASSERT_TRUE(cache.PlanBlock(16, &start, &count));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(count, 33u);
    ASSERT_TRUE(cache.PlanBlock(50, &start, &count));
    EXPECT_EQ(start, 50u);
    EXPECT_EQ(count, 1u);
}

TEST(ValueCacheTest, PlanBlockOfUntrackedElementLeavesOutputs) {
    WordCache cache;
    cache.Track(3);
    uint32_t start = 7, count = 11;
    EXPECT_FALSE(cache.PlanBlock(4, &start, &count));
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(count, 11u);
}

TEST(ValueCacheTest, TrackingTwiceChangesNothing) {
    WordCache cache;
    BlocksAfterTracking(cache, {0, 5, 20});
    const auto before = cache.AllEntries();
    EXPECT_FALSE(cache.Track(5));
    EXPECT_FALSE(cache.Track(20));
    ASSERT_EQ(cache.AllEntries().size(), before.size());
    for (const auto &item : before)
        EXPECT_EQ(cache.Find(item.first)->blockFlags, item.second.blockFlags) << item.first;
}

TEST(ValueCacheTest, FirstLookupTracksWithoutWritingTheResult) {
    WordCache cache;
    uint32_t result = 1234;
    EXPECT_TRUE(cache.Lookup(&result, 9, true, true));
    EXPECT_EQ(result, 1234u);
    ASSERT_NE(cache.Find(9), nullptr);
    EXPECT_EQ(cache.Find(9)->fresh, 0);
    EXPECT_FALSE(cache.Lookup(&result, 9, true, true));
}

TEST(ValueCacheTest, LookupWithoutTrackLeavesUnknownElementAlone) {
    WordCache cache;
    uint32_t result = 0;
    EXPECT_FALSE(cache.Lookup(&result, 9, true, false));
    EXPECT_EQ(cache.Find(9), nullptr);
}

TEST(ValueCacheTest, StoredValuesAreHandedOutOnceEach) {
    WordCache cache;
    BlocksAfterTracking(cache, {2, 4, 6});
    const uint32_t values[] = {100, 101, 102, 103, 104, 105, 106};
    ASSERT_TRUE(cache.Store(values, 0, 7));
    EXPECT_EQ(cache.Find(3), nullptr) << "Store adds no element";
    for (uint32_t offset : {2u, 4u, 6u}) {
        uint32_t result = 0;
        ASSERT_TRUE(cache.Lookup(&result, offset, true, true));
        EXPECT_EQ(result, 100 + offset);
        EXPECT_FALSE(cache.Lookup(&result, offset, true, true)) << "consumed";
    }
}

TEST(ValueCacheTest, LookupWithoutConsumeKeepsTheValueFresh) {
    WordCache cache;
    cache.Track(1);
    cache.Update(77, 1, false);
    uint32_t result = 0;
    EXPECT_TRUE(cache.Lookup(&result, 1, false, true));
    EXPECT_TRUE(cache.Lookup(&result, 1, true, true));
    EXPECT_EQ(result, 77u);
    EXPECT_FALSE(cache.Lookup(&result, 1, true, true));
}

TEST(ValueCacheTest, StoreOutsideEveryTrackedElementChangesNothing) {
    WordCache cache;
    BlocksAfterTracking(cache, {0, 20});
    cache.Update(5, 0, false);
    const uint32_t values[] = {1, 2, 3};
    EXPECT_FALSE(cache.Store(values, 5, 3));
    EXPECT_EQ(cache.Find(0)->fresh, -1);
    EXPECT_EQ(cache.Find(0)->value, 5u);
    EXPECT_EQ(cache.Find(20)->fresh, 0);
}

TEST(ValueCacheTest, StoreRangeEndsBeforeStartPlusCount) {
    WordCache cache;
    BlocksAfterTracking(cache, {3, 4});
    const uint32_t values[] = {30, 31, 32, 33};
    ASSERT_TRUE(cache.Store(values, 0, 4));
    EXPECT_EQ(cache.Find(3)->fresh, -1);
    EXPECT_EQ(cache.Find(4)->fresh, 0);
}

TEST(ValueCacheTest, StoreAtTheTopOfTheKeyRangeDoesNotWrap) {
    WordCache cache;
    cache.Track(0);
    cache.Track(0xFFFFFFFFu);
    const uint32_t values[] = {9, 9};
    EXPECT_TRUE(cache.Store(values, 0xFFFFFFFEu, 2));
    EXPECT_EQ(cache.Find(0)->fresh, 0);
    EXPECT_EQ(cache.Find(0xFFFFFFFFu)->fresh, -1);
}

TEST(ValueCacheTest, UpdateTracksWhenAskedAndOnlyThen) {
    WordCache cache;
    EXPECT_FALSE(cache.Update(5, 3, false));
    EXPECT_EQ(cache.Find(3), nullptr);
    EXPECT_TRUE(cache.Update(5, 3, true));
    uint32_t result = 0;
    EXPECT_TRUE(cache.Lookup(&result, 3, true, true));
    EXPECT_EQ(result, 5u);
}

TEST(ValueCacheTest, UpdateJoinsTheBlockPlanning) {
    WordCache cache;
    cache.Track(0);
    cache.Update(1, 4, true);
    uint32_t start = 0, count = 0;
    ASSERT_TRUE(cache.PlanBlock(0, &start, &count));
    EXPECT_EQ(count, 5u);
}

} // namespace
