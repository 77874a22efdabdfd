// The module's platform: the local serial ports of the system's platform and
// the remote lines of the network platform (NetworkPlatform.h) behind the one
// interface, so that nothing above it knows where a port's bytes go.
//
// CreateFileA hands a URL (LooksRemote) to the network platform and any other
// name to the local one. The handles of remote ports are the network
// platform's with the lowest bit set; local handles, like every handle
// Windows gives, never have it, so each port call goes to its port's
// platform by its handle alone, without a lookup or a lock.
//
// An event is created on both platforms, because CSerialPort creates it
// before it knows the port it will serve; its handle names the pair (the two
// lowest bits set). A request puts the event of the port's platform in the
// control block for the call (the caller's block reads as before afterwards),
// and from a remote port's first request on, a wait on the event is the
// network platform's, which carries the port's requests on as it waits.
// SetEvent signals both, CloseHandle closes both. An event serves the ports of
// one platform, as each port object's does. The pair is freed when its handle
// is closed: unlike a kernel handle, a closed pair's handle must not be used
// again (its last user closes it, as the port table does).
//
// GetLastError is the reason of the last call of the calling thread, from
// whichever platform made it. The clock calls are the local platform's.
#pragma once

#include "serial/CommPlatform.h"

class LineRouter final : public CommPlatform {
public:
    // Both platforms must outlive the router.
    LineRouter(CommPlatform &local, CommPlatform &remote) : local(local), remote(remote) {}
    LineRouter(const LineRouter &) = delete;
    LineRouter &operator=(const LineRouter &) = delete;

    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override;
    BOOL CloseHandle(HANDLE object) override;
    HANDLE CreateEventA(BOOL manualReset, BOOL initialState) override;
    BOOL SetEvent(HANDLE event) override;
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override;
    BOOL GetCommState(HANDLE port, DCB *dcb) override;
    BOOL SetCommState(HANDLE port, DCB *dcb) override;
    BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override;
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override;
    BOOL SetCommMask(HANDLE port, DWORD mask) override;
    BOOL GetCommMask(HANDLE port, DWORD *mask) override;
    BOOL WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) override;
    BOOL WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) override;
    BOOL ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) override;
    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) override;
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
    BOOL CancelIo(HANDLE port) override;
    BOOL PurgeComm(HANDLE port, DWORD flags) override;
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override;
    BOOL GetCommModemStatus(HANDLE port, DWORD *status) override;
    BOOL GetCommProperties(HANDLE port, COMMPROP *properties) override;
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override;
    BOOL SetCommRs485(HANDLE port, const Rs485Mode *mode) override;
    DWORD GetLastError() override;
    DWORD GetTickCount() override { return local.GetTickCount(); }
    void Sleep(DWORD milliseconds) override { local.Sleep(milliseconds); }
    void SleepMicros(uint64_t microseconds) override { local.SleepMicros(microseconds); }
    BOOL QueryPerformanceCounter(int64_t *count) override { return local.QueryPerformanceCounter(count); }
    BOOL QueryPerformanceFrequency(int64_t *frequency) override { return local.QueryPerformanceFrequency(frequency); }

private:
    struct PairedEvent;

    // The platform of a port handle, and the handle as that platform knows it.
    CommPlatform &PlatformOf(HANDLE port, HANDLE &own);
    // Runs a port call on its platform, with the control block's event
    // (where it names a pair) that platform's for the time of the call.
    template <typename Call> auto OnPort(HANDLE port, OVERLAPPED *overlapped, Call call);
    // Runs a call that takes a port and nothing else of the router's on the
    // port's platform.
    template <typename... Params, typename... Args>
    BOOL Route(HANDLE port, BOOL (CommPlatform::*call)(HANDLE, Params...), Args... args) {
        HANDLE own = nullptr;
        return (PlatformOf(port, own).*call)(own, args...);
    }

    CommPlatform &local;
    CommPlatform &remote;
};
