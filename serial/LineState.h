// What a port remembers between exchanges, whoever sends on it. The users of
// a shared port share one, with the options of the driver that opened it.
#pragma once

#include <cstdint>
#include <memory>

#include "serial/FrameTrace.h"
#include "serial/PortOptions.h"

struct LineState {
    // The last exchange got no reply, or its reply was rejected: the line
    // must be quiet for guardMs before the next request.
    bool pending = false;
    uint32_t guardMs = 0;
    // When the last request was written, and the earliest moment the request
    // after a failure may go out: an answer to the failed request may come
    // until its time-out and the guard have passed, however early noise or a
    // cut answer ended its exchange (the platform's monotonic milliseconds).
    int64_t lastRequestMs = 0;
    int64_t recoverUntilMs = 0;
    // When the line last carried a reply or a request (the platform's
    // monotonic microseconds), for the silence a framed exchange keeps
    // before its request.
    int64_t lastActivityUs = 0;
    PortOptions options;
    // RS-485: the port itself drives RTS around each request, so the
    // exchanges leave it alone. Whether the port's refusal of its own
    // control was told already (once per port).
    bool portDrivesRts = false;
    bool rs485RefusalTold = false;
    // The port's frame trace while it is open with a TraceFile; null without.
    std::shared_ptr<FrameTrace> trace;
};
