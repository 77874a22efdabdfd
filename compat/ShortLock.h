// A lock for the short stretches in which a shared table is looked up or a
// shared file is written. std::mutex where the runtime has one; the Windows
// build's runtime (MinGW's win32 threads) has none, so there it is a critical
// section, which every Windows since NT has and which sleeps a waiting thread
// instead of spinning it.
#pragma once

#if defined(_WIN32)

#include "compat/WinTypes.h"

class ShortLock {
public:
    ShortLock() noexcept { ::InitializeCriticalSection(&section); }
    ~ShortLock() { ::DeleteCriticalSection(&section); }
    ShortLock(const ShortLock &) = delete;
    ShortLock &operator=(const ShortLock &) = delete;

    void lock() noexcept { ::EnterCriticalSection(&section); }
    void unlock() noexcept { ::LeaveCriticalSection(&section); }

private:
    CRITICAL_SECTION section;
};

#else

#include <mutex>

using ShortLock = std::mutex;

#endif
