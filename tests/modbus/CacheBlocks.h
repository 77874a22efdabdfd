// Reads the read blocks of a cache back from the entries' flags, and checks
// that the flags form well-formed runs (every element in exactly one block).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modbus/ValueCache.h"

using Block = std::pair<uint32_t, uint32_t>; // first, last
using Blocks = std::vector<Block>;

// Walks the entries in the cache's own order and pairs each start flag with the next end flag.
// Flags start, none, end at 1, 2, 3 and both flags at 7 give (1,3) and (7,7). On failure the list
// holds just the blocks closed so far.
inline ::testing::AssertionResult BlocksOf(const ValueCache &cache, Blocks *blocks) {
    blocks->clear();
    bool open = false;
    uint32_t first = 0;
    for (const auto &item : cache.AllEntries()) {
        const uint8_t flags = item.second.blockFlags;
        if (flags & ~(BLOCK_START | BLOCK_END))
            return ::testing::AssertionFailure() << "stray flags at " << item.first;
        if (flags & BLOCK_START) {
            if (open)
                return ::testing::AssertionFailure() << "block start inside a block at " << item.first;
            open = true;
            first = item.first;
        } else if (!open) {
            return ::testing::AssertionFailure() << "element outside every block at " << item.first;
        }
        // Tested after the start flag, so that an entry with both flags opens and closes a block
        // of one element.
        if (flags & BLOCK_END) {
            blocks->emplace_back(first, item.first);
            open = false;
        }
    }
    if (open)
        return ::testing::AssertionFailure() << "last block not closed";
    return ::testing::AssertionSuccess();
}

// Uses EXPECT because ASSERT cannot return from a function with a value; after a failure the
// blocks may therefore be incomplete.
inline Blocks BlocksAfterTracking(ValueCache &cache, const std::vector<uint32_t> &order) {
    for (uint32_t offset : order)
        EXPECT_TRUE(cache.Track(offset)) << offset;
    Blocks blocks;
    EXPECT_TRUE(BlocksOf(cache, &blocks));
    return blocks;
}
