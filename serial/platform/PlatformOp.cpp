/*
 * Names an operation by using its enumerator value as an index into a fixed table.
 */
#include "serial/platform/PlatformOp.h"

#include <cstddef>

const char *PlatformOpName(PlatformOp op) {
    static const char *const kNames[] = {
        "CreateFileA",
        "CloseHandle",
        "CreateEventA",
        "SetEvent",
        "SetupComm",
        "GetCommState",
        "SetCommState",
        "GetCommTimeouts",
        "SetCommTimeouts",
        "SetCommMask",
        "GetCommMask",
        "WaitCommEvent",
        "WriteFile",
        "ReadFile",
        "GetOverlappedResult",
        "WaitForSingleObject",
        "CancelIo",
        "PurgeComm",
        "ClearCommError",
        "GetCommModemStatus",
        "GetCommProperties",
        "EscapeCommFunction",
        "GetLastError",
        "GetTickCount",
        "Sleep",
        "QueryPerformanceCounter",
        "SetCommRs485",
        "SleepMicros",
    };
    // Catches a missing or surplus name but not two swapped ones, and holds only while SleepMicros
    // stays the last enumerator.
    static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(PlatformOp::SleepMicros) + 1,
                  "one name per operation");
    const auto index = static_cast<size_t>(op);
    // A value outside the enumeration, even a negative one made huge by the cast, gives "?"
    // instead of reading past the table.
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "?";
}
