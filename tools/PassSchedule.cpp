/*
 * Computes the wait until the next pass from the last noted start, rounded up to whole
 * milliseconds.
 */
#include "tools/PassSchedule.h"

#include <cmath>

void PassSchedule::PassStarts(double nowMs) {
    lastStartMs = nowMs;
    started = true;
}

uint32_t PassSchedule::WaitBeforeNextPass(double nowMs) const {
    if (!started)
        return 0;
    const double left = lastStartMs + intervalMs - nowMs;
    return left > 0 ? static_cast<uint32_t>(std::ceil(left)) : 0;
}
