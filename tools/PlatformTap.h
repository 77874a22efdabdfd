// Puts the tracing wrapper under the module's port objects for as long as it
// lives; it must be created before the drivers and outlive them. With a trace
// stream it also shows the module's frame trace (ModuleTraceView) after each
// call, wherever the module runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "tools/TracingPlatform.h"

class PlatformTap {
public:
    // `trace` null: count requests only, show nothing. `stop` as for the
    // tracing wrapper.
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
    // Shows the module's trace lines written since, which LastTrace keeps.
    std::vector<ExchangeRecord> TakeExchanges();
    const std::string &LastTrace() const { return lastTrace; }

private:
    void ShowTrace();

    std::unique_ptr<TracingPlatform> tracer;
    std::ostream *trace;
    std::string lastTrace;
};
