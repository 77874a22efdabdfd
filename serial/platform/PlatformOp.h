// The operations of the comm platform, by name: what a call record shows and
// what a fault is aimed at.
#pragma once

enum class PlatformOp {
    CreateFileA,
    CloseHandle,
    CreateEventA,
    SetEvent,
    SetupComm,
    GetCommState,
    SetCommState,
    GetCommTimeouts,
    SetCommTimeouts,
    SetCommMask,
    GetCommMask,
    WaitCommEvent,
    WriteFile,
    ReadFile,
    GetOverlappedResult,
    WaitForSingleObject,
    CancelIo,
    PurgeComm,
    ClearCommError,
    GetCommModemStatus,
    GetCommProperties,
    EscapeCommFunction,
    GetLastError,
    GetTickCount,
    Sleep,
    QueryPerformanceCounter,
    SetCommRs485,
    SleepMicros,
};

// The operation's name, for traces of what a test or fuzz run did.
const char *PlatformOpName(PlatformOp op);
