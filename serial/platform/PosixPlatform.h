// The comm platform of non-Windows builds: Windows serial ports over termios
// devices. "\\.\COMn" names are looked up in a port map the platform keeps
// (by default COMn is /dev/ttyS<n-1>); any other name is taken as a device path.
//
// Handles are small opaque values of the platform's own ports and events; none
// is reused while the process runs, and a call on a handle that is unknown or
// closed fails with ERROR_INVALID_HANDLE.
//
// Overlapped requests: a write completes at once (bounded by the write
// time-outs, or by 2000 ms plus the time the bytes take on the line); one that
// runs out fails with ERROR_TIMEOUT and the count it moved, since the device
// would see a cut frame. A read completes at once when the read time-outs let
// it; otherwise it, like an event wait that finds nothing, stays pending on the
// control block's event and is carried on by WaitForSingleObject or
// GetOverlappedResult on that event, which block only as long as they are told
// to. An event holds one pending request at a time; a second one on it is
// refused with ERROR_INVALID_PARAMETER. CancelIo, closing the port and PurgeComm with PURGE_RXABORT (reads) end a
// pending request with ERROR_OPERATION_ABORTED and signal its event. Without a
// control block (or event) a read runs to its end in the call, and an event
// wait is refused, since nothing could bound it.
//
// WaitCommEvent reports EV_RXCHAR only (bytes waiting in the input queue); the
// other events of the mask are accepted but never occur. ClearCommError reports
// no line errors.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serial/CommPlatform.h"

class PosixCommPlatform final : public CommPlatform {
public:
    PosixCommPlatform();
    PosixCommPlatform(const PosixCommPlatform &) = delete;
    PosixCommPlatform &operator=(const PosixCommPlatform &) = delete;
    ~PosixCommPlatform() override;

    // The instance that NativeCommPlatform() returns; it lives until the process ends.
    static PosixCommPlatform &Process();

    // Makes "\\.\COM<number>" open `devicePath`; an empty path restores the
    // default, /dev/ttyS<number-1>. Number 0 is not a port.
    void MapPort(unsigned number, const std::string &devicePath);
    // The device path CreateFileA opens for `name`; empty when the name is a
    // "\\.\COMn" name that names no port (COM0).
    std::string DevicePath(const char *name) const;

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
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override;
    DWORD GetLastError() override;
    DWORD GetTickCount() override;
    void Sleep(DWORD milliseconds) override;
    BOOL QueryPerformanceCounter(int64_t *count) override;
    BOOL QueryPerformanceFrequency(int64_t *frequency) override;

    struct Port;
    struct Event;
    struct Request;

private:
    std::shared_ptr<Port> FindPort(HANDLE handle);
    // FindPort for a call that reads or fills in a record: a missing record is
    // refused with ERROR_INVALID_PARAMETER once the handle has been checked.
    std::shared_ptr<Port> FindPortFor(HANDLE handle, const void *record);
    // The calls that only copy one of the port's records out or in.
    template <typename Record> BOOL CopyFromPort(HANDLE port, Record *record, Record Port::*field);
    template <typename Record> BOOL CopyToPort(HANDLE port, const Record *record, Record Port::*field);
    std::shared_ptr<Event> FindEvent(HANDLE handle);
    // Resets the control block's event and checks it; false (with the last
    // error set) when the block names an event that is not this platform's.
    bool BeginOverlapped(OVERLAPPED *overlapped, std::shared_ptr<Event> &event);
    // ReadFile and WriteFile start alike: the count reset, the handle checked,
    // a missing buffer refused, then BeginOverlapped. Null (the last error
    // set) when the call has failed already.
    std::shared_ptr<Port> BeginTransfer(HANDLE port, const void *buffer, DWORD length, DWORD *count,
                                        OVERLAPPED *overlapped, std::shared_ptr<Event> &event);
    // Ends a request in the call that started it: the control block filled
    // in, its event signalled, the result reported as the call's.
    BOOL CompleteInCall(OVERLAPPED *overlapped, const std::shared_ptr<Event> &event, DWORD error, DWORD count);
    // Leaves a request that did not end in the call pending on its event,
    // which holds one at a time.
    BOOL Pend(OVERLAPPED *overlapped, const std::shared_ptr<Event> &event, Request &&request);
    // Waits on an event, carrying its pending request on.
    DWORD Wait(Event &event, DWORD milliseconds);
    // Ends the event's pending request with `error`; `maskChanged` ends an
    // event wait with no event.
    void Finish(Event &event, DWORD error, bool maskChanged);
    // Finish for every pending request of the port that `match` picks.
    template <typename Match> void EndRequests(Port &port, Match match, DWORD error, bool maskChanged);

    // Guards the tables, which threads that use different ports share; a
    // port, its events and its requests are used by one thread at a time.
    mutable std::mutex mutex;
    std::map<unsigned, std::string> portMap;
    std::map<HANDLE, std::shared_ptr<Port>> ports;
    std::map<HANDLE, std::shared_ptr<Event>> events;
};
