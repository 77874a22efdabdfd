// A comm platform that hands every call unchanged to another one: the base
// of the wrappers that watch or steer the calls under a port (the tool's
// tracer, the call record of the tests), which override only the calls they
// look at, or only Calling to see each call go by.
#pragma once

#include "serial/CommPlatform.h"
#include "serial/platform/PlatformOp.h"

// Passes comm calls through to the platform it was built with, adding one hook on the way. A call
// enters an override, goes through Calling with its operation and handle (null where it takes
// none), and ends in the same method of inner, whose result comes back as it is. The only state is
// the reference, so handles, pending requests and the last error all live in the inner platform,
// and wrappers can be stacked. Calling sees neither arguments nor results; a subclass that needs
// those overrides the method itself, and then Calling runs only if it goes through the base
// version.
class ForwardingPlatform : public CommPlatform {
public:
    // `inner` outlives this platform.
    explicit ForwardingPlatform(CommPlatform &inner) : inner(inner) {}

    // No handle exists yet when this is announced, so null is passed. A watcher that needs the new
    // handle must override this method and take it from the result.
    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override {
        Calling(PlatformOp::CreateFileA, nullptr);
        return inner.CreateFileA(name, access, shareMode, creation, flags);
    }
    // The announcement comes before the close, so Calling runs while inner has not yet been asked
    // to close the handle, and also when the close then fails.
    BOOL CloseHandle(HANDLE object) override {
        Calling(PlatformOp::CloseHandle, object);
        return inner.CloseHandle(object);
    }
    HANDLE CreateEventA(BOOL manualReset, BOOL initialState) override {
        Calling(PlatformOp::CreateEventA, nullptr);
        return inner.CreateEventA(manualReset, initialState);
    }
    BOOL SetEvent(HANDLE event) override {
        Calling(PlatformOp::SetEvent, event);
        return inner.SetEvent(event);
    }
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override {
        Calling(PlatformOp::SetupComm, port);
        return inner.SetupComm(port, inQueue, outQueue);
    }
    BOOL GetCommState(HANDLE port, DCB *dcb) override {
        Calling(PlatformOp::GetCommState, port);
        return inner.GetCommState(port, dcb);
    }
    BOOL SetCommState(HANDLE port, DCB *dcb) override {
        Calling(PlatformOp::SetCommState, port);
        return inner.SetCommState(port, dcb);
    }
    BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override {
        Calling(PlatformOp::GetCommTimeouts, port);
        return inner.GetCommTimeouts(port, timeouts);
    }
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override {
        Calling(PlatformOp::SetCommTimeouts, port);
        return inner.SetCommTimeouts(port, timeouts);
    }
    BOOL SetCommMask(HANDLE port, DWORD mask) override {
        Calling(PlatformOp::SetCommMask, port);
        return inner.SetCommMask(port, mask);
    }
    BOOL GetCommMask(HANDLE port, DWORD *mask) override {
        Calling(PlatformOp::GetCommMask, port);
        return inner.GetCommMask(port, mask);
    }
    BOOL WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) override {
        Calling(PlatformOp::WaitCommEvent, port);
        return inner.WaitCommEvent(port, events, overlapped);
    }
    BOOL WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) override {
        Calling(PlatformOp::WriteFile, port);
        return inner.WriteFile(port, data, length, written, overlapped);
    }
    // A FALSE result may mean ERROR_IO_PENDING: the buffer and control block are then still in use
    // after the return. An override that substitutes its own must keep them alive until the
    // request has ended.
    BOOL ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) override {
        Calling(PlatformOp::ReadFile, port);
        return inner.ReadFile(port, buffer, length, read, overlapped);
    }
    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) override {
        Calling(PlatformOp::GetOverlappedResult, port);
        return inner.GetOverlappedResult(port, overlapped, count, wait);
    }
    // Announced before the wait blocks, so Calling marks its start, not its end.
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override {
        Calling(PlatformOp::WaitForSingleObject, object);
        return inner.WaitForSingleObject(object, milliseconds);
    }
    BOOL CancelIo(HANDLE port) override {
        Calling(PlatformOp::CancelIo, port);
        return inner.CancelIo(port);
    }
    BOOL PurgeComm(HANDLE port, DWORD flags) override {
        Calling(PlatformOp::PurgeComm, port);
        return inner.PurgeComm(port, flags);
    }
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override {
        Calling(PlatformOp::ClearCommError, port);
        return inner.ClearCommError(port, errors, status);
    }
    BOOL GetCommModemStatus(HANDLE port, DWORD *status) override {
        Calling(PlatformOp::GetCommModemStatus, port);
        return inner.GetCommModemStatus(port, status);
    }
    BOOL GetCommProperties(HANDLE port, COMMPROP *properties) override {
        Calling(PlatformOp::GetCommProperties, port);
        return inner.GetCommProperties(port, properties);
    }
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override {
        Calling(PlatformOp::EscapeCommFunction, port);
        return inner.EscapeCommFunction(port, function);
    }
    BOOL SetCommRs485(HANDLE port, const Rs485Mode *mode) override {
        Calling(PlatformOp::SetCommRs485, port);
        return inner.SetCommRs485(port, mode);
    }
    // Calling runs before the error is fetched: a hook that makes a failing call on the inner
    // platform here can replace the error the caller is asking for.
    DWORD GetLastError() override {
        Calling(PlatformOp::GetLastError, nullptr);
        return inner.GetLastError();
    }
    DWORD GetTickCount() override {
        // Kept in a local so that time spent in the hook does not alter the result: if inner reads
        // 1000 and the hook takes 5 ms, the caller still gets 1000.
        const DWORD ticks = inner.GetTickCount();
        Calling(PlatformOp::GetTickCount, nullptr);
        return ticks;
    }
    void Sleep(DWORD milliseconds) override {
        Calling(PlatformOp::Sleep, nullptr);
        inner.Sleep(milliseconds);
    }
    void SleepMicros(uint64_t microseconds) override {
        Calling(PlatformOp::SleepMicros, nullptr);
        inner.SleepMicros(microseconds);
    }
    // The hook runs whether or not the read succeeded.
    BOOL QueryPerformanceCounter(int64_t *count) override {
        const BOOL done = inner.QueryPerformanceCounter(count);
        Calling(PlatformOp::QueryPerformanceCounter, nullptr);
        return done;
    }
    BOOL QueryPerformanceFrequency(int64_t *frequency) override { return inner.QueryPerformanceFrequency(frequency); }

protected:
    // Calls made through this reference bypass Calling. A Calling override that needs the clock
    // should read it here, since this object's own GetTickCount would call Calling again without
    // end.
    CommPlatform &Inner() const { return inner; }
    // Each call this class hands on is announced here first; a clock read
    // once it has read the clock, so that a watcher sees the time it read.
    // QueryPerformanceFrequency is not announced.
    virtual void Calling(PlatformOp, HANDLE) {}

private:
    // Not owned: bound once at construction and not destroyed here.
    CommPlatform &inner;
};
