/*
 * Checks how the element cache groups tracked offsets into request blocks, and how it stores, ages
 * and hands out values. Fixed orders are compared with blocks written by hand. Random and shuffled
 * orders run through the cache and a plain reference model in lockstep, and the flags of both are
 * compared after each step, so a mismatch is reported at the step that caused it. The remaining
 * tests drive single caches through tracking first and then storing or updating, because a store
 * fills elements that are already tracked and adds none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modbus/ValueCache.h"
#include "tests/modbus/CacheBlocks.h"

namespace {

struct BlockCase {
    // Doubles as the suffix of the generated test's name, so it has to be unique within its suite
    // and made of letters, digits and underscores.
    const char *name;
    std::vector<uint32_t> order;
    // Pairs of first and last element, both inclusive and in ascending order: {0, 10} stands for
    // the block holding 0, 5 and 10.
    Blocks expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BlockCase; without it a failing case is printed as raw bytes.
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
                      BlockCase{"ReformRestartsLaterBlocks", {0, 30, 36, 20}, {{0, 0}, {20, 20}, {30, 36}}},
                      // 100..132 grew by joining at gaps of exactly 8; the walk from 50
                      // starts a block at 100 as before, yet splits every gap after it.
                      BlockCase{"ReformSplitsABlockThatGrewByJoining",
                                {0, 100, 108, 116, 124, 132, 50},
                                {{0, 0}, {50, 50}, {100, 100}, {108, 108}, {116, 116}, {124, 124}, {132, 132}}},
                      // The same for blocks joined in front: 95 joins 100..108 (a gap of
                      // exactly 8), 100 joins 106..132 (a span of exactly 32).
                      BlockCase{"ReformSplitsAGapJoinedBehindTheFront",
                                {100, 108, 95, 40, 60},
                                {{40, 40}, {60, 60}, {95, 100}, {108, 108}}},
                      BlockCase{"ReformSplitsASpanJoinedInFront",
                                {132, 127, 120, 113, 106, 100, 40, 60},
                                {{40, 40}, {60, 60}, {100, 127}, {132, 132}}}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

// A fixture of its own lets the bit cases reuse the instantiation prefix "Orders" without clashing
// with the word cases.
class BitCacheBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BitCacheBlocks, FormsBlocksFromTrackingOrder) {
    BitCache cache;
    EXPECT_EQ(BlocksAfterTracking(cache, GetParam().order), GetParam().expected);
}

// The same inclusive limits at bit scale: 128 - 0 joins and 129 - 0 does not. In the last case
// 1025 lies one past its neighbour, yet 1025 - 0 exceeds 1024, so it gets a block of its own.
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

// The block-forming rule written out as plainly as it reads, over a sorted
// array, with the re-forming walk always running to the end of the cache.
class ReferenceBlocks {
public:
    ReferenceBlocks(uint32_t spanLimit, uint32_t gapLimit) : spanLimit(spanLimit), gapLimit(gapLimit) {}

    // Returns false for a repeated offset and leaves the flags as they are. A new element either
    // extends a block at one end, falls inside one, or starts a re-forming walk at its own
    // position.
    bool Track(uint32_t offset) {
        // The first position not below the offset is both where a repeat would be found and where
        // an insertion keeps the array ascending, which the unsigned subtractions below rely on.
        const size_t at = std::lower_bound(offsets.begin(), offsets.end(), offset) - offsets.begin();
        if (at < offsets.size() && offsets[at] == offset)
            return false;
        offsets.insert(offsets.begin() + at, offset);
        // The zero matters: EndFrom walks past an element without flags, so one put inside a block
        // does not hide that block's real end.
        flags.insert(flags.begin() + at, 0);
        solitary.insert(solitary.begin() + at, false);
        if (offsets.size() == 1) {
            flags[0] = BLOCK_START | BLOCK_END;
        } else if (at == 0) {
            // In front of every element: join the first block if it still fits.
            if (!solitary[1] && offsets[EndFrom(1)] - offset <= spanLimit && offsets[1] - offset <= gapLimit) {
                // The start mark moves to the new element and the end mark stays put. After 8,
                // tracking 0 leaves 0 with the start and 8 with the end, giving the block 0..8.
                flags[1] &= ~BLOCK_START;
                flags[0] = BLOCK_START;
            } else {
                flags[0] = BLOCK_START | BLOCK_END;
            }
        } else {
            size_t first = at - 1;
            // Stops at index 0 at the latest, since the first element of the array carries
            // BLOCK_START in each state the methods leave behind.
            while (!(flags[first] & BLOCK_START))
                --first;
            const size_t last = EndFrom(first);
            // With 0 and 8 joined, tracking 4 finds the end at 8, beyond 4, so the block already
            // covers it.
            if (offsets[last] > offset) {
                // inside the block before: no flags
            } else if (!solitary[last] && offset - offsets[first] <= spanLimit && offset - offsets[last] <= gapLimit) {
                // Here the block's old end sits directly before the new element, so moving the end
                // mark is enough and later blocks stay untouched.
                flags[last] &= ~BLOCK_END;
                flags[at] = BLOCK_END;
            } else {
                // The block before keeps its end mark, as the new element lies past it. With
                // limits 32 and 8 and the order 0, 20, 12, the gap of 12 from 0 is too wide, so
                // the walk starts at 12 and splits again at 20 because 20 - 12 reaches 8.
                ReformFrom(at);
            }
        }
        return true;
    }

    // A solitary element's block is split around it.
    void MarkSolitary(uint32_t offset) {
        // Only the neighbours' flags change, no walk is made. Marking 8 in a block of 0, 8 and 16
        // ends a block at 0, starts one at 16 and leaves three blocks of one element. A neighbour
        // is touched only if it shared the block, which also keeps the indices in range.
        const size_t at = IndexOf(offset);
        if (at == offsets.size() || solitary[at])
            return;
        solitary[at] = true;
        if (!(flags[at] & BLOCK_START))
            flags[at - 1] |= BLOCK_END;
        if (!(flags[at] & BLOCK_END))
            flags[at + 1] |= BLOCK_START;
        flags[at] = BLOCK_START | BLOCK_END;
    }

    // The walk re-forms everything from the block before the element on.
    void ClearSolitary(uint32_t offset) {
        const size_t at = IndexOf(offset);
        if (at == offsets.size() || !solitary[at])
            return;
        solitary[at] = false;
        size_t from = at;
        // The walk has to begin at the start of the preceding block for the element to be able to
        // rejoin it. With limits 32 and 8, clearing 5 between 0 and 10 walks from 0 and gives
        // 0..10. A solitary predecessor would be split off anyway, so then the walk starts at the
        // element itself.
        if (at > 0 && !solitary[at - 1]) {
            from = at - 1;
            while (!(flags[from] & BLOCK_START))
                --from;
        }
        ReformFrom(from);
    }

    void SetSpanLimit(uint32_t limit) {
        // An unchanged limit must not trigger a walk: it splits at gaps that joining accepts, so 0
        // and 8, joined under a gap limit of 8, would come apart.
        if (limit == spanLimit)
            return;
        spanLimit = limit;
        if (!offsets.empty())
            ReformFrom(0);
    }

    const std::vector<uint32_t> &Offsets() const { return offsets; }
    const std::vector<uint8_t> &Flags() const { return flags; }

private:
    // The first element with BLOCK_END from i on (the new element has none yet).
    size_t EndFrom(size_t i) const {
        // The bound on i keeps the search inside the array even if no end mark follows.
        while (!(flags[i] & BLOCK_END) && i + 1 < flags.size())
            ++i;
        return i;
    }

    size_t IndexOf(uint32_t offset) const {
        const size_t at = std::lower_bound(offsets.begin(), offsets.end(), offset) - offsets.begin();
        // The array size serves as "not found", which callers test before they index.
        return at < offsets.size() && offsets[at] == offset ? at : offsets.size();
    }

    // Rebuilds the flags from the given element to the end of the array and leaves those before it
    // alone. The caller must pass an element that is to start a block.
    void ReformFrom(size_t at) {
        flags[at] = BLOCK_START;
        size_t first = at;
        for (size_t x = at + 1; x < offsets.size(); ++x) {
            flags[x] = 0;
            // Reaching a limit is enough to split here, while Track joins at the limit itself.
            // Both neighbours are tested for being solitary, so such an element is cut off from
            // the one before it and from the one after it.
            if (offsets[x] - offsets[first] >= spanLimit || offsets[x] - offsets[x - 1] >= gapLimit || solitary[x] ||
                solitary[x - 1]) {
                flags[x - 1] |= BLOCK_END;
                flags[x] |= BLOCK_START;
                first = x;
            }
        }
        // Inside the loop an end is set only when a next block starts, so the last block has to be
        // closed here.
        flags.back() |= BLOCK_END;
    }

    uint32_t spanLimit;
    uint32_t gapLimit;
    // This and the two vectors below are parallel: index i describes one element in all three, so
    // each insertion has to be made in all of them at the same place.
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> flags;
    std::vector<bool> solitary;
};

// Tracks the order into a cache and into the reference, comparing the result
// of every step and the flags of every element after it.
::testing::AssertionResult SameBlocks(const ValueCache &cache, const ReferenceBlocks &reference,
                                      const std::string &where) {
    const auto &entries = cache.AllEntries();
    // Comparing the sizes first keeps the index into the reference in range during the loop.
    if (entries.size() != reference.Offsets().size())
        return ::testing::AssertionFailure() << entries.size() << " elements" << where;
    size_t i = 0;
    for (const auto &item : entries) {
        // Both sides are walked by position, so a wrong offset shows up as well as wrong flags.
        // The flags are cast to int for the message because a uint8_t would be streamed as a
        // character.
        if (item.first != reference.Offsets()[i] || item.second.blockFlags != reference.Flags()[i])
            return ::testing::AssertionFailure()
                   << "element " << item.first << " has flags " << int(item.second.blockFlags) << ", the rule gives "
                   << reference.Offsets()[i] << " flags " << int(reference.Flags()[i]) << where;
        ++i;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult TracksAsTheRuleSays(uint32_t spanLimit, uint32_t gapLimit,
                                               const std::vector<uint32_t> &order) {
    ValueCache cache(spanLimit, gapLimit);
    ReferenceBlocks reference(spanLimit, gapLimit);
    for (size_t step = 0; step < order.size(); ++step) {
        std::ostringstream where;
        where << " at step " << step << " (tracking " << order[step] << ")";
        // The whole order is printed only for short runs; the 2000 elements of the long pass would
        // bury the message.
        if (order.size() <= 40) {
            where << " of the order";
            for (uint32_t offset : order)
                where << ' ' << offset;
        }
        const bool added = cache.Track(order[step]);
        if (added != reference.Track(order[step]))
            return ::testing::AssertionFailure() << "Track gave " << added << where.str();
        // Compared at each step rather than once at the end, because a later walk can rebuild the
        // flags and hide an earlier difference.
        const ::testing::AssertionResult same = SameBlocks(cache, reference, where.str());
        if (!same)
            return same;
    }
    return ::testing::AssertionSuccess();
}

struct Limits {
    const char *name;
    uint32_t spanLimit;
    uint32_t gapLimit;
};

void PrintTo(const Limits &limits, std::ostream *os) {
    *os << limits.name;
}

class TrackingOrders : public ::testing::TestWithParam<Limits> {};

// Small element sets in random orders: offsets on a grid of 1, half the gap
// limit or the whole gap limit, so that gaps and spans of exactly the limits
// are common; some sets sit at the top of the key range; repeats are kept.
// Every third order is mostly descending.
TEST_P(TrackingOrders, RandomOrdersGiveTheRulesBlocksAtEveryStep) {
    const uint32_t span = GetParam().spanLimit;
    const uint32_t gap = GetParam().gapLimit;
    // A fixed seed, with plain remainders instead of library distributions, repeats the same
    // orders on each run, so a reported run number can be replayed.
    std::mt19937 random(7);
    for (int run = 0; run < 400; ++run) {
        // With a gap limit of 8 the grids are 1, 4 and 8. The lower bound of 1 keeps a small gap
        // limit from giving a grid of zero, which would also be a divisor below.
        const uint32_t grids[] = {1, std::max(gap / 2, 1u), gap};
        const uint32_t grid = grids[random() % 3];
        const uint32_t count = 1 + random() % 120;
        // Scales the range so that the mean distance between draws is about half to twice the gap
        // limit, whatever the grid. For 10 elements, a gap limit of 8 and a grid of 4 this gives
        // 11 to 41 cells.
        const uint32_t cells = 1 + count * (1 + random() % 4) * std::max(gap / grid, 1u) / 2;
        const uint64_t width = uint64_t(cells) * grid;
        // Computed in 64 bits, as 0x100000000 does not fit in 32. The largest offset is then
        // 0x100000000 - grid, which on a grid of 1 is the top key 0xFFFFFFFF.
        const uint64_t base = random() % 4 == 0 ? 0x100000000u - width : random() % 1000;
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < count; ++i)
            order.push_back(static_cast<uint32_t>(base + uint64_t(random() % cells) * grid));
        if (run % 3 == 1) {
            // Mostly descending: many elements come in front of all the others.
            std::sort(order.rbegin(), order.rend());
            for (uint32_t i = 0; i < count / 4; ++i) {
                // Drawn in a statement of its own, so the sequence of random numbers does not
                // depend on the order in which the arguments of swap are evaluated.
                const uint32_t a = random() % count;
                std::swap(order[a], order[random() % count]);
            }
        }
        ASSERT_TRUE(TracksAsTheRuleSays(span, gap, order)) << "run " << run;
    }
}

// A long dense first pass in shuffled order, where walks cross many blocks
// that grew by joining.
TEST_P(TrackingOrders, LongShuffledPassGivesTheRulesBlocksAtEveryStep) {
    // A gap limit of 8 gives a step of 3: elements one or two steps apart can join, three steps
    // make 9 and cannot. How blocks grow therefore depends on which elements of the shuffle have
    // arrived.
    const uint32_t step = std::max(GetParam().gapLimit * 3 / 8, 1u);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < 2000; ++i)
        order.push_back(i * step);
    std::mt19937 random(11);
    std::shuffle(order.begin(), order.end(), random);
    EXPECT_TRUE(TracksAsTheRuleSays(GetParam().spanLimit, GetParam().gapLimit, order));
}

// Holes learned, mended and smaller requests asked for, between the
// elements of a first pass: every step gives the rule's blocks, no block
// holds a solitary element with others, and no block reaches past the span.
TEST_P(TrackingOrders, SolitaryElementsAndSpanChangesGiveTheRulesBlocks) {
    const uint32_t span = GetParam().spanLimit;
    const uint32_t gap = GetParam().gapLimit;
    std::mt19937 random(13);
    for (int run = 0; run < 200; ++run) {
        ValueCache cache(span, gap);
        ReferenceBlocks reference(span, gap);
        std::vector<uint32_t> tracked;
        const uint32_t cells = 20 + random() % 200;
        for (int step = 0; step < 150; ++step) {
            std::ostringstream where;
            where << " at step " << step << " of run " << run;
            // Six draws in ten track, two mark, one clears and one changes the span. While nothing
            // is tracked each draw tracks, so the picks from the list below never divide by zero.
            const uint32_t what = random() % 10;
            if (what < 6 || tracked.empty()) {
                const uint32_t offset = random() % cells * std::max(gap / 2, 1u);
                where << " (tracking " << offset << ")";
                // Only newly added offsets are listed, so each tracked element is equally likely
                // to be picked later.
                if (cache.Track(offset))
                    tracked.push_back(offset);
                reference.Track(offset);
            } else if (what < 8) {
                const uint32_t offset = tracked[random() % tracked.size()];
                where << " (solitary " << offset << ")";
                cache.MarkSolitary(offset);
                reference.MarkSolitary(offset);
            } else if (what < 9) {
                // The pick may not be solitary at all; the reference then does nothing, and the
                // cache has to leave its blocks alone too.
                const uint32_t offset = tracked[random() % tracked.size()];
                where << " (no longer solitary " << offset << ")";
                cache.ClearSolitary(offset);
                reference.ClearSolitary(offset);
            } else {
                // Covers 0 to the original span inclusive. At 0 distinct elements cannot share a
                // block, and a later draw may raise the limit again, so blocks must also be able
                // to grow back.
                const uint32_t limit = random() % (span + 1);
                where << " (span " << limit << ")";
                cache.SetSpanLimit(limit);
                reference.SetSpanLimit(limit);
            }
            ASSERT_TRUE(SameBlocks(cache, reference, where.str()));
            Blocks blocks;
            ASSERT_TRUE(BlocksOf(cache, &blocks));
            // These checks do not use the reference, so a mistake shared by both implementations
            // would still be caught. The span is measured against the limit in force now, not the
            // one the cache was built with.
            for (const Block &block : blocks) {
                ASSERT_LE(block.second - block.first, cache.SpanLimit()) << where.str();
                for (auto it = cache.AllEntries().lower_bound(block.first);
                     it != cache.AllEntries().end() && it->first <= block.second; ++it)
                    ASSERT_TRUE(!it->second.solitary || block.first == block.second) << where.str();
            }
        }
    }
}

// Besides the two real caches, small limits are tried: 5 and 2, where whole gaps do not add up to
// the span, and 3 and 3, where the span test alone already decides each split.
INSTANTIATE_TEST_SUITE_P(Limits, TrackingOrders,
                         ::testing::Values(Limits{"WordCache", WordCache::kSpanLimit, WordCache::kGapLimit},
                                           Limits{"BitCache", BitCache::kSpanLimit, BitCache::kGapLimit},
                                           Limits{"SpanNotAMultipleOfGap", 5, 2}, Limits{"SpanEqualsGap", 3, 3}),
                         [](const ::testing::TestParamInfo<Limits> &info) { return std::string(info.param.name); });

TEST(ValueCacheTest, PlanBlockGivesFirstElementAndCount) {
    WordCache cache;
    BlocksAfterTracking(cache, {0, 8, 16, 24, 32, 50});
    uint32_t start = 99, count = 99;
    // Asked about an element in the middle, the plan still starts at the front of its block: 0..32
    // is 32 - 0 + 1 = 33 elements, including untracked ones in between.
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
    // A deep copy of the map, since auto drops the reference; bound by reference it would compare
    // the cache with itself.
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
    // The first lookup of an unknown element returns true although there is no value, so true
    // alone does not mean the result was written. The second lookup finds it tracked but not fresh
    // and returns false.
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
    // Value i belongs to element start + i, so the seven values cover 0..6 and element 4 receives
    // 104.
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
    // The third argument decides whether the value is used up: false leaves it for the next
    // lookup, true makes the one after that fail.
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
    // The range 5..7 falls between the tracked 0 and 20, so the store reports false. Element 0
    // must keep its earlier value 5 and its fresh mark of -1, and 20 must stay at 0.
    EXPECT_FALSE(cache.Store(values, 5, 3));
    EXPECT_EQ(cache.Find(0)->fresh, -1);
    EXPECT_EQ(cache.Find(0)->value, 5u);
    EXPECT_EQ(cache.Find(20)->fresh, 0);
}

TEST(ValueCacheTest, StoreRangeEndsBeforeStartPlusCount) {
    WordCache cache;
    BlocksAfterTracking(cache, {3, 4});
    const uint32_t values[] = {30, 31, 32, 33};
    // Four values from 0 reach elements 0..3. Element 4 equals start + count and must stay without
    // a value.
    ASSERT_TRUE(cache.Store(values, 0, 4));
    EXPECT_EQ(cache.Find(3)->fresh, -1);
    EXPECT_EQ(cache.Find(4)->fresh, 0);
}

TEST(ValueCacheTest, StoreAtTheTopOfTheKeyRangeDoesNotWrap) {
    WordCache cache;
    cache.Track(0);
    cache.Track(0xFFFFFFFFu);
    const uint32_t values[] = {9, 9};
    // 0xFFFFFFFE + 2 wraps to 0 in 32 bits, so an end computed that way would lie before the
    // start. The last element has to be filled and element 0 left alone.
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
    // Element 4 joined 0 through the update alone, so the block spans 4 - 0 + 1 = 5 elements.
    EXPECT_EQ(count, 5u);
}

// The age bound is inclusive: a value exactly maxAgeMs old is still the
// device's, one a millisecond older is not and stays withdrawn.
TEST(ValueCacheTest, AValueExactlyAsOldAsTheBoundIsHandedOutOneOlderIsNot) {
    struct AgeCase {
        int64_t maxAgeMs;
        int64_t ageMs;
        bool handedOut;
    };
    const AgeCase cases[] = {{10000, 9999, true}, {10000, 10000, true}, {10000, 10001, false},
                             {0, 0, true},        {0, 1, false},        {1, 1, true}};
    for (const AgeCase &c : cases) {
        SCOPED_TRACE("max age " + std::to_string(c.maxAgeMs) + " ms, value " + std::to_string(c.ageMs) + " ms old");
        WordCache cache;
        cache.Track(7);
        const uint32_t stored = 42;
        const int64_t storedAtMs = 5000;
        ASSERT_TRUE(cache.Store(&stored, 7, 1, storedAtMs));
        uint32_t result = 0;
        // The lookup does not consume, so a failure of the second one can come only from age. With
        // a bound of 10000, a value stored at 5000 is still given out at 15000 and refused at
        // 15001.
        EXPECT_EQ(cache.Lookup(&result, 7, false, true, storedAtMs + c.ageMs, c.maxAgeMs), c.handedOut);
        // A refused lookup must leave the result at its initial 0 instead of passing on the old
        // value.
        EXPECT_EQ(result, c.handedOut ? stored : 0u);
        // Withdrawn for good: a later look at the same instant finds nothing either.
        EXPECT_EQ(cache.Lookup(&result, 7, false, true, storedAtMs + c.ageMs, c.maxAgeMs), c.handedOut);
    }
}

} // namespace
