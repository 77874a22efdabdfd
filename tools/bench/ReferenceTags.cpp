#include "tools/bench/ReferenceTags.h"

#include "modbus/WidePlanner.h"

#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <utility>

namespace {

constexpr char kAreas[] = {'0', '3', '4'};
constexpr uint32_t kLongestGap = 12;
// Where the first tag of a station's area lies: element 1 to this.
constexpr uint32_t kFirstElementRange = 40;

int AreaOrder(char area) {
    return static_cast<int>(std::find(std::begin(kAreas), std::end(kAreas), area) - std::begin(kAreas));
}

} // namespace

std::string BenchTag::Text() const {
    return std::string(1, area) + "x" + std::to_string(element) + (area == '0' ? ":bit" : pair ? ":float" : ":short");
}

BenchRequest BenchTag::OwnRequest() const {
    const uint8_t function = area == '0' ? 1 : area == '3' ? 4 : 3;
    return BenchRequest{station, function, static_cast<uint16_t>(element - 1), static_cast<uint16_t>(pair ? 2 : 1)};
}

std::vector<BenchTag> MakeReferenceTags(uint32_t seed, size_t count, const std::vector<int32_t> &stations) {
    // mt19937's output is the same in every standard library; the ranges are
    // taken from it by remainder, not by a distribution, whose results the
    // standard leaves to the library.
    std::mt19937 random(seed);
    const auto below = [&random](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };

    // The last element taken so far per station and area.
    std::map<std::pair<int32_t, char>, uint32_t> last;
    std::vector<BenchTag> tags;
    tags.reserve(count);
    for (size_t i = 0; i < count && !stations.empty(); ++i) {
        BenchTag tag;
        tag.station = stations[below(static_cast<uint32_t>(stations.size()))];
        tag.area = kAreas[below(3)];
        const auto found = last.find({tag.station, tag.area});
        tag.element = found == last.end() ? 1 + below(kFirstElementRange) : found->second + 1 + below(kLongestGap);
        tag.pair = tag.area != '0' && below(6) == 0;
        last[{tag.station, tag.area}] = tag.element + (tag.pair ? 1 : 0);
        tags.push_back(tag);
    }
    std::sort(tags.begin(), tags.end(), [](const BenchTag &a, const BenchTag &b) {
        return std::make_tuple(a.station, AreaOrder(a.area), a.element) <
               std::make_tuple(b.station, AreaOrder(b.area), b.element);
    });
    return tags;
}

void WriteTags(std::ostream &out, const std::vector<BenchTag> &tags) {
    for (const BenchTag &tag : tags)
        out << tag.station << ' ' << tag.Text() << '\n';
}

OptimumPlan CostOptimalPlan(const std::vector<BenchTag> &tags, uint32_t baud, uint64_t turnaroundUs,
                            uint32_t maxRegisters, uint32_t maxBits) {
    // 10-bit characters (8N1); the silence between frames as the framed
    // exchange keeps it: 3.5 characters, 1.75 ms above 19200 baud.
    const uint64_t characterNs = 10'000'000'000ull / baud;
    const uint64_t silenceNs = baud > 19200 ? 1'750'000 : characterNs * 7 / 2;
    std::map<std::pair<int32_t, char>, std::vector<PlanItem>> groups;
    for (const BenchTag &tag : tags)
        groups[{tag.station, tag.area}].push_back({tag.element - 1, tag.pair ? 2u : 1u});
    OptimumPlan optimum;
    uint64_t totalNs = 0;
    for (auto &[group, items] : groups) {
        std::sort(items.begin(), items.end());
        items.erase(std::unique(items.begin(), items.end()), items.end());
        const bool bits = group.second == '0';
        PlanLimits limits;
        limits.maxSpan = bits ? maxBits : maxRegisters;
        const WidePlan plan =
            PlanWide(items, RequestCost::ForLine(characterNs, silenceNs, turnaroundUs * 1000, bits), limits);
        optimum.requests += plan.blocks.size();
        totalNs += plan.costNs;
    }
    optimum.lineMs = static_cast<double>(totalNs) / 1e6;
    return optimum;
}
