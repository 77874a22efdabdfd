// Windows overlapped I/O on serial ports, emulated over line devices: the
// handles, the events, the pending requests and the one rule by which they
// end, and the read time-outs. The termios platform and the simulated one are
// this core with their device back ends; a back end supplies the lines (see
// LineDevice), the clock and the wait, and the calls that only a device can
// answer (opening, line format, modem lines, queue status).
//
// Handles are distinct non-null values, never reused in the process; a call
// on a handle that is unknown, closed or of the other kind fails with
// ERROR_INVALID_HANDLE. A missing record or buffer is refused with
// ERROR_NOACCESS.
//
// Requests (ReadFile, WriteFile, WaitCommEvent): a request resets its
// control block's event as it starts. One that ends in the call returns TRUE
// and signals the event; otherwise it fails with ERROR_IO_PENDING, stays
// pending until it ends and then signals the event. An event holds one
// pending request at a time, a port one event wait; a further one is refused
// with ERROR_INVALID_PARAMETER. Reads of a port take bytes in the order they
// were issued; the read time-outs (ReadTimeouts.h) end them. A read or write
// without a control block runs to its end in the call. Requests end by
// themselves, by CancelIo (after the back end's cancel delay), by closing the
// port and by PurgeComm's abort flags (ERROR_OPERATION_ABORTED); a new event
// mask ends the event wait with no events. PurgeComm refuses flags other than
// its four. A call that finds no memory fails with ERROR_NOT_ENOUGH_MEMORY.
//
// Waits (WaitForSingleObject, GetOverlappedResult) carry pending requests on
// and block no longer than they are told. A wait the back end says could
// never end (nothing left that could signal it) fails with WAIT_FAILED, or
// ERROR_GEN_FAILURE, instead of blocking.
//
// Threads: the handle tables may be used from several threads at once (they
// are split by handle value, each part with its own lock, so that threads of
// different ports rarely meet); a port, the events of its requests and its
// requests are used by one thread at a time. SetEvent may come from any
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "compat/ShortLock.h"
#include <vector>

#include "serial/CommPlatform.h"
#include "serial/platform/CallGate.h"
#include "serial/platform/LineDevice.h"

class EmulatedPlatform : public CommPlatform {
public:
    using Op = PlatformOp;

    ~EmulatedPlatform() override;
    EmulatedPlatform(const EmulatedPlatform &) = delete;
    EmulatedPlatform &operator=(const EmulatedPlatform &) = delete;

    // Asked after the checks of each call (see CallGate.h); null fails none.
    void SetGate(CallGate *callGate) { gate = callGate; }

    BOOL CloseHandle(HANDLE object) override;
    HANDLE CreateEventA(BOOL manualReset, BOOL initialState) override;
    BOOL SetEvent(HANDLE event) override;
    BOOL GetCommState(HANDLE port, DCB *dcb) override;
    BOOL GetCommProperties(HANDLE port, COMMPROP *properties) override;
    BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override;
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override;
    BOOL SetCommMask(HANDLE port, DWORD mask) override;
    BOOL GetCommMask(HANDLE port, DWORD *mask) override;
    // Hands the mode to the line device (LineDevice::SetRs485).
    BOOL SetCommRs485(HANDLE port, const Rs485Mode *mode) override;
    BOOL WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) override;
    BOOL WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) override;
    BOOL ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) override;
    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) override;
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
    BOOL CancelIo(HANDLE port) override;
    BOOL PurgeComm(HANDLE port, DWORD flags) override;
    DWORD GetLastError() override;

protected:
    // Handle hygiene, for a back end that checks its callers (the simulated
    // platform of the tests; the termios one asks none of it): uses of closed
    // handles (when they are remembered) and of values never handed out,
    // handles open, requests pending.
    uint32_t ReleasedHandleUses() const { return releasedHandleUses; }
    uint32_t UnknownHandleUses() const { return unknownHandleUses; }
    size_t OpenHandleCount() const;
    bool IsLiveHandle(HANDLE handle) const;
    bool IsEventSignalled(HANDLE event) const;
    size_t PendingRequests() const;

    // `rememberClosed`: closed handles stay known, so that a use of one is
    // told from a use of a value never handed out (a test platform's choice;
    // a long-running process would grow with every open).
    explicit EmulatedPlatform(bool rememberClosed);

    // --- What the back end supplies ---
    // The clock every time-out is measured by, in milliseconds.
    virtual int64_t NowMs() = 0;
    // Waits until `untilMs` (-1: no limit) or until something on `line` (null:
    // on any line) may have changed, whichever is first; it may return
    // earlier. False when nothing could ever change (the wait would hang).
    virtual bool WaitUntil(LineDevice *line, int64_t untilMs) = 0;
    // Every call starts here.
    virtual void Enter(Op) {}
    // Where the last error of the calling thread (or platform) is kept.
    virtual DWORD &LastError() = 0;
    // How long a cancelled request takes to end.
    virtual int64_t CancelDelayMs() const { return 0; }

    // --- What the back end's own calls use ---
    // Makes an opened line known; the handle that names it.
    HANDLE AddLine(std::shared_ptr<LineDevice> line);
    // Fails the call with `error` (the last error then).
    BOOL Fail(DWORD error);
    // Takes the gate's fault for op, if it has one; the last error is then its code.
    bool FaultTaken(Op op);
    // A port call's start: entered, the handle checked, then a due fault
    // taken. Null (the last error set) when the call has failed already.
    LineDevice *EnterPortCall(Op op, HANDLE handle);
    // EnterPortCall for a call that reads or fills in a record: a missing one
    // is refused after those checks.
    LineDevice *EnterRecordCall(Op op, HANDLE handle, const void *record);
    // Carries every pending request on at the present time; true when one
    // ended. For a back end whose clock moves by itself (the virtual one).
    bool SettleRequests();
    // The nearest time at which a pending request ends by itself (a time-out,
    // a write's duration, a cancellation); false when none does.
    bool NextRequestDue(int64_t &dueMs);

private:
    enum class RequestKind { Read, Write, Wait };
    struct Event;
    struct Request;
    struct OpenLine;
    struct Handle;

    // One part of the handle table.
    struct Shard;
    static constexpr size_t kShards = 32;
    Shard &ShardOf(HANDLE handle) const;
    // The open handle's entry in its part; null when it is none (counted).
    // The part's lock is held.
    Handle *Lookup(Shard &shard, HANDLE handle);
    // The port or event an open handle names; null, with ERROR_INVALID_HANDLE
    // as the last error, when it names none (or the other kind).
    template <typename Object> std::shared_ptr<Object> Find(HANDLE handle, std::shared_ptr<Object> Handle::*kind);
    std::shared_ptr<OpenLine> FindLine(HANDLE handle);
    std::shared_ptr<Event> FindEvent(HANDLE handle);
    // ReadFile, WriteFile and WaitCommEvent start alike: entered, the count
    // reset, the handle and then the arguments checked (argumentError, 0 when
    // fine), then a due fault taken; kPendForever makes a request that pends
    // until it is cancelled.
    std::shared_ptr<OpenLine> BeginRequest(Op op, HANDLE handle, DWORD *count, DWORD argumentError, bool &forever);
    // The control block's event, checked to be free and reset; false (the
    // last error set) when it is not an event or holds a request already.
    bool TakeEvent(const OVERLAPPED *overlapped, std::shared_ptr<Event> &event);
    std::vector<std::shared_ptr<OpenLine>> LinesWithRequests() const;
    // Issues a request, filled in by `fill`: it ends in the call when it can,
    // pends on its control block otherwise, or runs to its end here when it
    // has none.
    template <typename Fill>
    BOOL Issue(OpenLine &line, RequestKind kind, std::shared_ptr<Event> event, OVERLAPPED *overlapped, bool forever,
               DWORD *count, Fill fill);
    BOOL Issue(OpenLine &line, std::unique_ptr<Request> request, DWORD *count);
    bool TryComplete(OpenLine &line, Request &request);
    // Carries the line's requests on; true when one ended.
    bool Carry(OpenLine &line);
    // When the request ends by itself, if it does (-1 when it does not).
    int64_t DueMs(const OpenLine &line, const Request &request);
    // The one rule for ending a request: its control block filled in, an
    // event wait's events written, its event signalled, and it is gone.
    void End(OpenLine &line, Request &request, DWORD error, DWORD count);
    template <typename Match> void EndRequests(OpenLine &line, Match match, DWORD error);
    bool HasRequest(const OpenLine &line, RequestKind kind) const;
    DWORD Wait(Event &event, DWORD milliseconds);

    CallGate *gate = nullptr;
    const bool rememberClosed;
    std::atomic<uint32_t> releasedHandleUses{0};
    std::atomic<uint32_t> unknownHandleUses{0};
    // What the table's entries point to is the using thread's.
    std::unique_ptr<std::array<Shard, kShards>> shards;
};
