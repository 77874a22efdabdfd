// When the passes of a poll start: --interval is the period from the start
// of one pass to the start of the next, so that a poll samples at its
// interval however long its passes take. A pass that takes longer than the
// interval is followed at once, and the period then counts from that late
// start (no burst of passes to catch up).
#pragma once

#include <cstdint>

class PassSchedule {
public:
    explicit PassSchedule(uint32_t intervalMs) : intervalMs(intervalMs) {}

    // A pass starts at `nowMs` (any monotonic clock in milliseconds).
    void PassStarts(double nowMs);
    // How long to wait at `nowMs` before the next pass is due; 0 when it is
    // due already.
    uint32_t WaitBeforeNextPass(double nowMs) const;

private:
    uint32_t intervalMs;
    double lastStartMs = 0;
    bool started = false;
};
