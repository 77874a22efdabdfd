// The wide read plan: the tracked elements of one station and area (single
// registers and register pairs together, or bits), cut into the requests that
// cost the least time on the line.
//
// The elements are items of one or two elements (a pair is one item, so it is
// never split over two requests), sorted by their first element. A plan cuts
// the sorted items into runs; each run is one request over the hull of its
// items, gaps included. A request costs its fixed overhead (request frame,
// reply frame around the data, the silence between frames and the station's
// turn-round) plus its data bytes; a gap is read through only where that is
// cheaper than a request of its own. The cheapest plan is found exactly by
// dynamic programming over the cuts: the best plan of the first j items is
// the best plan of the first i - 1 items and one request over items i..j,
// for the best i.
//
// Limits: a request of more than one item spans at most maxSpan elements and
// takes in no hole whole (an element, or a pair of registers, that the device
// refuses); an item alone is always a request of its own, whatever it covers,
// since nothing else reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PlanItem {
    uint32_t first; // element offset (0-based wire address)
    uint32_t width; // 1: a register or a bit; 2: a register pair

    uint32_t Last() const { return first + width - 1; }
    bool operator==(const PlanItem &other) const { return first == other.first && width == other.width; }
    bool operator<(const PlanItem &other) const {
        return first != other.first ? first < other.first : width < other.width;
    }
};

struct PlannedBlock {
    uint32_t start; // first element of the request
    uint32_t count; // elements the request asks for

    bool operator==(const PlannedBlock &other) const { return start == other.start && count == other.count; }
};

// The time one request takes on the line, in nanoseconds.
struct RequestCost {
    uint64_t overheadNs = 0;  // everything but the data bytes
    uint64_t characterNs = 0; // one character
    bool bits = false;        // data bytes: ceil(n / 8) for bits, 2 n for registers

    static constexpr uint32_t kRequestBytes = 8;    // station, function, start, count, CRC
    static constexpr uint32_t kReplyFrameBytes = 5; // station, function, byte count, CRC

    // The cost of a line with this character time, frame silence and turn-round.
    static RequestCost ForLine(uint64_t characterNs, uint64_t silenceNs, uint64_t turnaroundNs, bool bits);

    uint64_t DataBytes(uint32_t count) const { return bits ? (uint64_t{count} + 7) / 8 : uint64_t{count} * 2; }
    uint64_t BlockNs(uint32_t count) const { return overheadNs + DataBytes(count) * characterNs; }

    bool operator==(const RequestCost &other) const {
        return overheadNs == other.overheadNs && characterNs == other.characterNs && bits == other.bits;
    }
};

struct PlanLimits {
    uint32_t maxSpan = 125; // elements a request of several items may span
    // Sorted: what no request of several items takes in whole (a hole of
    // width 2 may have one of its elements in a request, not both).
    std::vector<PlanItem> holes;
};

struct WidePlan {
    std::vector<PlannedBlock> blocks; // in the order of the items
    std::vector<uint32_t> blockOf;    // blockOf[i]: the block that reads items[i]
    uint64_t costNs = 0;              // the plan's time on the line
};

// The cheapest plan of the items, which must be sorted and distinct. Of plans
// that cost the same it takes the one with the longer last requests.
WidePlan PlanWide(const std::vector<PlanItem> &items, const RequestCost &cost, const PlanLimits &limits);
