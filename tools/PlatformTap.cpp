#include "tools/PlatformTap.h"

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
    if (trace != nullptr && !lastTrace.empty())
        *trace << lastTrace << std::flush;
}
