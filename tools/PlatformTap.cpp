#include "tools/PlatformTap.h"

#include "tools/HostPlatform.h"
#include "tools/TraceText.h"

PlatformTap::PlatformTap(std::ostream *trace, const std::atomic<bool> *stop) {
    TraceMilliseconds(); // time stamps count from here
    CommPlatform *platform = ModulePlatform();
    if (platform == nullptr)
        return;
    tracer = std::make_unique<TracingPlatform>(*platform, trace, stop);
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
}

std::vector<ExchangeRecord> PlatformTap::TakeExchanges() {
    return tracer != nullptr ? tracer->TakeExchanges() : std::vector<ExchangeRecord>();
}
