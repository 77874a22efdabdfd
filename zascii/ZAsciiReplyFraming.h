// Where a Z-ASCII reply ends: two checksum characters after its terminator.
// A reply without a checksum ends at the silence after the terminator, which
// the exchange finds by itself.
#pragma once

#include <string>

#include "serial/ReplyFraming.h"

class ZAsciiReplyFraming final : public ReplyFraming {
public:
    ZAsciiReplyFraming(int32_t frameMode, uint32_t longest);

    uint32_t MoreNeeded(const uint8_t *bytes, size_t size) const override;
    // Once the terminator is there.
    bool SilenceEnds(const uint8_t *bytes, size_t size) const override;

private:
    // Where the terminator of the framing in force stands in the bytes.
    size_t TerminatorAt(const uint8_t *bytes, size_t size) const;

    std::string terminator;
    uint32_t longest;
};
