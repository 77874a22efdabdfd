/*
 * Formats trace lines, each a bracketed time in milliseconds, a direction and the frame's bytes,
 * and supplies a clock for such times.
 */
#include "tools/TraceText.h"

#include <chrono>
#include <cstdio>

namespace {

std::string FrameBytes(std::string line, const uint8_t *bytes, size_t size) {
    // An empty frame leaves no trailing space.
    return size == 0 ? line : line + " " + FrameBytesText(bytes, size);
}

} // namespace

std::string FormatTraceLine(double milliseconds, const char *direction, const uint8_t *bytes, size_t size) {
    char stamp[48];
    // Width 10 keeps columns aligned: 12.5 gives "[    12.500]". A long direction is cut to fit.
    std::snprintf(stamp, sizeof stamp, "[%10.3f] %s", milliseconds, direction);
    return FrameBytes(stamp, bytes, size);
}

std::string FormatReplyTraceLine(double startMs, double endMs, const uint8_t *bytes, size_t size) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%10.3f ..%10.3f] RX", startMs, endMs);
    return FrameBytes(stamp, bytes, size);
}

double TraceMilliseconds() {
    using Clock = std::chrono::steady_clock;
    // Set once, by the first call, which therefore returns about 0; later calls count from it.
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
