#include "serial/PortOptions.h"

#include <atomic>

namespace {
// Every driver the module creates installs the module's source, from
// whichever host thread creates it, while other threads open ports and read
// it: an atomic pointer (lock-free on every target, and needing no thread
// support of the runtime).
std::atomic<PortOptionsSource> installedSource{nullptr};
static_assert(std::atomic<PortOptionsSource>::is_always_lock_free, "a source is installed without a lock");
} // namespace

void SetPortOptionsSource(PortOptionsSource source) {
    installedSource.store(source, std::memory_order_release);
}

PortOptions PortOptionsForPort(int32_t portIndex) {
    const PortOptionsSource source = installedSource.load(std::memory_order_acquire);
    return source != nullptr ? source(portIndex) : PortOptions{};
}
