/*
 * Decides from a read's standing and the clock alone whether the read ends now, and if not, how
 * long its nearest time-out still has to run. It keeps no state and takes no bytes, so it can be
 * asked again whenever time or input has moved.
 */
#include "serial/platform/ReadTimeouts.h"

#include <algorithm>

bool ReadComplete(const COMMTIMEOUTS &timeouts, const ReadStanding &read, int64_t nowMs, int64_t &untilMs) {
    untilMs = -1;
    if (read.got >= read.length) {
        return true;
    }
    const uint64_t interval = timeouts.ReadIntervalTimeout;
    const uint64_t multiplier = timeouts.ReadTotalTimeoutMultiplier;
    const uint64_t constant = timeouts.ReadTotalTimeoutConstant;
    const int64_t elapsed = nowMs - read.startMs;
    if (interval == MAXDWORD) {
        if ((multiplier == 0 && constant == 0) || read.got > 0) {
            return true;
        }
        const uint64_t total = (multiplier == MAXDWORD ? 0 : multiplier * read.length) + constant;
        if (static_cast<uint64_t>(elapsed) >= total) {
            return true;
        }
        untilMs = static_cast<int64_t>(total - static_cast<uint64_t>(elapsed));
        return false;
    }
    if (multiplier != 0 || constant != 0) {
        const uint64_t total = multiplier * read.length + constant;
        if (static_cast<uint64_t>(elapsed) >= total) {
            return true;
        }
        untilMs = static_cast<int64_t>(total - static_cast<uint64_t>(elapsed));
    }
    if (interval != 0 && read.got > 0) {
        const int64_t quiet = nowMs - read.lastByteMs;
        if (quiet >= static_cast<int64_t>(interval)) {
            return true;
        }
        const int64_t left = static_cast<int64_t>(interval) - quiet;
        // The nearer limit wins: with 30 ms of the total left and 20 ms of quiet left, untilMs
        // becomes 20. A -1 means no total runs and must not reach the min.
        untilMs = untilMs < 0 ? left : std::min(untilMs, left);
    }
    return false;
}
