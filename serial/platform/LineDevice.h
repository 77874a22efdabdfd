// One open serial line as the emulated overlapped I/O sees it: what a line
// does and nothing of how requests, events and handles work. A device back
// end (the termios device, the scripted device on the virtual clock) is one
// of these for each port it opens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compat/WinTypes.h"
#include "serial/Rs485Mode.h"

class LineDevice {
public:
    virtual ~LineDevice() = default;

    // The settings the port keeps, as the platform calls of their names set
    // and read them.
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD mask = 0;

    // Bytes that arrived and were not taken yet; `lastArrivalMs` is when the
    // last of them came, on the platform's clock (any value when none waits).
    virtual size_t BytesWaiting(int64_t &lastArrivalMs) = 0;
    // Moves the first `count` waiting bytes (no more than wait) into `buffer`.
    virtual void Take(uint8_t *buffer, size_t count) = 0;
    // The error that ends every read of a line that failed (hung up); 0 while
    // the line works.
    virtual DWORD Failure() { return 0; }
    // Puts the bytes on the line; 0, or the error of a write that could not
    // send them all (`sent` counts what went).
    virtual DWORD Send(const uint8_t *bytes, DWORD length, DWORD &sent) = 0;
    // How long a write takes before its bytes go out; 0 for one that ends in
    // the call.
    virtual int64_t WriteDurationMs() const { return 0; }
    // The events of `mask` that occurred since they were last taken; takes them.
    virtual DWORD TakeEvents(DWORD mask) = 0;
    // A new event mask: what occurred before it is not reported.
    virtual void ForgetEvents() {}
    // Drops what waits in the input (PURGE_RXCLEAR) or output (PURGE_TXCLEAR)
    // queue; 0, or the error.
    virtual DWORD Purge(DWORD flags) = 0;
    // Hands the direction of an RS-485 transceiver to the line, or takes it
    // back (Rs485Control::Rts); 0, or the error of a line that cannot.
    virtual DWORD SetRs485(const Rs485Mode &mode) {
        return mode.control == Rs485Control::Rts ? 0 : static_cast<DWORD>(ERROR_NOT_SUPPORTED);
    }
    // The port's handle was closed.
    virtual void Closed() {}
    // What GetCommProperties reports of the line: its provider's kind
    // (PST_RS232 for a serial line) and whether it delivers each frame whole.
    virtual DWORD ProviderSubType() const { return PST_RS232; }
    virtual bool WholeFrames() const { return false; }
    // What a read waiting on the line still lacks, in bytes (0: no read
    // waits), said before each wait: a device woken by every byte may let
    // them gather meanwhile, since they cannot come faster than the line rate.
    virtual void Lacking(size_t bytes) { (void)bytes; }
};
