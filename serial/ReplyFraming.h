// What a protocol knows of the end of its replies, for an exchange that ends a
// reply as soon as it is complete instead of waiting for the line to fall
// quiet.
#pragma once

#include <cstddef>
#include <cstdint>

class ReplyFraming {
public:
    // How many more bytes the reply needs at the least to be complete, from
    // what has arrived so far (possibly nothing); 0 when it is complete, or
    // as long as its own frame says it is, valid or not.
    virtual uint32_t MoreNeeded(const uint8_t *bytes, size_t size) const = 0;

protected:
    ~ReplyFraming() = default;
};
