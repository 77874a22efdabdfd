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

    // Whether a silence of 3.5 characters after these bytes ends the reply
    // although MoreNeeded still asks for more (a Z-ASCII reply without its
    // checksum). Otherwise an incomplete reply is given the longer silence
    // the fixed exchange tolerates, since serial adapters deliver bytes in
    // bursts.
    virtual bool SilenceEnds(const uint8_t *bytes, size_t size) const {
        (void)bytes;
        (void)size;
        return false;
    }

protected:
    ~ReplyFraming() = default;
};
