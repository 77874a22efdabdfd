/*
 * Passes platform calls on to an inner platform through ForwardingPlatform and notes each with its
 * operation and the handle it concerns, or null where there is none. Calls are noted before they
 * are forwarded, except the two clock reads, which are noted afterwards. Beside this record stands
 * a list of fault rules: InjectFault adds to it, and Admit works out from it, using up the rules'
 * counters, which error a call is to meet.
 */
#include "serial/platform/ObservedPlatform.h"

#include <algorithm>
#include <utility>

const char *PlatformOpName(PlatformOp op) {
    // Indexed by the enumerator's value, so the names must stand in the order of PlatformOp.
    static const char *const kNames[] = {
        "CreateFileA",         "CloseHandle",   "CreateEventA",    "SetEvent",        "SetupComm",
        "GetCommState",        "SetCommState",  "GetCommTimeouts", "SetCommTimeouts", "SetCommMask",
        "GetCommMask",         "WaitCommEvent", "WriteFile",       "ReadFile",        "GetOverlappedResult",
        "WaitForSingleObject", "CancelIo",      "PurgeComm",       "ClearCommError",  "GetCommModemStatus",
        "EscapeCommFunction",  "GetLastError",  "GetTickCount",    "Sleep",           "QueryPerformanceCounter",
    };
    // Checks the number of names only, and relies on QueryPerformanceCounter being the last
    // enumerator; two names swapped would still compile.
    static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(PlatformOp::QueryPerformanceCounter) + 1,
                  "one name per operation");
    const auto index = static_cast<size_t>(op);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "?";
}

ObservedPlatform::ObservedPlatform(CommPlatform &inner, Clock clock)
    : ForwardingPlatform(inner), clock(std::move(clock)) {}

// Counts by walking the whole record, so the cost grows with the calls noted; 0 for an operation
// that was not called.
size_t ObservedPlatform::CallCount(Op op) const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [op](const Call &c) { return c.op == op; }));
}

// `nth` counts from 1, starting with the calls Admit sees after the rule is added; 0 is taken as
// 1. With nth 3 and times 2, two calls pass, the third and fourth get the error, and later ones
// pass again.
void ObservedPlatform::InjectFault(Op op, uint32_t nth, DWORD error, uint32_t times) {
    faults.push_back(Fault{op, nth > 0 ? nth - 1 : 0, times, error});
}

// Rules are tried in the order they were added, and the first one due decides. A call that one
// rule fails is not seen by the rules behind it: with two single-use rules for the same operation,
// nth 1 and then nth 2, the first call fails, the second only uses up the later rule's skip, and
// the third fails.
DWORD ObservedPlatform::Admit(PlatformOp op) {
    for (Fault &fault : faults) {
        if (fault.op != op) {
            continue;
        }
        // A rule still skipping counts this call but leaves it to the rules after it.
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        // A used-up rule stays in the list and is passed over.
        if (fault.times == 0) {
            continue;
        }
        // kEveryCall is a marker, not a count: decrementing it would turn the rule into one that
        // runs out.
        if (fault.times != kEveryCall) {
            --fault.times;
        }
        return fault.error;
    }
    // 0 means that no rule is due.
    return 0;
}

// No handle exists yet when the call is noted, hence the null.
HANDLE ObservedPlatform::CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) {
    Note(Op::CreateFileA, nullptr);
    return ForwardingPlatform::CreateFileA(name, access, shareMode, creation, flags);
}

BOOL ObservedPlatform::CloseHandle(HANDLE object) {
    Note(Op::CloseHandle, object);
    return ForwardingPlatform::CloseHandle(object);
}

HANDLE ObservedPlatform::CreateEventA(BOOL manualReset, BOOL initialState) {
    Note(Op::CreateEventA, nullptr);
    return ForwardingPlatform::CreateEventA(manualReset, initialState);
}

BOOL ObservedPlatform::SetEvent(HANDLE event) {
    Note(Op::SetEvent, event);
    return ForwardingPlatform::SetEvent(event);
}

BOOL ObservedPlatform::SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    Note(Op::SetupComm, port);
    return ForwardingPlatform::SetupComm(port, inQueue, outQueue);
}

BOOL ObservedPlatform::GetCommState(HANDLE port, DCB *dcb) {
    Note(Op::GetCommState, port);
    return ForwardingPlatform::GetCommState(port, dcb);
}

BOOL ObservedPlatform::SetCommState(HANDLE port, DCB *dcb) {
    Note(Op::SetCommState, port);
    return ForwardingPlatform::SetCommState(port, dcb);
}

BOOL ObservedPlatform::GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) {
    Note(Op::GetCommTimeouts, port);
    return ForwardingPlatform::GetCommTimeouts(port, timeouts);
}

BOOL ObservedPlatform::SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) {
    Note(Op::SetCommTimeouts, port);
    return ForwardingPlatform::SetCommTimeouts(port, timeouts);
}

BOOL ObservedPlatform::SetCommMask(HANDLE port, DWORD mask) {
    Note(Op::SetCommMask, port);
    return ForwardingPlatform::SetCommMask(port, mask);
}

BOOL ObservedPlatform::GetCommMask(HANDLE port, DWORD *mask) {
    Note(Op::GetCommMask, port);
    return ForwardingPlatform::GetCommMask(port, mask);
}

// Noted once, when the wait is started; an overlapped wait may fill in `events` only later.
BOOL ObservedPlatform::WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) {
    Note(Op::WaitCommEvent, port);
    return ForwardingPlatform::WaitCommEvent(port, events, overlapped);
}

BOOL ObservedPlatform::WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) {
    Note(Op::WriteFile, port);
    return ForwardingPlatform::WriteFile(port, data, length, written, overlapped);
}

BOOL ObservedPlatform::ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) {
    Note(Op::ReadFile, port);
    return ForwardingPlatform::ReadFile(port, buffer, length, read, overlapped);
}

// With `wait` set this may block until the transfer ends, so noting it first puts the entry at the
// start of the wait.
BOOL ObservedPlatform::GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) {
    Note(Op::GetOverlappedResult, port);
    return ForwardingPlatform::GetOverlappedResult(port, overlapped, count, wait);
}

DWORD ObservedPlatform::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    Note(Op::WaitForSingleObject, object);
    return ForwardingPlatform::WaitForSingleObject(object, milliseconds);
}

BOOL ObservedPlatform::CancelIo(HANDLE port) {
    Note(Op::CancelIo, port);
    return ForwardingPlatform::CancelIo(port);
}

BOOL ObservedPlatform::PurgeComm(HANDLE port, DWORD flags) {
    Note(Op::PurgeComm, port);
    return ForwardingPlatform::PurgeComm(port, flags);
}

BOOL ObservedPlatform::ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) {
    Note(Op::ClearCommError, port);
    return ForwardingPlatform::ClearCommError(port, errors, status);
}

BOOL ObservedPlatform::GetCommModemStatus(HANDLE port, DWORD *status) {
    Note(Op::GetCommModemStatus, port);
    return ForwardingPlatform::GetCommModemStatus(port, status);
}

BOOL ObservedPlatform::EscapeCommFunction(HANDLE port, DWORD function) {
    Note(Op::EscapeCommFunction, port);
    return ForwardingPlatform::EscapeCommFunction(port, function);
}

DWORD ObservedPlatform::GetLastError() {
    Note(Op::GetLastError, nullptr);
    return ForwardingPlatform::GetLastError();
}

// A clock read may move the inner platform's clock (a simulated counter that
// is read twice in a row); it is recorded with the time it read.
DWORD ObservedPlatform::GetTickCount() {
    // The value is kept in a local so that the note can follow the read; noted first, the entry
    // would carry the time from before the read moved the clock.
    const DWORD ticks = ForwardingPlatform::GetTickCount();
    Note(Op::GetTickCount, nullptr);
    return ticks;
}

// Noted before the pause, so the entry stands where the sleep begins, not where it ends.
void ObservedPlatform::Sleep(DWORD milliseconds) {
    Note(Op::Sleep, nullptr);
    ForwardingPlatform::Sleep(milliseconds);
}

BOOL ObservedPlatform::QueryPerformanceCounter(int64_t *count) {
    // Read first and noted second, for the same reason as in GetTickCount.
    const BOOL done = ForwardingPlatform::QueryPerformanceCounter(count);
    Note(Op::QueryPerformanceCounter, nullptr);
    return done;
}
