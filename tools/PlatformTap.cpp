/*
 * Counts and collects the requests and replies on the module's ports from one of two sources. If
 * there is a platform to wrap, a TracingPlatform is installed and asked directly; otherwise
 * ShowTrace parses the exchanges out of the frame trace and keeps them for TakeExchanges. Flush
 * and TakeExchanges both run ShowTrace, which also passes new trace text on.
 */
#include "tools/PlatformTap.h"

#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/HostPlatform.h"
#include "tools/ModuleTraceView.h"
#include "tools/TraceText.h"

PlatformTap::PlatformTap(std::ostream *trace, const std::atomic<bool> *stop) : trace(trace) {
    TraceMilliseconds(); // time stamps count from here
    CommPlatform *platform = ModulePlatform();
    if (platform == nullptr)
        return;
    // The frames are shown from the module's own trace, not from here.
    tracer = std::make_unique<TracingPlatform>(*platform, nullptr, stop);
    InstallModulePlatform(tracer.get());
}

PlatformTap::~PlatformTap() {
    if (tracer != nullptr) {
        tracer->Flush();
        // The pointer is withdrawn before the tracer member frees the wrapper.
        InstallModulePlatform(nullptr);
    }
}

bool PlatformTap::Available() const {
    return tracer != nullptr || ModuleTraceView::Tool().Started();
}

int64_t PlatformTap::Requests() const {
    if (tracer != nullptr)
        return static_cast<int64_t>(tracer->RequestsWritten());
    return Available() ? tracedRequests : -1;
}

void PlatformTap::Flush() {
    if (tracer != nullptr)
        tracer->Flush();
    ShowTrace();
}

std::vector<ExchangeRecord> PlatformTap::TakeExchanges() {
    ShowTrace();
    if (tracer != nullptr)
        return tracer->TakeExchanges();
    std::vector<ExchangeRecord> taken;
    // The swap empties traced, so each exchange is handed out once; tracedRequests keeps its
    // total.
    taken.swap(traced);
    return taken;
}

void PlatformTap::ShowTrace() {
    // Replaced at every call, also by an empty text, so LastTrace must be read before the next
    // Flush or TakeExchanges.
    lastTrace = ModuleTraceView::Tool().TakeNew();
    if (lastTrace.empty())
        return;
    if (tracer == nullptr) {
        std::vector<ExchangeRecord> seen = TracedExchanges(lastTrace);
        tracedRequests += static_cast<int64_t>(seen.size());
        traced.insert(traced.end(), std::make_move_iterator(seen.begin()), std::make_move_iterator(seen.end()));
    }
    if (trace != nullptr) {
        *trace << lastTrace << std::flush;
        return;
    }
    // Where the module's own notes do not reach the user (the DLL's debug
    // trace), its notes in the frame trace are shown instead.
    if (ModuleTraceReachesTheUser())
        return;
    std::istringstream lines(lastTrace);
    for (std::string line; std::getline(lines, line);) {
        const size_t note = line.find(" NOTE ");
        if (note != std::string::npos)
            std::cerr << "veltramor: " << line.substr(note + 6) << '\n';
    }
}
