/*
 * Builds the benchmark's tags from a seed, puts unreadable elements among them and works out the
 * cheapest way to read them. MakeReferenceTags draws a sorted list; MakeHoleTags looks for
 * elements which that list leaves free, records them in a DeviceMap and returns extra tags that
 * the caller appends. CostOptimalPlan then takes the joined list with the same map, so the map has
 * to be filled first: only through it are the hole tags told apart from the others. Nothing is
 * kept between calls.
 */
#include "tools/bench/ReferenceTags.h"

#include "modbus/WidePlanner.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace {

// The order counts twice: the random draw indexes this array and AreaOrder sorts by it, so moving
// an entry changes the tags of every seed.
constexpr char kAreas[] = {'0', '3', '4'};
// A draw of 0 to 11 plus 1 gives a step of 1 to 12 elements.
constexpr uint32_t kLongestGap = 12;
// Where the first tag of a station's area lies: element 1 to this.
constexpr uint32_t kFirstElementRange = 40;

// Rank in kAreas: '0' is 0, '3' is 1, '4' is 2; a character not listed ranks 3, after them all.
int AreaOrder(char area) {
    return static_cast<int>(std::find(std::begin(kAreas), std::end(kAreas), area) - std::begin(kAreas));
}

} // namespace

std::string BenchTag::Text() const {
    return std::string(1, area) + "x" + std::to_string(element) + (area == '0' ? ":bit" : pair ? ":float" : ":short");
}

// A float at 4x10 becomes function 3, start 9, count 2. The element must be 1 to 65536, or the
// 16-bit start wraps.
BenchRequest BenchTag::OwnRequest() const {
    const uint8_t function = area == '0' ? 1 : area == '3' ? 4 : 3;
    return BenchRequest{station, function, static_cast<uint16_t>(element - 1), static_cast<uint16_t>(pair ? 2 : 1)};
}

std::vector<BenchTag> MakeReferenceTags(uint32_t seed, size_t count, const std::vector<int32_t> &stations) {
    // mt19937's output is the same in every standard library; the ranges are
    // taken from it by remainder, not by a distribution, whose results the
    // standard leaves to the library.
    std::mt19937 random(seed);
    // Gives 0 to bound - 1; the bound must not be 0, which the loop's check for empty stations
    // ensures.
    const auto below = [&random](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };

    // The last element taken so far per station and area.
    std::map<std::pair<int32_t, char>, uint32_t> last;
    std::vector<BenchTag> tags;
    tags.reserve(count);
    // The draws run station, area, element, pair. Adding or reordering one shifts all the later
    // ones and gives another list for the same seed.
    for (size_t i = 0; i < count && !stations.empty(); ++i) {
        BenchTag tag;
        tag.station = stations[below(static_cast<uint32_t>(stations.size()))];
        tag.area = kAreas[below(3)];
        const auto found = last.find({tag.station, tag.area});
        tag.element = found == last.end() ? 1 + below(kFirstElementRange) : found->second + 1 + below(kLongestGap);
        // A coil ends the test before below(6), so it uses up one random number fewer than a
        // register tag.
        tag.pair = tag.area != '0' && below(6) == 0;
        // A pair at 7 stores 8, so the next tag starts at 9 or later and never overlaps it.
        last[{tag.station, tag.area}] = tag.element + (tag.pair ? 1 : 0);
        tags.push_back(tag);
    }
    // Elements only rise within a station and area, so no two keys are equal and the unstable sort
    // still has one result.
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

bool DeviceMap::IsHole(char area, uint32_t element) const {
    return std::find(holes.begin(), holes.end(), std::make_pair(area, element)) != holes.end();
}

std::string DeviceMap::HolesText() const {
    std::string text;
    for (const auto &[area, element] : holes)
        text += (text.empty() ? "" : ",") + std::string(1, area) + "x" + std::to_string(element);
    return text;
}

std::vector<BenchTag> MakeHoleTags(const std::vector<BenchTag> &tags, const std::vector<int32_t> &stations,
                                   size_t perArea, DeviceMap *map) {
    std::vector<BenchTag> holeTags;
    for (char area : {'3', '4'}) {
        std::set<uint32_t> used; // elements of any station's tag, a pair's second register too
        for (const BenchTag &tag : tags) {
            if (tag.area != area)
                continue;
            used.insert(tag.element);
            if (tag.pair)
                used.insert(tag.element + 1);
        }
        // Without tags there is no span to spread over, and begin() of an empty set must not be
        // dereferenced.
        if (used.empty())
            continue;
        const uint32_t first = *used.begin();
        const uint32_t last = *used.rbegin();
        // With first 1, last 101 and perArea 3 the search starts at 26, 51 and 76.
        for (size_t k = 1; k <= perArea; ++k) {
            // Evenly over the span, at the next element no tag reads.
            uint32_t element = first + static_cast<uint32_t>((last - first) * k / (perArea + 1));
            while (used.count(element) != 0)
                ++element;
            // In a short span several k can start at the same element; marking it used keeps the
            // holes distinct.
            used.insert(element);
            map->holes.emplace_back(area, element);
            for (int32_t station : stations) {
                BenchTag tag;
                tag.station = station;
                tag.area = area;
                tag.element = element;
                holeTags.push_back(tag);
            }
        }
    }
    return holeTags;
}

OptimumPlan CostOptimalPlan(const std::vector<BenchTag> &tags, uint32_t baud, uint64_t turnaroundUs,
                            const DeviceMap &map) {
    // 10-bit characters (8N1); the silence between frames as the framed
    // exchange keeps it: 3.5 characters, 1.75 ms above 19200 baud.
    const uint64_t characterNs = 10'000'000'000ull / baud;
    // At 9600 baud a character takes 1041666 ns and the silence 3645831 ns, both rounded down.
    const uint64_t silenceNs = baud > 19200 ? 1'750'000 : characterNs * 7 / 2;
    std::map<std::pair<int32_t, char>, std::vector<PlanItem>> groups;
    for (const BenchTag &tag : tags)
        if (!map.IsHole(tag.area, tag.element))
            groups[{tag.station, tag.area}].push_back({tag.element - 1, tag.pair ? 2u : 1u});
    OptimumPlan optimum;
    uint64_t totalNs = 0;
    for (auto &[group, items] : groups) {
        std::sort(items.begin(), items.end());
        // unique drops only neighbours that are equal, hence the sort before it; a tag listed
        // twice is read once.
        items.erase(std::unique(items.begin(), items.end()), items.end());
        const bool bits = group.second == '0';
        PlanLimits limits;
        // Coils are tested first, so the limited station's register limit leaves its bit reads at
        // 2000.
        limits.maxSpan = bits ? 2000 : group.first == map.limitedStation ? map.limitRegisters : 125;
        for (const auto &[area, element] : map.holes)
            if (area == group.second)
                limits.holes.push_back({element - 1, 1});
        std::sort(limits.holes.begin(), limits.holes.end());
        const WidePlan plan =
            PlanWide(items, RequestCost::ForLine(characterNs, silenceNs, turnaroundUs * 1000, bits), limits);
        optimum.requests += plan.blocks.size();
        totalNs += plan.costNs;
    }
    // The sum stays in whole nanoseconds and is turned into milliseconds once, so no rounding
    // builds up over the groups.
    optimum.lineMs = static_cast<double>(totalNs) / 1e6;
    return optimum;
}
