#include "serial/PortOptions.h"

namespace {
PortOptionsSource installedSource = nullptr;
}

void SetPortOptionsSource(PortOptionsSource source) {
    installedSource = source;
}

PortOptions PortOptionsForPort(int32_t portIndex) {
    return installedSource != nullptr ? installedSource(portIndex) : PortOptions{};
}
