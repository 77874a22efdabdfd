// What the termios devices and the network lines of the termios platform share
// about a file descriptor: the Windows code of an errno, the monotonic clock
// their waits are measured by, and a bounded write.
#pragma once

#include <cstdint>
#include <poll.h>

#include "compat/WinTypes.h"

// A descriptor that reports one of these has no more to give.
constexpr short kPollTrouble = POLLERR | POLLHUP | POLLNVAL;

DWORD MapErrno(int error);

// Milliseconds on the monotonic clock.
int64_t MonotonicNowMs();

// A wait in milliseconds as poll takes it: never negative, never past INT_MAX.
int ClampPollMs(int64_t ms);

// Writes the bytes, waiting for room in the output queue until `deadline` (on
// MonotonicNowMs); 0, or the code of the failure: ERROR_TIMEOUT when the
// deadline passed first, since the device would see a cut frame. `sent`
// counts the bytes that went out. A socket is written without SIGPIPE, so a
// connection the peer reset fails the write instead of ending the process.
DWORD SendWithin(int fd, const uint8_t *bytes, DWORD length, int64_t deadline, DWORD &sent, bool socket = false);

// Sleeps `microseconds` on the monotonic clock, never less. The thread's
// timer slack (50 us by default on Linux, by which the kernel may end a sleep
// late to bundle wake-ups) is taken down to 1 us for the sleep and given back
// after it, so that the short waits of frame timing end when they are due.
void SleepMonotonicMicros(uint64_t microseconds);
