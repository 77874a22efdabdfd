// The one rule by which a port's read time-outs end an overlapped read, as
// the emulation core (EmulatedPlatform) applies it for the termios and the
// simulated platform; Windows' own driver applies it on Windows.
//
// - ReadIntervalTimeout MAXDWORD: what is there, at once. With a total time-
//   out (ReadTotalTimeoutMultiplier * length + ReadTotalTimeoutConstant, a
//   multiplier of MAXDWORD counting as 0), the first bytes that arrive before
//   it runs out.
// - Otherwise the read waits for all its bytes; a total time-out (when either
//   total value is not 0) ends it with what came, and so does a quiet line for
//   ReadIntervalTimeout after a byte (when not 0).
#pragma once

#include <cstdint>

#include "compat/WinTypes.h"

// Where one read stands, in milliseconds of the platform's clock.
struct ReadStanding {
    DWORD length = 0;       // bytes asked for
    DWORD got = 0;          // bytes the read holds
    int64_t startMs = 0;    // when the read was issued
    int64_t lastByteMs = 0; // when the read took its last byte (at the earliest, its start)
};

// True when the read is complete at `nowMs`; otherwise `untilMs` is the time
// left to the nearest time-out, or -1 when none runs (the read waits for bytes).
bool ReadComplete(const COMMTIMEOUTS &timeouts, const ReadStanding &read, int64_t nowMs, int64_t &untilMs);
