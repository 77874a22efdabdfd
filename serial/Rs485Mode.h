// Who drives the direction of an RS-485 transceiver: the driver, by raising
// and lowering RTS around each request, or the port itself, so that the
// turn-round does not depend on how soon the driver's thread runs again.
#pragma once

#include <cstdint>

enum class Rs485Control : uint32_t {
    Rts,    // the driver raises and lowers RTS (the port drives nothing)
    Kernel, // the serial driver's RS-485 mode: RTS raised while it sends (Linux TIOCSRS485)
    Toggle, // the port raises RTS while bytes are in its transmitter (Windows RTS_CONTROL_TOGGLE)
};

// What a port is asked to do: with Kernel, RTS goes up delayBeforeSendMs
// before the first bit and down delayAfterSendMs after the last one.
// Rts switches the port's own direction control off again.
struct Rs485Mode {
    Rs485Control control = Rs485Control::Rts;
    uint32_t delayBeforeSendMs = 0;
    uint32_t delayAfterSendMs = 0;
};

// "rts", "kernel", "toggle".
const char *Rs485ControlName(Rs485Control control);
