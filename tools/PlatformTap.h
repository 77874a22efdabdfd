// Puts the tracing wrapper under the module's port objects for as long as it
// lives; it must be created before the drivers and outlive them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>

#include "tools/TracingPlatform.h"

class PlatformTap {
public:
    // `trace` null: count requests only. `stop` as for the tracing wrapper.
    explicit PlatformTap(std::ostream *trace, const std::atomic<bool> *stop = nullptr);
    PlatformTap(const PlatformTap &) = delete;
    PlatformTap &operator=(const PlatformTap &) = delete;
    ~PlatformTap();

    // Whether the module's ports can be watched here (not through a DLL).
    bool Available() const { return tracer != nullptr; }
    // Requests written so far; -1 when not Available.
    int64_t Requests() const;
    void Flush();
    // The requests and replies since the last call; empty when not Available.
    std::vector<ExchangeRecord> TakeExchanges();

private:
    std::unique_ptr<TracingPlatform> tracer;
};
