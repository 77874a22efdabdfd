// Options of a serial line beyond the host's records, for the integrator who
// wants more speed or more patience than the fixed exchange gives. Their
// defaults are exactly the fixed exchange: a line nobody configured behaves
// as it always did. A port runs with the options of the driver that opened
// it; drivers that take it over share them.
#pragma once

#include <cstdint>
#include <string>

#include "serial/Rs485Mode.h"

enum class ReplyEnd {
    Quiet, // the reply ends when the line falls quiet (10 ms pieces, 30 ms read)
    Frame, // the protocol says when the reply is complete
};

struct PortOptions {
    ReplyEnd replyEnd = ReplyEnd::Quiet;
    // A pause before every request, for devices that need time between them.
    uint32_t interRequestDelayMs = 0;
    // How long the line must be quiet before the request after a failure;
    // -1: the failed exchange's time-out.
    int64_t recoveryGuardMs = -1;
    // A cached Modbus value older than this is not handed out.
    int64_t cacheMaxAgeMs = 10000;
    // After this many failed exchanges in a row with a station (0: never), its
    // reads and writes fail at once for demotionMs; then one request probes it.
    uint32_t demoteAfterFailures = 0;
    uint32_t demotionMs = 0;
    // RS-485 direction by RTS: how long RTS stays up after the last character
    // of a request has left, for a UART that still sends from its FIFO once
    // the driver reports the transmit queue empty.
    uint32_t rtsAfterSendMs = 5;
    // On an RS-485 link (a direction mode that drives RTS): who drives RTS.
    // Where the port refuses its own control the driver drives it.
    Rs485Control rs485 = Rs485Control::Rts;
    // With the port's own control: RTS up this long before the first bit.
    uint32_t rtsBeforeSendMs = 0;
    // The line echoes every request (a two-wire RS-485 adapter that receives
    // what it sends): each exchange reads the request back and compares it
    // before it waits for the reply.
    bool echo = false;
    // A frame trace of the port's traffic, empty: none. The file is turned
    // over to PATH.1 once it would grow past traceMaxBytes.
    std::string traceFile;
    uint64_t traceMaxBytes = kDefaultTraceMaxBytes;

    static constexpr uint64_t kDefaultTraceMaxBytes = 10000000;
    // A remote line (tcp://HOST:PORT, modbus-tcp://HOST:PORT) in place of the
    // local COM port; empty: the COM port. A lost connection is tried again at
    // most once per reconnectMs.
    std::string remote;
    uint32_t reconnectMs = 2000;

    bool operator==(const PortOptions &other) const {
        return replyEnd == other.replyEnd && interRequestDelayMs == other.interRequestDelayMs &&
               recoveryGuardMs == other.recoveryGuardMs && cacheMaxAgeMs == other.cacheMaxAgeMs &&
               demoteAfterFailures == other.demoteAfterFailures && demotionMs == other.demotionMs &&
               rtsAfterSendMs == other.rtsAfterSendMs && rs485 == other.rs485 &&
               rtsBeforeSendMs == other.rtsBeforeSendMs && echo == other.echo && traceFile == other.traceFile &&
               traceMaxBytes == other.traceMaxBytes && remote == other.remote && reconnectMs == other.reconnectMs;
    }
};

// Where the ports' options come from: a function of the port index (0 is
// COM1). Without one installed every port has the defaults. The module
// installs one that reads its options file; tests install their own. Both
// may be called from any number of threads at once.
using PortOptionsSource = PortOptions (*)(int32_t portIndex);
void SetPortOptionsSource(PortOptionsSource source);
PortOptions PortOptionsForPort(int32_t portIndex);
