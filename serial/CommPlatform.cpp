#include "serial/CommPlatform.h"

#include "serial/platform/LineRouter.h"
#include "serial/platform/NetworkPlatform.h"

namespace {
CommPlatform *installedPlatform = nullptr;
}

CommPlatform &DefaultCommPlatform() {
    // Chosen at each call: a reference taken earlier still names the former platform.
    return installedPlatform != nullptr ? *installedPlatform : NativeCommPlatform();
}

void SetDefaultCommPlatform(CommPlatform *platform) {
    installedPlatform = platform;
}

CommPlatform &NativeCommPlatform() {
    // Never destroyed: port objects and tables that static objects of the
    // program (or the host, till the module unloads) hold may still reach it.
    static CommPlatform *const router = [] {
        CommPlatform &local = LocalCommPlatform();
        return new LineRouter(local, *new NetworkCommPlatform(local));
    }();
    return *router;
}

namespace {

// Counts scaled to `unitsPerSecond` without overflow for any run time a
// process can reach.
int64_t Scaled(CommPlatform &platform, int64_t unitsPerSecond) {
    int64_t count = 0;
    int64_t frequency = 0;
    platform.QueryPerformanceCounter(&count);
    platform.QueryPerformanceFrequency(&frequency);
    if (frequency <= 0)
        return 0;
    // Whole seconds and the remainder are scaled apart, so the full count is never multiplied:
    // count 25 at frequency 10, in milliseconds, gives 2 * 1000 + 5 * 1000 / 10 = 2500.
    return (count / frequency) * unitsPerSecond + (count % frequency) * unitsPerSecond / frequency;
}

} // namespace

int64_t MonotonicMs(CommPlatform &platform) {
    return Scaled(platform, 1000);
}

int64_t MonotonicMicros(CommPlatform &platform) {
    return Scaled(platform, 1000000);
}

uint64_t BitsPerCharacter(const DCB &dcb) {
    return 1u + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1u : 0u) + (dcb.StopBits == TWOSTOPBITS ? 2u : 1u);
}

uint64_t CharacterMicros(const DCB &dcb) {
    const uint64_t rate = dcb.BaudRate != 0 ? dcb.BaudRate : 9600;
    // Rounds up so that a wait built on it is not too short: 10 bits at 9600 baud give 1042, not
    // 1041.
    return (BitsPerCharacter(dcb) * 1000000u + rate - 1) / rate;
}

const char *Rs485ControlName(Rs485Control control) {
    switch (control) {
    case Rs485Control::Rts:
        return "rts";
    case Rs485Control::Kernel:
        return "kernel";
    case Rs485Control::Toggle:
        return "toggle";
    }
    return "?";
}
