// How a traced frame is shown: a millisecond time stamp, the direction, the
// bytes in hex and, when the frame is text (a Z-ASCII frame), the text with
// its control characters named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "serial/FrameTrace.h" // FrameAsText, FrameBytesText: the frames as the module's trace shows them

// "[   12.345] TX 3A 30 30 31 ...  \":001RW00012,1<CR><LF>A1\"".
std::string FormatTraceLine(double milliseconds, const char *direction, const uint8_t *bytes, size_t size);

// A reply: "[   12.345 ..   14.020] RX ...", stamped with its first and last byte.
std::string FormatReplyTraceLine(double startMs, double endMs, const uint8_t *bytes, size_t size);

// Milliseconds since the first call in this process.
double TraceMilliseconds();
