// The handle values the emulating platforms (termios, simulated) hand out.
#pragma once

#include "compat/WinTypes.h"

// A handle value never handed out before in this process, by any platform
// instance, so that a handle kept from one platform (or one test) is unknown
// to the next. Never null nor INVALID_HANDLE_VALUE. Safe from any thread.
HANDLE NewPlatformHandle();
