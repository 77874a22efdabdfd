#include "modbus/WidePlanner.h"

#include <algorithm>
#include <limits>
#include <utility>

RequestCost RequestCost::ForLine(uint64_t characterNs, uint64_t silenceNs, uint64_t turnaroundNs, bool bits) {
    RequestCost cost;
    cost.overheadNs = (kRequestBytes + kReplyFrameBytes) * characterNs + silenceNs + turnaroundNs;
    cost.characterNs = characterNs;
    cost.bits = bits;
    return cost;
}

namespace {

// Whether first..last takes in the whole of a hole.
bool TakesInAHole(const std::vector<PlanItem> &holes, uint32_t first, uint32_t last) {
    for (auto hole = std::lower_bound(holes.begin(), holes.end(), PlanItem{first, 0});
         hole != holes.end() && hole->first <= last; ++hole)
        if (hole->Last() <= last)
            return true;
    return false;
}

} // namespace

WidePlan PlanWide(const std::vector<PlanItem> &items, const RequestCost &cost, const PlanLimits &limits) {
    const size_t n = items.size();
    // best[j]: the cheapest plan of the first j items; from[j]: the first item
    // of its last request.
    std::vector<uint64_t> best(n + 1, std::numeric_limits<uint64_t>::max());
    std::vector<size_t> from(n + 1, 0);
    best[0] = 0;
    for (size_t j = 1; j <= n; ++j) {
        const PlanItem &lastItem = items[j - 1];
        uint32_t last = lastItem.Last();
        // Widen the last request to the front while it fits; its span and the
        // holes it takes in only grow, so the first misfit ends the search.
        for (size_t i = j; i >= 1; --i) {
            const uint32_t first = items[i - 1].first;
            last = std::max(last, items[i - 1].Last());
            if (i < j && (last - first + 1 > limits.maxSpan || TakesInAHole(limits.holes, first, last)))
                break;
            const uint64_t total = best[i - 1] + cost.BlockNs(last - first + 1);
            if (total <= best[j]) { // an equal cost takes the longer request
                best[j] = total;
                from[j] = i;
            }
        }
    }

    WidePlan plan;
    plan.costNs = best[n];
    plan.blockOf.assign(n, 0);
    // Back from the last item: each request's items are from[j]..j.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t j = n; j >= 1; j = from[j] - 1)
        runs.emplace_back(from[j], j);
    std::reverse(runs.begin(), runs.end());
    for (const auto &[i, j] : runs) {
        uint32_t last = 0;
        for (size_t k = i; k <= j; ++k) {
            last = std::max(last, items[k - 1].Last());
            plan.blockOf[k - 1] = static_cast<uint32_t>(plan.blocks.size());
        }
        const uint32_t first = items[i - 1].first;
        plan.blocks.push_back({first, last - first + 1});
    }
    return plan;
}
