#include "zascii/ZAsciiReplyFraming.h"

#include <string>

#include "zascii/ZAsciiFrame.h"

namespace {
constexpr size_t kChecksumLength = 2;
}

uint32_t ZAsciiReplyFraming::MoreNeeded(const uint8_t *bytes, size_t size) const {
    const std::string terminator = FramingFor(frameMode).terminator;
    const std::string text(reinterpret_cast<const char *>(bytes), size);
    const size_t at = size == 0 ? std::string::npos : text.find(terminator);
    if (at == std::string::npos)
        return size < longest ? static_cast<uint32_t>(longest - size) : 1;
    const size_t end = at + terminator.size() + kChecksumLength;
    return end > size ? static_cast<uint32_t>(end - size) : 0;
}

bool ZAsciiReplyFraming::SilenceEnds(const uint8_t *bytes, size_t size) const {
    const std::string terminator = FramingFor(frameMode).terminator;
    return size > 0 && std::string(reinterpret_cast<const char *>(bytes), size).find(terminator) != std::string::npos;
}
