// The tool's tracing wrapper and a stop (Ctrl-C): the clock the drivers
// measure their bounds by runs out at once, and stays a clock.
#include "tools/TracingPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "serial/platform/ForwardingPlatform.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

// A performance counter of 1 GHz, as the termios platform's, over the
// virtual clock.
class GigahertzCounter : public ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    BOOL QueryPerformanceCounter(int64_t *count) override {
        const BOOL read = Inner().QueryPerformanceCounter(count);
        *count *= 1000000;
        return read;
    }
    BOOL QueryPerformanceFrequency(int64_t *frequency) override {
        *frequency = 1000000000;
        return TRUE;
    }
};

TEST(TracingPlatformStop, EveryReadingAfterAStopIsPastAnyBoundAndNeverOverflows) {
    SimulatedPlatform sim;
    GigahertzCounter counter(sim);
    std::atomic<bool> stop{false};
    TracingPlatform tracer(counter, nullptr, &stop);
    const int64_t before = MonotonicMs(tracer);

    stop.store(true);
    int64_t last = MonotonicMs(tracer);
    EXPECT_GE(last - before, int64_t{1000000} * 1000) << "a million seconds ahead: past any bound of a call";
    // Far more readings than a call makes before it sees the stop.
    for (int reading = 0; reading < 20000; ++reading) {
        const int64_t now = MonotonicMs(tracer);
        ASSERT_GE(now, last) << "reading " << reading;
        last = now;
    }
}

} // namespace
