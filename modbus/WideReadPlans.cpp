/*
 * Answers which request reads an item from a kept plan, planning again only when an input of that
 * plan has changed. The sorted items and the plan's blockOf share their indices, so both are
 * replaced together. Reply times are smoothed separately into a turn-round that moves in steps.
 */
#include "modbus/WideReadPlans.h"

#include <algorithm>
#include <cstdlib>

// The first sample is taken whole, later ones by a quarter of their difference. From a planned
// 2000, a sample of 2400 changes nothing (400 < 500); then 3000 smooths to 2550, which is adopted.
void StationTurnaround::Sample(int64_t us) {
    us = std::max<int64_t>(0, us);
    smoothedUs = smoothedUs < 0 ? us : smoothedUs + (us - smoothedUs) / 4;
    if (std::llabs(smoothedUs - plannedUs) >= std::max<int64_t>(500, plannedUs / 4))
        plannedUs = smoothedUs;
}

bool WideBlocks::Stale(const ValueCache &words, const ValueCache *pairs, const RequestCost &cost,
                       const PlanLimits &limits) const {
    // The caches only grow, so their sizes tell whether an element came.
    return !planned || words.AllEntries().size() != wordCount ||
           (pairs ? pairs->AllEntries().size() : 0) != pairCount || !(cost == plannedCost) ||
           limits.maxSpan != plannedLimits.maxSpan || limits.holes != plannedLimits.holes;
}

bool WideBlocks::BlockOf(const PlanItem &item, const ValueCache &words, const ValueCache *pairs,
                         const RequestCost &cost, const PlanLimits &limits, PlannedBlock *block) {
    if (Stale(words, pairs, cost, limits)) {
        // Built whole before anything is kept, so that running out of memory
        // leaves the last plan as it was.
        std::vector<PlanItem> tracked;
        tracked.reserve(words.AllEntries().size() + (pairs ? pairs->AllEntries().size() : 0));
        for (const auto &entry : words.AllEntries())
            tracked.push_back({entry.first, 1});
        if (pairs)
            for (const auto &entry : pairs->AllEntries())
                tracked.push_back({entry.first, 2});
        std::sort(tracked.begin(), tracked.end());
        WidePlan fresh = PlanWide(tracked, cost, limits);
        // Copying the holes may allocate, so it comes before the swap.
        PlanLimits keptLimits = limits;
        items.swap(tracked);
        plan = std::move(fresh);
        plannedLimits = std::move(keptLimits);
        plannedCost = cost;
        wordCount = words.AllEntries().size();
        pairCount = pairs ? pairs->AllEntries().size() : 0;
        planned = true;
    }
    const auto found = std::lower_bound(items.begin(), items.end(), item);
    // The search may land on a neighbour: {10, 2} finds {12, 1} if only register 10 precedes it.
    if (found == items.end() || !(*found == item))
        return false;
    *block = plan.blocks[plan.blockOf[static_cast<size_t>(found - items.begin())]];
    return true;
}
