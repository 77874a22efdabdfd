/*
 * Turns SIGINT and SIGTERM into one flag for the whole process, which running code polls. Nothing
 * here clears the flag, so once it is set every later SleepUnlessStopped returns at once.
 */
#include "tools/StopSignal.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "tools/HostPlatform.h"

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void OnStopSignal(int) {
    // Only lock-free atomics and _Exit here: both are safe in a handler.
    if (stopRequested.exchange(true))
        std::_Exit(kExitInterrupted);
#ifdef _WIN32
    // Windows resets the handler for each signal it delivers.
    std::signal(SIGINT, OnStopSignal);
#endif
}

} // namespace

void InstallStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

const std::atomic<bool> &StopFlag() {
    return stopRequested;
}

bool StopRequested() {
    return stopRequested.load();
}

void SleepUnlessStopped(uint32_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!StopRequested()) {
        const auto now = Clock::now();
        if (now >= end)
            return;
        // The cast rounds down, so 1 is added: with 0.4 ms left the loop would otherwise spin on
        // sleeps of 0. Slices of at most 20 ms bound how late a stop is noticed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        SleepMilliseconds(static_cast<uint32_t>(std::min<int64_t>(left, 20)));
    }
}
