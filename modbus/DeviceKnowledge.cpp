/*
 * Keeps holes and limit in one record per station and area. Queries use find, so asking never
 * creates a record; SetHole and HalveLimit create it on first use. ForgetHole drops a record left
 * with neither, so Learned lists only pairs with something known.
 */
#include "modbus/DeviceKnowledge.h"

std::vector<DeviceKnowledge::Hole> DeviceKnowledge::Holes(uint32_t station, int16_t area) const {
    std::vector<Hole> holes;
    auto it = areas.find({station, area});
    if (it == areas.end())
        return holes;
    for (const auto &hole : it->second.holes)
        holes.push_back(Hole{hole.first.first, hole.first.second, hole.second});
    return holes;
}

bool DeviceKnowledge::FindHole(uint32_t station, int16_t area, uint32_t first, uint32_t count, Hole *hole) const {
    auto it = areas.find({station, area});
    if (it == areas.end())
        return false;
    // The key is the exact pair: a hole stored as (10, 2) is not found by asking for (10, 1).
    auto known = it->second.holes.find({first, count});
    if (known == it->second.holes.end())
        return false;
    if (hole != nullptr)
        *hole = Hole{first, count, known->second};
    return true;
}

void DeviceKnowledge::SetHole(uint32_t station, int16_t area, uint32_t first, uint32_t count, int64_t probeAtMs) {
    areas[{station, area}].holes[{first, count}] = probeAtMs;
}

void DeviceKnowledge::ForgetHole(uint32_t station, int16_t area, uint32_t first, uint32_t count) {
    auto it = areas.find({station, area});
    if (it == areas.end())
        return;
    it->second.holes.erase({first, count});
    if (it->second.holes.empty() && it->second.limit == 0)
        areas.erase(it);
}

bool DeviceKnowledge::TakesInAHole(uint32_t station, int16_t area, uint32_t start, uint32_t quantity) const {
    auto it = areas.find({station, area});
    if (it == areas.end())
        return false;
    // 64 bits keep the sum from wrapping near the top of the address range.
    const uint64_t end = static_cast<uint64_t>(start) + quantity;
    for (const auto &hole : it->second.holes) {
        const uint32_t first = hole.first.first;
        if (first >= end)
            break; // ordered by the first address
        // With start 10 and quantity 5, end is 15: hole (14, 1) is taken in, (14, 2) reaches past
        // it and is not.
        if (first >= start && first + static_cast<uint64_t>(hole.first.second) <= end)
            return true;
    }
    return false;
}

uint32_t DeviceKnowledge::LearnedLimit(uint32_t station, int16_t area) const {
    auto it = areas.find({station, area});
    return it == areas.end() ? 0 : it->second.limit;
}

uint32_t DeviceKnowledge::HalveLimit(uint32_t station, int16_t area, uint32_t quantity) {
    Area &record = areas[{station, area}];
    // A quantity of 1 would halve to 0, which stands for no limit.
    const uint32_t half = quantity / 2 > 0 ? quantity / 2 : 1;
    // With a limit of 16, a refused 50 gives 25 and changes nothing.
    if (record.limit == 0 || half < record.limit)
        record.limit = half;
    return record.limit;
}

std::vector<std::pair<uint32_t, int16_t>> DeviceKnowledge::Learned() const {
    std::vector<std::pair<uint32_t, int16_t>> learned;
    for (const auto &area : areas)
        learned.push_back(area.first);
    return learned;
}
