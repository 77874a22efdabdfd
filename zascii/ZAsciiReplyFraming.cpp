/*
 * Looks for the terminator in the whole reply received so far and derives from its position how
 * many bytes are still due; no progress is kept between calls.
 */
#include "zascii/ZAsciiReplyFraming.h"

#include <string>

#include "zascii/ZAsciiFrame.h"

namespace {
constexpr size_t kChecksumLength = 2;
}

ZAsciiReplyFraming::ZAsciiReplyFraming(int32_t frameMode, uint32_t longest)
    : terminator(FramingFor(frameMode).terminator), longest(longest) {}

size_t ZAsciiReplyFraming::TerminatorAt(const uint8_t *bytes, size_t size) const {
    if (size == 0)
        return std::string::npos;
    return std::string(reinterpret_cast<const char *>(bytes), size).find(terminator);
}

uint32_t ZAsciiReplyFraming::MoreNeeded(const uint8_t *bytes, size_t size) const {
    const size_t at = TerminatorAt(bytes, size);
    // Stays above 0 even at longest, because 0 means complete.
    if (at == std::string::npos)
        return size < longest ? static_cast<uint32_t>(longest - size) : 1;
    // With a two-byte terminator at 10, end is 14, so 12 bytes need 2 more.
    const size_t end = at + terminator.size() + kChecksumLength;
    return end > size ? static_cast<uint32_t>(end - size) : 0;
}

bool ZAsciiReplyFraming::SilenceEnds(const uint8_t *bytes, size_t size) const {
    return TerminatorAt(bytes, size) != std::string::npos;
}
