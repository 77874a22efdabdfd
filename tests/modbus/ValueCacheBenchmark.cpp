// How the value cache scales with the number of tracked elements: the cost of
// taking elements in, of serving a fresh value, and of planning and storing a
// block. Run by hand: build/native/tests/modbus/veltramor_value_cache_benchmark
#include <benchmark/benchmark.h>

#include <vector>

#include "modbus/ValueCache.h"

namespace {

// Elements spread so that blocks of several elements form, as a host's tag list does.
uint32_t ElementAt(int64_t i) {
    return static_cast<uint32_t>(i * 3);
}

void TrackAscending(benchmark::State &state) {
    for (auto _ : state) {
        WordCache cache;
        for (int64_t i = 0; i < state.range(0); ++i)
            cache.Track(ElementAt(i));
        benchmark::DoNotOptimize(cache.AllEntries().size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(TrackAscending)->RangeMultiplier(8)->Range(64, 32768)->Complexity();

void TrackDescending(benchmark::State &state) {
    for (auto _ : state) {
        WordCache cache;
        for (int64_t i = state.range(0) - 1; i >= 0; --i)
            cache.Track(ElementAt(i));
        benchmark::DoNotOptimize(cache.AllEntries().size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(TrackDescending)->RangeMultiplier(8)->Range(64, 32768)->Complexity();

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
BENCHMARK(PollingPass)->RangeMultiplier(8)->Range(64, 32768)->Complexity();

} // namespace

BENCHMARK_MAIN();
