/*
 * Logs calls through Calling and lets Admit pick the error a call fails with, 0 meaning that it
 * goes ahead; the two work on separate lists, so clearing one leaves the other alone.
 */
#include "tests/serial/support/ObservedPlatform.h"

#include <algorithm>
#include <utility>

ObservedPlatform::ObservedPlatform(CommPlatform &inner, Clock clock)
    : ForwardingPlatform(inner), clock(std::move(clock)) {}

size_t ObservedPlatform::CallCount(Op op) const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [op](const Call &c) { return c.op == op; }));
}

void ObservedPlatform::InjectFault(Op op, uint32_t nth, DWORD error, uint32_t times) {
    faults.push_back(Fault{op, nth > 0 ? nth - 1 : 0, times, error});
}

DWORD ObservedPlatform::Admit(PlatformOp op) {
    for (Fault &fault : faults) {
        if (fault.op != op) {
            continue;
        }
        // With nth 3 skip starts at 2: two calls pass, the third fails. A waiting fault lets later
        // ones count the same call.
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        if (fault.times == 0) {
            continue;
        }
        if (fault.times != kEveryCall) {
            --fault.times;
        }
        return fault.error;
    }
    return 0;
}

void ObservedPlatform::Calling(PlatformOp op, HANDLE handle) {
    calls.push_back(Call{op, clock(), handle});
}
