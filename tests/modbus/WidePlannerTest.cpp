#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "modbus/WidePlanner.h"

void PrintTo(const PlannedBlock &block, std::ostream *os) {
    *os << block.start << "+" << block.count;
}

namespace {

// 10-bit characters (8N1) and the frame silence of 3.5 of them, at 9600 baud.
constexpr uint64_t kCharacter9600Ns = 10'000'000'000ull / 9600;
constexpr uint64_t kCharacter115200Ns = 10'000'000'000ull / 115200;
constexpr uint64_t kTurnaroundNs = 2'000'000;

RequestCost Line9600() {
    return RequestCost::ForLine(kCharacter9600Ns, kCharacter9600Ns * 7 / 2, kTurnaroundNs, false);
}

// A plan written down as the test reads it: the runs of items, each a request
// over the hull of its items.
struct Run {
    size_t first; // item indices, inclusive
    size_t last;
};

uint32_t HullLast(const std::vector<PlanItem> &items, const Run &run) {
    uint32_t last = 0;
    for (size_t k = run.first; k <= run.last; ++k)
        last = std::max(last, items[k].first + items[k].width - 1);
    return last;
}

// The time on the line of a request for `count` elements, worked out from
// the frame: 8 request bytes, 5 reply bytes around the data, the data.
uint64_t RequestNs(const RequestCost &cost, uint32_t count) {
    const uint64_t data = cost.bits ? (count + 7) / 8 : 2ull * count;
    return cost.overheadNs + (data)*cost.characterNs;
}

bool Allowed(const std::vector<PlanItem> &items, const Run &run, const PlanLimits &limits) {
    if (run.first == run.last)
        return true;
    const uint32_t first = items[run.first].first;
    const uint32_t last = HullLast(items, run);
    if (last - first + 1 > limits.maxSpan)
        return false;
    for (const PlanItem &hole : limits.holes)
        if (hole.first >= first && hole.first + hole.width - 1 <= last)
            return false;
    return true;
}

// The cheapest plan by trying every set of cuts between neighbouring items.
uint64_t BruteForceOptimum(const std::vector<PlanItem> &items, const RequestCost &cost, const PlanLimits &limits) {
    const size_t n = items.size();
    uint64_t best = std::numeric_limits<uint64_t>::max();
    for (uint32_t cuts = 0; cuts < (1u << (n - 1)); ++cuts) {
        uint64_t total = 0;
        bool allowed = true;
        size_t first = 0;
        for (size_t k = 0; k < n && allowed; ++k) {
            if (k + 1 < n && !(cuts & (1u << k)))
                continue;
            const Run run{first, k};
            allowed = Allowed(items, run, limits);
            total += RequestNs(cost, HullLast(items, run) - items[first].first + 1);
            first = k + 1;
        }
        if (allowed)
            best = std::min(best, total);
    }
    return best;
}

// Checks a plan block by block: every item lies whole in the block it is
// given, a block reads exactly the hull of its items, and a block of several
// items keeps to the limits. Returns the plan's cost worked out from its blocks.
uint64_t CheckedCost(const std::vector<PlanItem> &items, const WidePlan &plan, const RequestCost &cost,
                     const PlanLimits &limits) {
    EXPECT_EQ(plan.blockOf.size(), items.size());
    uint64_t total = 0;
    for (size_t b = 0; b < plan.blocks.size(); ++b) {
        const PlannedBlock &block = plan.blocks[b];
        std::vector<size_t> members;
        for (size_t k = 0; k < items.size(); ++k)
            if (plan.blockOf[k] == b)
                members.push_back(k);
        EXPECT_FALSE(members.empty()) << "block " << b << " reads no item";
        if (members.empty())
            continue;
        uint32_t first = std::numeric_limits<uint32_t>::max();
        uint32_t last = 0;
        for (size_t k : members) {
            const PlanItem &item = items[k];
            // A pair is read whole by its own block, never split.
            EXPECT_GE(item.first, block.start);
            EXPECT_LE(item.first + item.width, block.start + block.count);
            first = std::min(first, item.first);
            last = std::max(last, item.first + item.width - 1);
        }
        EXPECT_EQ(block.start, first);
        EXPECT_EQ(block.count, last - first + 1);
        if (members.size() > 1) {
            EXPECT_LE(block.count, limits.maxSpan);
            for (const PlanItem &hole : limits.holes)
                EXPECT_FALSE(hole.first >= block.start && hole.first + hole.width <= block.start + block.count)
                    << "block " << block.start << "+" << block.count << " takes in hole " << hole.first << "+"
                    << hole.width;
        }
        total += RequestNs(cost, block.count);
    }
    return total;
}

TEST(WidePlanner, MatchesTheBruteForceOptimumOnRandomTagSets) {
    std::mt19937 random(20261218);
    const auto below = [&random](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
    for (int round = 0; round < 3000; ++round) {
        const size_t n = 1 + below(12);
        std::set<PlanItem> chosen;
        while (chosen.size() < n)
            chosen.insert(PlanItem{below(70), below(3) == 0 ? 2u : 1u});
        const std::vector<PlanItem> items(chosen.begin(), chosen.end());
        PlanLimits limits;
        limits.maxSpan = 1 + below(45);
        for (uint32_t h = below(4); h > 0; --h)
            limits.holes.push_back({below(70), below(3) == 0 ? 2u : 1u});
        std::sort(limits.holes.begin(), limits.holes.end());
        limits.holes.erase(std::unique(limits.holes.begin(), limits.holes.end()), limits.holes.end());
        const bool bits = below(4) == 0;
        const uint64_t character = below(2) ? kCharacter9600Ns : kCharacter115200Ns;
        const RequestCost cost = RequestCost::ForLine(character, character * 7 / 2, below(20) * 1'000'000ull, bits);

        const WidePlan plan = PlanWide(items, cost, limits);
        const uint64_t optimum = BruteForceOptimum(items, cost, limits);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << n << " items, span " << limits.maxSpan);
        const uint64_t planned = CheckedCost(items, plan, cost, limits);
        EXPECT_EQ(planned, plan.costNs);
        EXPECT_EQ(planned, optimum); // exact: within 1.00 x the optimum
        if (HasFailure())
            break;
    }
}

struct GapCase {
    const char *name;
    std::vector<PlanItem> items;
    uint32_t maxSpan;
    std::vector<PlanItem> holes;
    std::vector<PlannedBlock> expected;
};

void PrintTo(const GapCase &c, std::ostream *os) {
    *os << c.name;
}

class WidePlannerAt9600 : public ::testing::TestWithParam<GapCase> {};

// At 9600 baud with a 2 ms turn-round a request's overhead is 19.19 ms and a
// register in a gap 2.08 ms: a gap of 9 registers is read through, 10 are not.
TEST_P(WidePlannerAt9600, ReadsThroughAGapOnlyWhereThatIsCheaper) {
    const GapCase &c = GetParam();
    PlanLimits limits;
    limits.maxSpan = c.maxSpan;
    limits.holes = c.holes;
    EXPECT_EQ(PlanWide(c.items, Line9600(), limits).blocks, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WidePlannerAt9600,
    ::testing::Values(
        GapCase{"GapOfNineJoins", {{0, 1}, {10, 1}}, 125, {}, {{0, 11}}},
        GapCase{"GapOfTenSplits", {{0, 1}, {11, 1}}, 125, {}, {{0, 1}, {11, 1}}},
        GapCase{"WordsAndPairsTogether", {{0, 1}, {1, 2}, {5, 1}, {6, 2}}, 125, {}, {{0, 8}}},
        GapCase{"PairOverTheSpanLimitStaysWhole", {{0, 1}, {3, 2}}, 4, {}, {{0, 1}, {3, 2}}},
        GapCase{"SpanOfExactlyTheLimit", {{0, 1}, {3, 1}}, 4, {}, {{0, 4}}},
        // A pair refused alone: a request may hold one of its registers, not both.
        GapCase{"PairHoleKeepsItsRegistersApart", {{0, 1}, {1, 2}, {2, 1}}, 125, {{1, 2}}, {{0, 1}, {1, 2}, {2, 1}}},
        GapCase{"PairHoleLetsAWordOfItJoin", {{0, 1}, {2, 1}}, 125, {{2, 2}}, {{0, 3}}},
        GapCase{"HoleSplits", {{0, 1}, {2, 1}}, 125, {{1, 1}}, {{0, 1}, {2, 1}}},
        GapCase{"HoleUnderTheSecondRegisterOfAPair", {{0, 1}, {2, 2}, {6, 1}}, 125, {{3, 1}}, {{0, 1}, {2, 2}, {6, 1}}},
        GapCase{"ItemOnAHoleIsReadAlone", {{0, 1}, {1, 1}, {2, 1}}, 125, {{1, 1}}, {{0, 1}, {1, 1}, {2, 1}}},
        // A chain of overlapping pairs longer than the limit is cut between
        // pairs: the blocks overlap by a register rather than split one (of
        // the cuts that cost the same, the one with the longer last request).
        GapCase{"OverlappingPairsLongerThanTheLimit", {{0, 2}, {1, 2}, {2, 2}, {3, 2}}, 4, {}, {{0, 2}, {1, 4}}},
        GapCase{"FarApartWithinTheLimitSplits", {{0, 1}, {124, 1}}, 125, {}, {{0, 1}, {124, 1}}},
        GapCase{"LimitOfOneRegister", {{0, 1}, {1, 1}, {2, 2}}, 1, {}, {{0, 1}, {1, 1}, {2, 2}}}),
    [](const ::testing::TestParamInfo<GapCase> &info) { return info.param.name; });

TEST(WidePlanner, BitsCostAnEighthOfAByteEach) {
    // At 9600 a request costs about 18.4 data bytes: bits 130 apart share a
    // request (17 bytes), 160 apart (21 bytes) do not; the 2000 limit holds.
    const RequestCost bits = RequestCost::ForLine(kCharacter9600Ns, kCharacter9600Ns * 7 / 2, kTurnaroundNs, true);
    PlanLimits limits;
    limits.maxSpan = 2000;
    EXPECT_EQ(PlanWide({{0, 1}, {130, 1}}, bits, limits).blocks, (std::vector<PlannedBlock>{{0, 131}}));
    EXPECT_EQ(PlanWide({{0, 1}, {160, 1}}, bits, limits).blocks, (std::vector<PlannedBlock>{{0, 1}, {160, 1}}));
    std::vector<PlanItem> dense;
    for (uint32_t e = 0; e < 2100; e += 50)
        dense.push_back({e, 1});
    for (const PlannedBlock &block : PlanWide(dense, bits, limits).blocks)
        EXPECT_LE(block.count, 2000u);
}

TEST(WidePlanner, NoItemsNoRequests) {
    const WidePlan plan = PlanWide({}, Line9600(), PlanLimits{});
    EXPECT_TRUE(plan.blocks.empty());
    EXPECT_EQ(plan.costNs, 0u);
}

} // namespace
