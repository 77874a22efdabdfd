#include "modbus/ValueCache.h"

#include <iterator>

namespace {

// The first element of the block that `it` lies in: `it` itself or the
// nearest element before it that starts a block.
template <typename Map, typename It> It BlockFirst(Map &entries, It it) {
    while (!(it->second.blockFlags & BLOCK_START) && it != entries.begin())
        --it;
    return it;
}

// The last element of the block that `it` lies in.
template <typename Map, typename It> It BlockLast(Map &entries, It it) {
    for (;;) {
        if (it->second.blockFlags & BLOCK_END)
            return it;
        auto next = std::next(it);
        if (next == entries.end())
            return it;
        it = next;
    }
}

} // namespace

bool ValueCache::Lookup(uint32_t *result, uint32_t offset, bool consume, bool track, int64_t nowMs, int64_t maxAgeMs) {
    auto it = entries.find(offset);
    if (it == entries.end()) {
        if (!track)
            return false;
        Track(offset);
        return true;
    }
    CacheEntry &entry = it->second;
    if (entry.fresh != 0 && maxAgeMs >= 0 && nowMs - entry.freshAtMs > maxAgeMs)
        entry.fresh = 0; // too old to be handed out as the device's value
    if (entry.fresh == 0)
        return false;
    if (result)
        *result = entry.value;
    if (consume)
        entry.fresh = 0;
    return true;
}

bool ValueCache::Track(uint32_t offset) {
    auto inserted = entries.emplace(offset, CacheEntry{});
    if (!inserted.second)
        return false;
    auto added = inserted.first;
    CacheEntry &entry = added->second;

    if (entries.size() == 1) {
        entry.blockFlags = BLOCK_START | BLOCK_END;
        return true;
    }

    if (added == entries.begin()) {
        // The new element is the first one: it joins the following block if
        // that block still fits the limits with it in front.
        auto next = std::next(added);
        auto last = BlockLast(entries, next);
        const uint32_t gap = next->first - offset;
        const bool barrier = next->second.solitary; // joins nothing, and the walk splits there too
        bool settled;                               // the new first block is the one a walk from it would form
        if (!barrier && last->first - offset <= spanLimit && gap <= gapLimit) {
            next->second.blockFlags &= static_cast<uint8_t>(~BLOCK_START);
            entry.blockFlags = BLOCK_START;
            // All unsettled starts lie after the new element: if the old first
            // start is one, it is the first of them.
            const bool nextSettled = unsettledStarts.empty() || *unsettledStarts.begin() != next->first;
            if (!nextSettled)
                unsettledStarts.erase(unsettledStarts.begin());
            // The walk would have taken both the gap and the span in as well.
            settled = nextSettled && last->first - offset < spanLimit && gap < gapLimit;
        } else {
            entry.blockFlags = BLOCK_START | BLOCK_END;
            settled = barrier || gap >= gapLimit || gap >= spanLimit; // the walk would split there too
        }
        if (!settled)
            unsettledStarts.insert(unsettledStarts.begin(), offset);
        return true;
    }

    auto first = BlockFirst(entries, std::prev(added));
    auto last = BlockLast(entries, first);
    if (last->first >= offset) {
        // Inside the block before it: no flags. A settled block stays settled:
        // its span stays and its gaps only shrink.
        return true;
    }
    // `last` is the element just before the new one.
    if (!last->second.solitary && offset - first->first <= spanLimit && offset - last->first <= gapLimit) {
        last->second.blockFlags &= static_cast<uint8_t>(~BLOCK_END);
        entry.blockFlags = BLOCK_END;
        unsettledStarts.insert(first->first);
        return true;
    }
    // The block before keeps its flags and stays settled if it was: the new
    // element lies past its limits, so a walk would end it there as well.
    ReformFrom(added);
    return true;
}

void ValueCache::ReformFrom(Entries::iterator first) {
    uint32_t blockFirst = first->first;
    uint32_t stretchFirst = blockFirst; // where the flags being rewritten begin
    auto previous = first;
    first->second.blockFlags = BLOCK_START;
    for (auto it = std::next(first); it != entries.end(); previous = it, ++it) {
        if (!WalkSplits(it, previous, blockFirst)) {
            it->second.blockFlags = 0;
            continue;
        }
        previous->second.blockFlags |= BLOCK_END;
        if (it->second.blockFlags & BLOCK_START) {
            // The new blocks meet the old ones: the walk would give back the
            // old blocks up to the next unsettled start, so it goes on there.
            auto unsettled = unsettledStarts.lower_bound(it->first);
            unsettledStarts.erase(unsettledStarts.lower_bound(stretchFirst), unsettled);
            if (unsettled == unsettledStarts.end())
                return;
            if (*unsettled != it->first)
                it = entries.find(*unsettled);
            stretchFirst = it->first;
        }
        it->second.blockFlags = BLOCK_START;
        blockFirst = it->first;
    }
    previous->second.blockFlags |= BLOCK_END;
    unsettledStarts.erase(unsettledStarts.lower_bound(stretchFirst), unsettledStarts.end());
}

bool ValueCache::WalkSplits(Entries::const_iterator it, Entries::const_iterator previous, uint32_t blockFirst) const {
    return it->first - blockFirst >= spanLimit || it->first - previous->first >= gapLimit || it->second.solitary ||
           previous->second.solitary;
}

void ValueCache::WalkAll() {
    unsettledStarts.clear(); // the walk's own blocks everywhere
    if (entries.empty())
        return;
    auto previous = entries.begin();
    uint32_t blockFirst = previous->first;
    previous->second.blockFlags = BLOCK_START;
    for (auto it = std::next(previous); it != entries.end(); previous = it, ++it) {
        it->second.blockFlags = 0;
        if (WalkSplits(it, previous, blockFirst)) {
            previous->second.blockFlags |= BLOCK_END;
            it->second.blockFlags = BLOCK_START;
            blockFirst = it->first;
        }
    }
    previous->second.blockFlags |= BLOCK_END;
}

bool ValueCache::MarkSolitary(uint32_t offset) {
    auto it = entries.find(offset);
    if (it == entries.end())
        return false;
    if (it->second.solitary)
        return true;
    it->second.solitary = true;
    const auto first = BlockFirst(entries, it);
    const auto last = BlockLast(entries, it);
    if (it != first)
        std::prev(it)->second.blockFlags |= BLOCK_END;
    if (it != last) {
        // The rest of the block is a block now, but not necessarily the one a
        // walk from it would form.
        auto next = std::next(it);
        next->second.blockFlags |= BLOCK_START;
        unsettledStarts.insert(next->first);
    }
    // A walk from the element gives it alone, as it now stands.
    unsettledStarts.erase(offset);
    it->second.blockFlags = BLOCK_START | BLOCK_END;
    return true;
}

bool ValueCache::ClearSolitary(uint32_t offset) {
    auto it = entries.find(offset);
    if (it == entries.end())
        return false;
    if (!it->second.solitary)
        return true;
    it->second.solitary = false;
    auto from = it;
    if (it != entries.begin() && !std::prev(it)->second.solitary)
        from = BlockFirst(entries, std::prev(it));
    // Alone in its block, it is no longer what a walk from it would form: it
    // may join the elements after it.
    unsettledStarts.insert(offset);
    ReformFrom(from);
    return true;
}

void ValueCache::SetSpanLimit(uint32_t limit) {
    const uint32_t wanted = limit < baseSpanLimit ? limit : baseSpanLimit;
    if (wanted == spanLimit)
        return;
    spanLimit = wanted;
    WalkAll();
}

bool ValueCache::PlanBlock(uint32_t offset, uint32_t *start, uint32_t *count) const {
    auto it = entries.find(offset);
    if (it == entries.end())
        return false;
    const uint32_t first = BlockFirst(entries, it)->first;
    const uint32_t last = BlockLast(entries, it)->first;
    if (start)
        *start = first;
    if (count)
        *count = last - first + 1;
    return true;
}

bool ValueCache::Store(const uint32_t *values, uint32_t start, uint32_t count, int64_t nowMs) {
    if (!values || count == 0)
        return false;
    const uint64_t end = static_cast<uint64_t>(start) + count;
    bool any = false;
    for (auto it = entries.lower_bound(start); it != entries.end() && it->first < end; ++it) {
        it->second.value = values[it->first - start];
        it->second.fresh = -1;
        it->second.freshAtMs = nowMs;
        any = true;
    }
    return any;
}

bool ValueCache::Update(uint32_t value, uint32_t offset, bool track, int64_t nowMs) {
    if (track)
        Track(offset);
    auto it = entries.find(offset);
    if (it == entries.end())
        return false;
    it->second.value = value;
    it->second.fresh = -1;
    it->second.freshAtMs = nowMs;
    return true;
}

void ValueCache::Unfresh(uint32_t start, uint32_t count) {
    const uint64_t end = static_cast<uint64_t>(start) + count;
    for (auto it = entries.lower_bound(start); it != entries.end() && it->first < end; ++it)
        it->second.fresh = 0;
}

const CacheEntry *ValueCache::Find(uint32_t offset) const {
    auto it = entries.find(offset);
    return it == entries.end() ? nullptr : &it->second;
}
