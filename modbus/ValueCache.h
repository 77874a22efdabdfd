// The values of one kind of element (coils, registers, register pairs) of one
// station, keyed by the 0-based wire address, and the read blocks formed from
// the elements the host reads. Neighbouring tracked elements fall into one
// block while the block spans at most spanLimit and no gap exceeds gapLimit,
// so that one request reads them all.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "modbus/CacheEntry.h"

class ValueCache {
public:
    using Entries = std::map<uint32_t, CacheEntry>;

    ValueCache(uint32_t spanLimit, uint32_t gapLimit)
        : spanLimit(spanLimit), baseSpanLimit(spanLimit), gapLimit(gapLimit) {}

    // Hands out a fresh value once (when consume is set). An element seen for
    // the first time is tracked when track is set, which also counts as true,
    // with the result left unwritten. With maxAgeMs >= 0 a value that came more
    // than maxAgeMs before nowMs is no longer fresh: false, and it is not.
    bool Lookup(uint32_t *result, uint32_t offset, bool consume, bool track, int64_t nowMs = 0, int64_t maxAgeMs = -1);

    // Takes in a new element and re-forms the blocks; false if tracked already.
    bool Track(uint32_t offset);

    // The block the element belongs to; false (outputs untouched) if untracked.
    bool PlanBlock(uint32_t offset, uint32_t *start, uint32_t *count) const;

    // Puts values[i] into the tracked element start + i, as fresh. Untracked
    // elements of the range are ignored. True if any tracked element lay in it.
    bool Store(const uint32_t *values, uint32_t start, uint32_t count, int64_t nowMs = 0);

    // Puts a value into one element, as fresh; tracks it first when track is set.
    bool Update(uint32_t value, uint32_t offset, bool track, int64_t nowMs = 0);

    // The tracked elements start .. start + count - 1 hold no value the host
    // may be handed any more (a read of them failed, a write may have changed
    // them); their next read asks the device.
    void Unfresh(uint32_t start, uint32_t count);

    const CacheEntry *Find(uint32_t offset) const;
    const Entries &AllEntries() const { return entries; }

    // A tracked element that forms a block of its own, which no block spans
    // (an element the device refuses): its block is split around it, the
    // elements on either side keep the blocks they were in, up to it. False
    // if untracked.
    bool MarkSolitary(uint32_t offset);
    // The element may join blocks again: the blocks from the one before it on
    // are formed anew by the walk.
    bool ClearSolitary(uint32_t offset);

    // The span limit the blocks are formed with (the class's own until a
    // device asks for smaller requests); a change forms every block anew by
    // the walk. A limit above the class's own is taken as the class's own.
    void SetSpanLimit(uint32_t limit);
    uint32_t SpanLimit() const { return spanLimit; }
    uint32_t BaseSpanLimit() const { return baseSpanLimit; }

private:
    // Whether the walk, forming a block that began at blockFirst, ends it
    // before `it` (whose predecessor is `previous`).
    bool WalkSplits(Entries::const_iterator it, Entries::const_iterator previous, uint32_t blockFirst) const;
    // Forms every block anew by the walk from the first element.
    void WalkAll();

    // Restarts the blocks at `first` and forms them anew up to the end, by the
    // walk's rule (a new block at a span of spanLimit or a gap of gapLimit).
    // Stretches that would come out as they are are skipped, not walked.
    void ReformFrom(Entries::iterator first);

    Entries entries;
    // Joining accepts a span or a gap of exactly the limit where the walk
    // splits, so a walk passing a block that grew by joining may re-form it.
    // These are the starts of the blocks that may differ from what a walk
    // starting there would form (the block itself, or its end before the next
    // element). From any other start up to the next of these the blocks are
    // exactly the walk's, so a walk that meets the old blocks at such a start
    // goes on at the next of these.
    std::set<uint32_t> unsettledStarts;
    uint32_t spanLimit;
    uint32_t baseSpanLimit;
    uint32_t gapLimit;
};

// Coils and discrete inputs.
class BitCache : public ValueCache {
public:
    static constexpr uint32_t kSpanLimit = 1024;
    static constexpr uint32_t kGapLimit = 128;
    BitCache() : ValueCache(kSpanLimit, kGapLimit) {}
};

// Single 16-bit registers.
class WordCache : public ValueCache {
public:
    static constexpr uint32_t kSpanLimit = 32;
    static constexpr uint32_t kGapLimit = 8;
    WordCache() : ValueCache(kSpanLimit, kGapLimit) {}
};

// Register pairs, keyed by the address of the first register.
class LongCache : public ValueCache {
public:
    static constexpr uint32_t kSpanLimit = 32;
    static constexpr uint32_t kGapLimit = 8;
    LongCache() : ValueCache(kSpanLimit, kGapLimit) {}
};
