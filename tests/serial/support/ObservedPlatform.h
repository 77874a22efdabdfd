// A comm platform that hands every call to another one, keeps a record of
// the calls (operation, time, handle; see ForwardingPlatform::Calling) and
// fails calls on demand.
//
// Faults: InjectFault(op, nth, error, times) makes `times` calls of op fail
// with `error`, starting with the nth call from now on (1 = the next one);
// kEveryCall as `times` makes every call from the nth on fail. The inner
// platform decides which calls count: it asks this platform, as its CallGate,
// once a call got past its handle and argument checks (see CallGate.h); a
// platform that never asks is never failed. For ReadFile, WriteFile and
// WaitCommEvent the error kPendForever makes the request pend until it is
// cancelled. GetLastError, GetTickCount, Sleep, SleepMicros and the performance
// counter cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "serial/platform/CallGate.h"
#include "serial/platform/ForwardingPlatform.h"

class ObservedPlatform : public ForwardingPlatform, public CallGate {
public:
    using Op = PlatformOp;
    struct Call {
        Op op;
        uint64_t time;
        HANDLE handle; // the handle it was given, null for the others
    };
    // The time a call is recorded with, in the inner platform's milliseconds.
    using Clock = std::function<uint64_t()>;

    // The code of an injected failure unless a test names another.
    static constexpr DWORD kInjectedError = ERROR_GEN_FAILURE;
    // As `times` of a fault: every call from the nth on.
    static constexpr uint32_t kEveryCall = 0xFFFFFFFFu;

    // `inner` outlives this platform.
    ObservedPlatform(CommPlatform &inner, Clock clock);

    static const char *OpName(Op op) { return PlatformOpName(op); }

    const std::vector<Call> &Calls() const { return calls; }
    size_t CallCount(Op op) const;
    void ClearCalls() { calls.clear(); }

    void InjectFault(Op op, uint32_t nth = 1, DWORD error = kInjectedError, uint32_t times = 1);
    void ClearFaults() { faults.clear(); }

    DWORD Admit(PlatformOp op) override;

protected:
    void Calling(PlatformOp op, HANDLE handle) override;

private:
    struct Fault {
        Op op;
        uint32_t skip;
        uint32_t times;
        DWORD error;
    };

    Clock clock;
    std::vector<Call> calls;
    std::vector<Fault> faults;
};
