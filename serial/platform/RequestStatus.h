// How the emulation core (termios, simulated) keeps a request's state in
// its control block, where Windows keeps it: OVERLAPPED::Internal is 0 once
// the request succeeded, STATUS_PENDING while it runs, and a failure status
// carrying the Windows error code once it failed; InternalHigh holds the
// bytes it moved. GetOverlappedResult reads it back from there.
#pragma once

#include "compat/WinTypes.h"

void MarkRequestPending(OVERLAPPED &overlapped);
void MarkRequestDone(OVERLAPPED &overlapped, DWORD error, DWORD count);

bool RequestPending(const OVERLAPPED &overlapped);
// The error the request ended with; 0 when it succeeded (or still runs).
DWORD RequestError(const OVERLAPPED &overlapped);
