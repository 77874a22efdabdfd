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

    // Whether the requests and replies on the module's ports are seen: by the
    // wrapper where the module runs in the tool, else (through the DLL) from
    // the module's own frame trace once the tool started its view of it.
    bool Available() const;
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
    // Without the wrapper: the exchanges of the trace lines not taken yet,
    // and the requests the trace showed so far.
    std::vector<ExchangeRecord> traced;
    int64_t tracedRequests = 0;
};
