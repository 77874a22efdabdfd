#include "tools/TraceText.h"

#include <chrono>
#include <cstdio>

std::string FrameAsText(const uint8_t *bytes, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        switch (c) {
        case 0x0D:
            text += "<CR>";
            break;
        case 0x0A:
            text += "<LF>";
            break;
        case 0x02:
            text += "<STX>";
            break;
        case 0x03:
            text += "<ETX>";
            break;
        default:
            if (c < 0x20 || c > 0x7E)
                return std::string();
            text += static_cast<char>(c);
        }
    }
    return text;
}

namespace {

std::string FrameBytes(std::string line, const uint8_t *bytes, size_t size) {
    char hex[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        line += hex;
    }
    const std::string text = FrameAsText(bytes, size);
    if (!text.empty())
        line += "  \"" + text + "\"";
    return line;
}

} // namespace

std::string FormatTraceLine(double milliseconds, const char *direction, const uint8_t *bytes, size_t size) {
    char stamp[48];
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
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
