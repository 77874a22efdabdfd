// How the value cache scales with the number of tracked elements: the cost of
// taking elements in, of serving a fresh value, and of planning and storing a
// block. Run by hand from a Release build:
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j8
//   build/release/tests/modbus/veltramor_value_cache_benchmark
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "modbus/ValueCache.h"
#include "modbus/WidePlanner.h"

namespace {

// Elements spread so that blocks of several elements form, as a host's tag list does.
uint32_t ElementAt(int64_t i) {
    return static_cast<uint32_t>(i * 3);
}

// Up to 65,536 elements: a host's tag list of a whole 16-bit register range.
constexpr int64_t kMostElements = 65536;

void TrackAscending(benchmark::State &state) {
    for (auto _ : state) {
        WordCache cache;
        for (int64_t i = 0; i < state.range(0); ++i)
            cache.Track(ElementAt(i));
        benchmark::DoNotOptimize(cache.AllEntries().size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(TrackAscending)->RangeMultiplier(8)->Range(64, kMostElements)->Complexity();

void TrackDescending(benchmark::State &state) {
    for (auto _ : state) {
        WordCache cache;
        for (int64_t i = state.range(0) - 1; i >= 0; --i)
            cache.Track(ElementAt(i));
        benchmark::DoNotOptimize(cache.AllEntries().size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(TrackDescending)->RangeMultiplier(8)->Range(64, kMostElements)->Complexity();

// The host's first pass in an order unrelated to the addresses (tags listed by
// name, say): most new elements land between blocks formed before them. The
// order is the same in every run.
void TrackShuffled(benchmark::State &state) {
    std::vector<uint32_t> order;
    for (int64_t i = 0; i < state.range(0); ++i)
        order.push_back(ElementAt(i));
    std::mt19937 random(12);
    std::shuffle(order.begin(), order.end(), random);
    for (auto _ : state) {
        WordCache cache;
        for (uint32_t offset : order)
            cache.Track(offset);
        benchmark::DoNotOptimize(cache.AllEntries().size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(TrackShuffled)->RangeMultiplier(8)->Range(64, kMostElements)->Unit(benchmark::kMillisecond)->Complexity();

// One steady polling pass: every element is read; the first of each block
// plans and stores the block, the rest are served from the cache.
void PollingPass(benchmark::State &state) {
    WordCache cache;
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i)
        cache.Track(ElementAt(i));
    std::vector<uint32_t> values(64, 7);
    for (auto _ : state) {
        for (int64_t i = 0; i < count; ++i) {
            uint32_t result = 0;
            if (!cache.Lookup(&result, ElementAt(i), true, true)) {
                uint32_t start = 0;
                uint32_t length = 0;
                cache.PlanBlock(ElementAt(i), &start, &length);
                cache.Store(values.data(), start, length);
                cache.Lookup(&result, ElementAt(i), true, true);
            }
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}
BENCHMARK(PollingPass)->RangeMultiplier(8)->Range(64, kMostElements)->Complexity();

// The wide planner over a whole area of tags (every third register, one in
// six a pair), at 9600 and with the largest request, 125 registers: its
// work grows with the tags times the tags one request can hold. The plan is
// made once when the tags or the line's cost change, not per read.
void PlanWideArea(benchmark::State &state) {
    std::vector<PlanItem> items;
    for (int64_t i = 0; i < state.range(0); ++i)
        items.push_back({ElementAt(i), i % 6 == 0 ? 2u : 1u});
    const uint64_t character = 10'000'000'000ull / 9600;
    const RequestCost cost = RequestCost::ForLine(character, character * 7 / 2, 2'000'000, false);
    PlanLimits limits;
    for (auto _ : state)
        benchmark::DoNotOptimize(PlanWide(items, cost, limits).costNs);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(PlanWideArea)->RangeMultiplier(8)->Range(64, kMostElements / 3)->Complexity();

} // namespace

BENCHMARK_MAIN();
