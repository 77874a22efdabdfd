// What the Modbus driver has learned of the devices on its line, per station
// and area (the area numbers of the tags: 0x, 1x, 3x, 4x): the elements a
// station refuses on their own (its holes), and the most registers or bits
// it answers in one request. The driver keeps its blocks to it; a planner of
// wider requests asks it which requests a station would refuse (a request
// that takes in a hole, or asks for more than the limit). Nothing here is
// sent or timed.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class DeviceKnowledge {
public:
    // An element the station refused alone with exception 01, 02 or 03: a
    // register or bit (count 1), or a register pair (count 2: a request that
    // takes in both registers is refused, whichever of them is missing).
    struct Hole {
        uint32_t first = 0; // wire address
        uint32_t count = 1;
        // When its next read may ask the device again (the driver's
        // monotonic milliseconds); kNever: not again.
        int64_t probeAtMs = 0;
    };
    static constexpr int64_t kNever = INT64_MAX;

    // The station's holes in the area, by address.
    std::vector<Hole> Holes(uint32_t station, int16_t area) const;
    // Whether the element is a hole; its record goes to *hole when given.
    bool FindHole(uint32_t station, int16_t area, uint32_t first, uint32_t count, Hole *hole = nullptr) const;
    // Learns a hole, or sets when a known one may be asked for again.
    void SetHole(uint32_t station, int16_t area, uint32_t first, uint32_t count, int64_t probeAtMs);
    void ForgetHole(uint32_t station, int16_t area, uint32_t first, uint32_t count);
    // Whether a request of `quantity` registers or bits from `start` takes in
    // the whole of one of the station's holes in the area.
    bool TakesInAHole(uint32_t station, int16_t area, uint32_t start, uint32_t quantity) const;

    // The most registers or bits a request of the station's area may ask for,
    // as learned (0: nothing learned).
    uint32_t LearnedLimit(uint32_t station, int16_t area) const;
    // A request of `quantity` (more than one element) was refused with
    // exception 03: the learned limit becomes half of it, at least 1, and
    // never grows. Returns the new limit.
    uint32_t HalveLimit(uint32_t station, int16_t area, uint32_t quantity);

    // The stations and areas of which anything was learned, in order.
    std::vector<std::pair<uint32_t, int16_t>> Learned() const;

private:
    struct Area {
        std::map<std::pair<uint32_t, uint32_t>, int64_t> holes; // (first, count) -> probeAtMs
        uint32_t limit = 0;
    };
    std::map<std::pair<uint32_t, int16_t>, Area> areas;
};
