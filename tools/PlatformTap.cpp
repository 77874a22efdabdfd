#include "tools/PlatformTap.h"

#include <iostream>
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
        InstallModulePlatform(nullptr);
    }
}

int64_t PlatformTap::Requests() const {
    return tracer != nullptr ? static_cast<int64_t>(tracer->RequestsWritten()) : -1;
}

void PlatformTap::Flush() {
    if (tracer != nullptr)
        tracer->Flush();
    ShowTrace();
}

std::vector<ExchangeRecord> PlatformTap::TakeExchanges() {
    ShowTrace();
    return tracer != nullptr ? tracer->TakeExchanges() : std::vector<ExchangeRecord>();
}

void PlatformTap::ShowTrace() {
    lastTrace = ModuleTraceView::Tool().TakeNew();
    if (lastTrace.empty())
        return;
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
