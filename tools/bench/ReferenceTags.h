// The scan benchmark's reference tag set: a host's tag list spread over a
// few stations, made from a seed so that every run and every machine reads
// the same tags. Each station has coils, input registers and holding
// registers; within one station and area the tags follow each other with
// gaps of 1 to 12 elements (1: the next element), and about one register
// tag in six is a float over two registers. The list is ordered by station,
// area (0x, 3x, 4x) and element, as a host's configuration lists them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/bench/BenchRequest.h"

struct BenchTag {
    int32_t station = 0;
    char area = '4';      // '0' coils, '3' input registers, '4' holding registers
    uint32_t element = 1; // as the host numbers it, from 1
    bool pair = false;    // a float over registers element and element + 1

    // "4x10:short", "3x7:float", "0x5:bit".
    std::string Text() const;
    // The request that reads this tag alone.
    BenchRequest OwnRequest() const;
};

// `count` tags over `stations` (not empty), from `seed`.
std::vector<BenchTag> MakeReferenceTags(uint32_t seed, size_t count, const std::vector<int32_t> &stations);

// A device map with gaps and a short read limit: register elements that no
// station has (holes, each read by a tag on every station, which the device
// refuses), and one station that answers at most limitRegisters a read.
struct DeviceMap {
    std::vector<std::pair<char, uint32_t>> holes; // area '3' or '4', element from 1
    int32_t limitedStation = 0;                   // 0: none
    uint32_t limitRegisters = 125;

    bool IsHole(char area, uint32_t element) const;
    // "3x17,4x40": the simulator's --holes.
    std::string HolesText() const;
};

// `perArea` holes in each register area, spread over the tags' span and on
// no tag of any station, into *map; returns the tags that read them, one per
// hole and station.
std::vector<BenchTag> MakeHoleTags(const std::vector<BenchTag> &tags, const std::vector<int32_t> &stations,
                                   size_t perArea, DeviceMap *map);

// The plan of the least time on the line for the tags (each station and
// area cut by the wide planner into requests of at most 125 registers or
// 2000 bits, the limited station's at most its limit, none taking in a hole,
// with a turn-round of turnaroundUs; the tags of holes read nothing), and the
// time it takes at `baud` with 10-bit characters.
struct OptimumPlan {
    size_t requests = 0;
    double lineMs = 0;
};
OptimumPlan CostOptimalPlan(const std::vector<BenchTag> &tags, uint32_t baud, uint64_t turnaroundUs,
                            const DeviceMap &map = DeviceMap{});

// Tag files hold one tag a line, "station tag".
void WriteTags(std::ostream &out, const std::vector<BenchTag> &tags);
