#include "module/ModuleLock.h"

#include <atomic>

namespace {

// Objects of an apartment-threaded class may live in several apartments of
// the host, so the counts are kept atomically.
std::atomic<int32_t> liveObjects{0};
std::atomic<int32_t> serverLocks{0};

void DecrementAboveZero(std::atomic<int32_t> &count) noexcept {
    int32_t current = count.load(std::memory_order_relaxed);
    while (current > 0 && !count.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) {
    }
}

} // namespace

namespace ModuleLock {

void ObjectCreated() noexcept {
    liveObjects.fetch_add(1, std::memory_order_relaxed);
}

void ObjectDestroyed() noexcept {
    DecrementAboveZero(liveObjects);
}

void LockServer(bool lock) noexcept {
    if (lock)
        serverLocks.fetch_add(1, std::memory_order_relaxed);
    else
        DecrementAboveZero(serverLocks);
}

int32_t LiveObjects() noexcept {
    return liveObjects.load(std::memory_order_relaxed);
}

int32_t ServerLocks() noexcept {
    return serverLocks.load(std::memory_order_relaxed);
}

} // namespace ModuleLock
