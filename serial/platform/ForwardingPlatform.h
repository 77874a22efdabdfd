// A comm platform that hands every call unchanged to another one: the base
// of the wrappers that watch or steer the calls under a port (the tool's
// tracer), which override only the calls they look at.
#pragma once

#include "serial/CommPlatform.h"

class ForwardingPlatform : public CommPlatform {
public:
    // `inner` outlives this platform.
    explicit ForwardingPlatform(CommPlatform &inner) : inner(inner) {}

    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override {
        return inner.CreateFileA(name, access, shareMode, creation, flags);
    }
    BOOL CloseHandle(HANDLE object) override { return inner.CloseHandle(object); }
    HANDLE CreateEventA(BOOL manualReset, BOOL initialState) override {
        return inner.CreateEventA(manualReset, initialState);
    }
    BOOL SetEvent(HANDLE event) override { return inner.SetEvent(event); }
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override {
        return inner.SetupComm(port, inQueue, outQueue);
    }
    BOOL GetCommState(HANDLE port, DCB *dcb) override { return inner.GetCommState(port, dcb); }
    BOOL SetCommState(HANDLE port, DCB *dcb) override { return inner.SetCommState(port, dcb); }
    BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override { return inner.GetCommTimeouts(port, timeouts); }
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override { return inner.SetCommTimeouts(port, timeouts); }
    BOOL SetCommMask(HANDLE port, DWORD mask) override { return inner.SetCommMask(port, mask); }
    BOOL GetCommMask(HANDLE port, DWORD *mask) override { return inner.GetCommMask(port, mask); }
    BOOL WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) override {
        return inner.WaitCommEvent(port, events, overlapped);
    }
    BOOL WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) override {
        return inner.WriteFile(port, data, length, written, overlapped);
    }
    BOOL ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) override {
        return inner.ReadFile(port, buffer, length, read, overlapped);
    }
    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) override {
        return inner.GetOverlappedResult(port, overlapped, count, wait);
    }
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override {
        return inner.WaitForSingleObject(object, milliseconds);
    }
    BOOL CancelIo(HANDLE port) override { return inner.CancelIo(port); }
    BOOL PurgeComm(HANDLE port, DWORD flags) override { return inner.PurgeComm(port, flags); }
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override {
        return inner.ClearCommError(port, errors, status);
    }
    BOOL GetCommModemStatus(HANDLE port, DWORD *status) override { return inner.GetCommModemStatus(port, status); }
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override { return inner.EscapeCommFunction(port, function); }
    DWORD GetLastError() override { return inner.GetLastError(); }
    DWORD GetTickCount() override { return inner.GetTickCount(); }
    void Sleep(DWORD milliseconds) override { inner.Sleep(milliseconds); }
    BOOL QueryPerformanceCounter(int64_t *count) override { return inner.QueryPerformanceCounter(count); }
    BOOL QueryPerformanceFrequency(int64_t *frequency) override { return inner.QueryPerformanceFrequency(frequency); }

protected:
    CommPlatform &Inner() const { return inner; }

private:
    CommPlatform &inner;
};
