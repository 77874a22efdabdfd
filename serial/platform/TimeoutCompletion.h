// How a request that the port's time-outs ended is reported. Windows ends it
// with the time-out status, a success status, so GetOverlappedResult reports
// a success with what the request moved; Wine turns the same status into a
// failure with ERROR_TIMEOUT. The Windows platform reports both as Windows
// does, so the serial logic above it sees one behaviour.
#pragma once

#include "compat/WinTypes.h"

// True when a GetOverlappedResult that failed with `error` is a request its
// time-outs ended: it is complete, and `count` is then what it moved.
bool CompletedByTimeouts(DWORD error, const OVERLAPPED &overlapped, DWORD *count);
