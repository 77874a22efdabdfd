// One tracked element of a value cache: its last value, whether the host has
// still to be handed that value, and where the element stands in its read block.
#pragma once

#include <cstdint>

enum : uint8_t {
    BLOCK_START = 0x01, // first element of a read block
    BLOCK_END = 0x02,   // last element of a read block
};

struct CacheEntry {
    uint32_t value = 0;
    // -1 while value came with a reply or a write and is not yet handed out.
    int32_t fresh = 0;
    uint8_t blockFlags = 0;
    // When the value came (the driver's monotonic milliseconds), so that a
    // value left unread too long is not handed out as current.
    int64_t freshAtMs = 0;
    // A block of its own that no other block spans: an element the device
    // refuses (a hole), read alone when it is read at all.
    bool solitary = false;
};
