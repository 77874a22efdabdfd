/*
 * Sends the program's new and delete through malloc and free, and lets one shared countdown pick
 * the allocation that fails. FailAt loads the countdown, each new takes one off it, and the one
 * that brings it to zero fails and sets the flag Fired reads. Deletes leave it alone.
 */
#include "FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint32_t> countdown{0};
std::atomic<bool> fired{false};

// After FailAt(3) the count goes 3, 2, 1 and the third call returns true; at 0 nothing fails until
// the next FailAt.
bool ShouldFail() {
    uint32_t current = countdown.load();
    while (current != 0) {
        // A lost race reloads current, so two threads can't take the same count.
        if (countdown.compare_exchange_weak(current, current - 1)) {
            if (current == 1) {
                fired = true;
                return true;
            }
            return false;
        }
    }
    return false;
}

void *Allocate(std::size_t size) {
    // malloc(0) may return null, which would pass for a failure.
    return std::malloc(size != 0 ? size : 1);
}

} // namespace

namespace FailingAllocator {

void FailAt(uint32_t nth) {
    // Cleared before arming, or a failure fired in between would be erased.
    fired = false;
    countdown = nth;
}

void Disarm() {
    countdown = 0;
}

bool Fired() {
    return fired;
}

} // namespace FailingAllocator

void *operator new(std::size_t size) {
    void *memory = ShouldFail() ? nullptr : Allocate(size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return ShouldFail() ? nullptr : Allocate(size);
}

void *operator new[](std::size_t size) {
    // Forwarding counts an array allocation once.
    return operator new(size);
}

void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
    return operator new(size, tag);
}

void operator delete(void *memory) noexcept {
    std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept {
    std::free(memory);
}
void operator delete[](void *memory) noexcept {
    std::free(memory);
}
void operator delete[](void *memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept {
    std::free(memory);
}
