#include "serial/platform/PlatformHandles.h"

#include <atomic>
#include <cstdint>

namespace {

// Aligned like the handles Windows gives, above the values nobody mistakes
// for a pointer to data.
constexpr uintptr_t kFirstHandle = 0x10000;
constexpr uintptr_t kHandleStep = 4;

std::atomic<uintptr_t> handleCounter{0};

} // namespace

HANDLE NewPlatformHandle() {
    const uintptr_t number = handleCounter.fetch_add(1) + 1;
    return reinterpret_cast<HANDLE>(kFirstHandle + number * kHandleStep);
}
