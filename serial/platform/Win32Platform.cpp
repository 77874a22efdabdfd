// The comm platform of the Windows build: every operation goes straight to its
// kernel32 namesake with the arguments the serial logic passes, so the port
// behaves exactly as the host's own serial drivers make it behave; only the
// end of a request its time-outs ended is reported as Windows reports it
// where Wine differs.
#if defined(_WIN32)

#include "serial/CommPlatform.h"
#include "serial/platform/TimeoutCompletion.h"

#include <mmsystem.h>

namespace {

// What a precise wait spins at most: the rest of it is slept.
constexpr int64_t kSpinUs = 500;
constexpr DWORD kHighResolutionTimer = 0x00000002; // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD kTimerAccess = 0x1F0003;           // TIMER_ALL_ACCESS

int64_t CounterNow() {
    LARGE_INTEGER value;
    ::QueryPerformanceCounter(&value);
    return value.QuadPart;
}

int64_t CounterFrequency() {
    static const int64_t frequency = [] {
        LARGE_INTEGER value;
        ::QueryPerformanceFrequency(&value);
        return value.QuadPart > 0 ? value.QuadPart : 1;
    }();
    return frequency;
}

// A waitable timer of sub-millisecond resolution, where the system has one
// (Windows 10 1803 on); null elsewhere. Looked up at run time, so that the
// module still loads on systems without the call.
HANDLE CreateHighResolutionTimer() {
    using CreateTimerEx = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);
    static const CreateTimerEx create = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        const FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "CreateWaitableTimerExW") : nullptr;
        return reinterpret_cast<CreateTimerEx>(reinterpret_cast<void (*)()>(found));
    }();
    return create != nullptr ? create(nullptr, nullptr, kHighResolutionTimer, kTimerAccess) : nullptr;
}

int64_t MicrosLeft(int64_t deadline) {
    return (deadline - CounterNow()) * 1000000 / CounterFrequency();
}

// Sleeps until about kSpinUs before the deadline: on a high-resolution timer
// where there is one, otherwise in 1 ms sleeps with the system timer raised
// to 1 ms for the time of the wait (it may then end up to a tick late).
void SleepMostOf(int64_t deadline) {
    if (MicrosLeft(deadline) <= kSpinUs)
        return;
    const HANDLE timer = CreateHighResolutionTimer();
    if (timer != nullptr) {
        const int64_t sleepUs = MicrosLeft(deadline) - kSpinUs;
        LARGE_INTEGER due;
        due.QuadPart = -sleepUs * 10; // relative, in 100 ns
        if (sleepUs > 0 && ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
            ::WaitForSingleObject(timer, static_cast<DWORD>(sleepUs / 1000 + 50));
        ::CloseHandle(timer);
        return;
    }
    const bool raised = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    while (MicrosLeft(deadline) > kSpinUs)
        ::Sleep(1);
    if (raised)
        ::timeEndPeriod(1);
}

class Win32CommPlatform final : public CommPlatform {
public:
    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override {
        return ::CreateFileA(name, access, shareMode, nullptr, creation, flags, nullptr);
    }
    BOOL CloseHandle(HANDLE object) override { return ::CloseHandle(object); }
    HANDLE CreateEventA(BOOL manualReset, BOOL initialState) override {
        return ::CreateEventA(nullptr, manualReset, initialState, nullptr);
    }
    BOOL SetEvent(HANDLE event) override { return ::SetEvent(event); }
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override { return ::SetupComm(port, inQueue, outQueue); }
    BOOL GetCommState(HANDLE port, DCB *dcb) override { return ::GetCommState(port, dcb); }
    BOOL SetCommState(HANDLE port, DCB *dcb) override { return ::SetCommState(port, dcb); }
    BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override { return ::GetCommTimeouts(port, timeouts); }
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override { return ::SetCommTimeouts(port, timeouts); }
    BOOL SetCommMask(HANDLE port, DWORD mask) override { return ::SetCommMask(port, mask); }
    BOOL GetCommMask(HANDLE port, DWORD *mask) override { return ::GetCommMask(port, mask); }
    BOOL WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) override {
        return ::WaitCommEvent(port, events, overlapped);
    }
    BOOL WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) override {
        return ::WriteFile(port, data, length, written, overlapped);
    }
    BOOL ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) override {
        return ::ReadFile(port, buffer, length, read, overlapped);
    }
    // The one call that does more than pass on: a request its time-outs
    // ended is a success, as Windows reports it, also under Wine.
    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) override {
        if (::GetOverlappedResult(port, overlapped, count, wait))
            return TRUE;
        const DWORD error = ::GetLastError();
        if (overlapped != nullptr && CompletedByTimeouts(error, *overlapped, count))
            return TRUE;
        ::SetLastError(error);
        return FALSE;
    }
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override {
        return ::WaitForSingleObject(object, milliseconds);
    }
    BOOL CancelIo(HANDLE port) override { return ::CancelIo(port); }
    BOOL PurgeComm(HANDLE port, DWORD flags) override { return ::PurgeComm(port, flags); }
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override {
        return ::ClearCommError(port, errors, status);
    }
    BOOL GetCommModemStatus(HANDLE port, DWORD *status) override { return ::GetCommModemStatus(port, status); }
    BOOL GetCommProperties(HANDLE port, COMMPROP *properties) override { return ::GetCommProperties(port, properties); }
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override { return ::EscapeCommFunction(port, function); }
    // Windows has one RS-485 mode of its own: the DCB's RTS_CONTROL_TOGGLE,
    // RTS raised while bytes are in the transmitter. Taking it back holds
    // RTS raised again, as the port set-up leaves it.
    BOOL SetCommRs485(HANDLE port, const Rs485Mode *mode) override {
        if (mode == nullptr) {
            ::SetLastError(ERROR_NOACCESS);
            return FALSE;
        }
        if (mode->control == Rs485Control::Kernel) {
            ::SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        if (!::GetCommState(port, &dcb))
            return FALSE;
        const bool toggle = mode->control == Rs485Control::Toggle;
        if (!toggle && dcb.fRtsControl != RTS_CONTROL_TOGGLE)
            return TRUE; // nothing to take back
        dcb.fRtsControl = toggle ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE;
        return ::SetCommState(port, &dcb);
    }
    DWORD GetLastError() override { return ::GetLastError(); }
    DWORD GetTickCount() override { return ::GetTickCount(); }
    void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
    void SleepMicros(uint64_t microseconds) override {
        const int64_t frequency = CounterFrequency();
        const int64_t us = static_cast<int64_t>(microseconds < (1ull << 40) ? microseconds : (1ull << 40));
        const int64_t deadline =
            CounterNow() + us / 1000000 * frequency + (us % 1000000 * frequency + 999999) / 1000000;
        SleepMostOf(deadline);
        while (CounterNow() < deadline) {
        }
    }
    BOOL QueryPerformanceCounter(int64_t *count) override {
        LARGE_INTEGER value;
        const BOOL done = ::QueryPerformanceCounter(&value);
        *count = value.QuadPart;
        return done;
    }
    BOOL QueryPerformanceFrequency(int64_t *frequency) override {
        LARGE_INTEGER value;
        const BOOL done = ::QueryPerformanceFrequency(&value);
        *frequency = value.QuadPart;
        return done;
    }
};

} // namespace

CommPlatform &LocalCommPlatform() {
    // Stateless, so its construction on first use and its destruction when the
    // library unloads (no driver object is alive then) cost nothing.
    static Win32CommPlatform platform;
    return platform;
}

#endif
