// The wide plans of one driver's reads: for each station and area the cut of
// its tracked elements into requests (WidePlanner), kept until the elements,
// the line's cost or the station's limits change, and the turn-round of each
// station, measured from its replies, that the cost of a request counts.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "modbus/ValueCache.h"
#include "modbus/WidePlanner.h"

// The time a station takes beyond the bytes of an exchange: a smoothed mean
// of what its replies showed. Plans follow it only once it has moved by a
// quarter (and at least half a millisecond), so that they do not change with
// every reply.
class StationTurnaround {
public:
    static constexpr int64_t kAssumedUs = 2000; // until a reply has been timed

    void Sample(int64_t us);
    int64_t PlannedUs() const { return plannedUs; }

private:
    int64_t smoothedUs = -1;
    int64_t plannedUs = kAssumedUs;
};

// The plan of one station's area.
class WideBlocks {
public:
    // The request that reads `item` (tracked in `words`, or in `pairs` as a
    // pair; pairs is null for bits). Re-plans first when the caches grew or
    // the cost or the limits differ from those of the plan. False when the
    // item is not tracked.
    bool BlockOf(const PlanItem &item, const ValueCache &words, const ValueCache *pairs, const RequestCost &cost,
                 const PlanLimits &limits, PlannedBlock *block);

private:
    bool Stale(const ValueCache &words, const ValueCache *pairs, const RequestCost &cost,
               const PlanLimits &limits) const;

    std::vector<PlanItem> items;
    WidePlan plan;
    bool planned = false;
    size_t wordCount = 0;
    size_t pairCount = 0;
    RequestCost plannedCost;
    PlanLimits plannedLimits;
};

class WideReadPlans {
public:
    // The plan of a station's area (the driver's area number), created empty.
    WideBlocks &For(uint32_t station, int16_t area) { return plans[{station, area}]; }
    StationTurnaround &Turnaround(uint32_t station) { return turnarounds[station]; }

private:
    std::map<std::pair<uint32_t, int16_t>, WideBlocks> plans;
    std::map<uint32_t, StationTurnaround> turnarounds;
};
