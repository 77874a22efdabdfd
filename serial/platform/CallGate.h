// Where a platform lets a watcher fail its calls on demand. A call is only
// worth failing once the platform found it well formed, so the platform asks
// the gate after its handle and argument checks, and a call that fails those
// never reaches the gate.
#pragma once

#include "compat/WinTypes.h"
#include "serial/platform/PlatformOp.h"

class CallGate {
public:
    // As the error of a ReadFile, WriteFile or WaitCommEvent: the request
    // pends until it is cancelled.
    static constexpr DWORD kPendForever = ERROR_IO_PENDING;

    virtual ~CallGate() = default;
    // The error the call of `op` fails with; 0 lets it go on.
    virtual DWORD Admit(PlatformOp op) = 0;
};
