// A CommPlatform for tests: serial ports with scripted devices, on a virtual
// clock, with a record of every call and failures on demand. Nothing here
// touches the operating system and nothing waits in real time.
//
// How to use it (Modbus, Z-ASCII and serial tests alike):
//
//   SimulatedPlatform sim;
//   sim.AttachPort(SimulatedPlatform::ComName(1), [&](const SimulatedPlatform::Frame &frame) {
//       // One WriteFile is one frame; answer 20 ms after it left, 1 ms per byte.
//       sim.ScheduleBytes(frame.port, frame.time + 20, reply, 1);
//   });
//   CSerialPort port(sim);                 // or hand &sim to SetDefaultCommPlatform
//   ...
//   EXPECT_EQ(sim.CallCount(SimulatedPlatform::Op::WriteFile), 1u);
//   EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
//
// The clock:
// - Now() counts virtual milliseconds from 0; GetTickCount returns
//   the base given to the constructor + Now() modulo 2^32 (a base
//   just below 2^32 tests the wrap).
// - Sleep(ms) advances the clock by ms. WaitForSingleObject advances it to
//   the moment the event is signalled, or by the whole time-out.
// - A GetTickCount that directly follows another GetTickCount (no other
//   platform call between them) first advances the clock by 1 ms, so a loop
//   spinning on the counter sees time pass: a 5 ms busy wait ends exactly
//   5 ms after it started.
// - QueryPerformanceCounter counts the same virtual milliseconds (frequency
//   1000); like GetTickCount, a clock read that directly follows another one
//   first advances the clock by 1 ms. QueryPerformanceFrequency is not
//   recorded as a call.
// - Advance(ms) lets a test move the clock itself (not a platform call).
// Everything that is due on the way (bytes arriving, events, requests
// finishing) happens in time order while the clock moves.
//
// Ports:
// - AttachPort makes a device name known ("\\.\COM1"); CreateFileA of an
//   unknown name fails with ERROR_FILE_NOT_FOUND (2), of a port that is open
//   already with ERROR_ACCESS_DENIED (5). A port keeps its line settings and
//   its scheduled input across opens, like hardware does.
// - The device handler receives every frame written, with the virtual time
//   at which its last byte left; it answers with ScheduleBytes (or
//   ScheduleEvent) and makes no platform call itself. All of it runs on the
//   test's thread.
// - QueueBytes puts bytes into the input queue now (the late end of an
//   earlier reply, noise); ScheduleBytes lets a burst arrive later, all at once
//   or paced per byte; ScheduleEvent makes a modem event (EV_CTS, ...) occur.
// - Reads follow the COMMTIMEOUTS record exactly on the virtual clock, by
//   the rule of ReadTimeouts.h that the termios platform follows too:
//   MAXDWORD/0/0 takes what is there; MAXDWORD/M/C takes what is there, else
//   waits up to M * count + C ms (M = MAXDWORD counting 0) for the first
//   bytes; other records wait for the whole count, bounded by the total
//   time-out (multiplier * count + constant, 0/0 = none) and the interval
//   time-out after a byte (bytes waiting count as taken at the read's start).
// - ClearCommError's cbInQue counts the bytes whose arrival time has come and
//   that nobody read yet.
// - WaitCommEvent completes with the events of the mask that occurred since
//   the last wait or SetCommMask (received bytes give EV_RXCHAR, the event
//   character EV_RXFLAG, a finished write EV_TXEMPTY); SetCommMask ends a
//   pending wait with no events.
// - Writes complete at once, or after SetWriteDuration's time. With
//   SetTransmitAtLineRate a write completes at once but its bytes wait in a
//   transmit queue that drains at the port's line rate (start, data, parity
//   and stop bits per character at BaudRate): cbOutQue counts the bytes not
//   yet sent, the device handler gets the frame when its last byte has left,
//   and EV_TXEMPTY occurs then.
// - Requests that complete at once do not signal their event (the caller
//   does that with SetEvent); requests that pend signal it when they finish.
//   CancelIo finishes the handle's pending requests with
//   ERROR_OPERATION_ABORTED (995), after SetCancelDelay's time.
// - SetCommState refuses (ERROR_INVALID_PARAMETER, 87) the rates 0 and
//   0xFFFFFFFF, a parity code above 4, data bits outside 5..8 and a stop-bits
//   code above 2.
// - EscapeCommFunction's SETRTS and CLRRTS are recorded with their times.
//
// Handles are distinct non-null values, never reused in the process. Every
// use of a handle that was closed fails with ERROR_INVALID_HANDLE (6) and is
// counted (ReleasedHandleUses), as is every use of a value that was never a
// handle of this platform (UnknownHandleUses). OpenHandleCount and
// PendingRequests show leaks and requests left behind. A wait that could only
// end by itself but has nothing left to wait for (an INFINITE wait on an idle
// line) fails with WAIT_FAILED and sets HangDetected instead of blocking.
//
// Faults: InjectFault(op, nth, error, times) makes `times` calls of op fail
// with `error`, starting with the nth call from now on (1 = the next one);
// kEveryCall as `times` makes every call from the nth on fail. Only calls
// that get past the handle and argument checks count. For
// ReadFile, WriteFile and WaitCommEvent the error kPendForever makes the
// request pend until it is cancelled. CreateFileA then returns
// INVALID_HANDLE_VALUE, CreateEventA null, WaitForSingleObject WAIT_FAILED,
// the others FALSE; GetLastError, GetTickCount and Sleep cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/CommPlatform.h"

class SimulatedPlatform : public CommPlatform {
public:
    // The platform operations, for the call record and for faults.
    enum class Op {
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
        EscapeCommFunction,
        GetLastError,
        GetTickCount,
        Sleep,
        QueryPerformanceCounter,
    };
    // The operation's name, for traces of what a test or fuzz run did.
    static const char *OpName(Op op);

    // The code of an injected failure unless a test names another.
    static constexpr DWORD kInjectedError = ERROR_GEN_FAILURE;
    // As the error of a ReadFile, WriteFile or WaitCommEvent fault: the request
    // pends until it is cancelled.
    static constexpr DWORD kPendForever = ERROR_IO_PENDING;
    // As `times` of a fault: every call from the nth on.
    static constexpr uint32_t kEveryCall = 0xFFFFFFFFu;

    struct Frame {
        std::string port;
        std::vector<uint8_t> bytes;
        uint64_t time; // when its last byte left
    };
    struct Call {
        Op op;
        uint64_t time;
        HANDLE handle; // the handle it was given, null for the others
    };
    struct RtsChange {
        uint64_t time;
        bool raised;
    };
    struct OpenRequest {
        std::string name;
        DWORD access;
        DWORD shareMode;
        DWORD creation;
        DWORD flags;
    };
    using DeviceHandler = std::function<void(const Frame &frame)>;

    explicit SimulatedPlatform(DWORD tickBase = 0);
    ~SimulatedPlatform() override;
    SimulatedPlatform(const SimulatedPlatform &) = delete;
    SimulatedPlatform &operator=(const SimulatedPlatform &) = delete;

    // "\\.\COMn".
    static std::string ComName(int number);

    // --- Clock ---
    uint64_t Now() const { return now; }
    void Advance(uint64_t milliseconds);

    // --- Ports and devices ---
    void AttachPort(const std::string &name, DeviceHandler device = {});
    void SetDevice(const std::string &name, DeviceHandler device);
    bool IsOpen(const std::string &name) const;
    void QueueBytes(const std::string &name, const std::vector<uint8_t> &bytes);
    // Byte i arrives at `at` + i * perByteMs (a time in the past means now).
    void ScheduleBytes(const std::string &name, uint64_t at, const std::vector<uint8_t> &bytes, uint32_t perByteMs = 0);
    void ScheduleEvent(const std::string &name, uint64_t at, DWORD events);
    void SetWriteDuration(const std::string &name, uint32_t milliseconds);
    void SetTransmitAtLineRate(const std::string &name, bool atLineRate);
    void SetModemStatus(const std::string &name, DWORD status);
    void SetLineErrors(const std::string &name, DWORD errors);

    // --- What the ports saw ---
    const std::vector<Frame> &Frames(const std::string &name) const;
    const std::vector<RtsChange> &RtsChanges(const std::string &name) const;
    DCB Dcb(const std::string &name) const;
    void SetDcb(const std::string &name, const DCB &dcb);
    COMMTIMEOUTS Timeouts(const std::string &name) const;
    DWORD EventMask(const std::string &name) const;
    DWORD InputQueueSize(const std::string &name) const;  // from SetupComm
    DWORD OutputQueueSize(const std::string &name) const; // from SetupComm
    DWORD LastPurge(const std::string &name) const;       // flags of the last PurgeComm, 0 if none
    size_t BytesWaiting(const std::string &name) const;   // arrived and unread
    size_t BytesScheduled(const std::string &name) const; // not arrived yet
    const std::vector<OpenRequest> &Opens() const { return opens; }

    // --- Calls ---
    const std::vector<Call> &Calls() const { return calls; }
    size_t CallCount(Op op) const;
    void ClearCalls() { calls.clear(); }

    // --- Handle hygiene ---
    uint32_t ReleasedHandleUses() const { return releasedHandleUses; }
    uint32_t UnknownHandleUses() const { return unknownHandleUses; }
    size_t OpenHandleCount() const;
    bool IsLiveHandle(HANDLE handle) const;
    bool IsEventSignalled(HANDLE event) const;
    size_t PendingRequests() const { return requests.size(); }
    bool HangDetected() const { return hangDetected; }

    // --- Faults ---
    void InjectFault(Op op, uint32_t nth = 1, DWORD error = kInjectedError, uint32_t times = 1);
    void ClearFaults();
    void SetCancelDelay(uint32_t milliseconds) { cancelDelay = milliseconds; }

    // --- CommPlatform ---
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

private:
    enum class RequestKind { Read, Write, Wait };
    enum class HandleKind { Port, Event };
    struct Port;
    struct Request;
    struct HandleRecord;
    struct Fault;

    Port &PortNamed(const std::string &name);
    const Port &PortNamed(const std::string &name) const;
    void Enter(Op op, HANDLE handle);
    bool Faulted(Op op, DWORD &error);
    // Takes a fault that is due for op; the last error is then its code.
    bool FaultTaken(Op op);
    BOOL Fail(DWORD error);
    Port *OpenPort(HANDLE handle);
    // Most calls start alike: recorded, the handle checked, then a due fault
    // taken, so that only calls past the handle check count as fault steps.
    // Null (the last error set) when the call has failed already.
    Port *EnterPortCall(Op op, HANDLE handle);
    HandleRecord *EnterEventCall(Op op, HANDLE handle);
    // The same checks for a call that has been recorded already.
    Port *CheckedPort(Op op, HANDLE handle);
    // A call that copies a record out of the port or into it refuses a
    // missing record (ERROR_NOACCESS) after the checks of EnterPortCall.
    Port *EnterRecordCall(Op op, HANDLE handle, const void *record);
    // The calls that only copy one of the port's records out or in.
    template <typename Record> BOOL CopyFromPort(Op op, HANDLE handle, Record *record, Record Port::*field);
    template <typename Record> BOOL CopyToPort(Op op, HANDLE handle, const Record *record, Record Port::*field);
    // ReadFile, WriteFile and WaitCommEvent start alike: recorded, the count
    // reset, the handle and then the arguments checked (argumentError, 0 when
    // they are fine), then a due fault taken. kPendForever is no failure but a
    // request that pends until it is cancelled (`forever`).
    Port *EnterRequest(Op op, HANDLE handle, DWORD *count, DWORD argumentError, bool &forever);
    // A request resets the caller's event as it starts; false (the last error
    // set) when the control block names no event of this platform.
    bool ResetRequestEvent(const OVERLAPPED &overlapped);
    bool HasRequest(const Port &port, RequestKind kind) const;
    // Keeps a request that did not end in the call until it ends.
    BOOL Pend(std::unique_ptr<Request> request);
    HandleRecord *Event(HANDLE handle);
    HandleRecord *Lookup(HANDLE handle);
    // A handle of the other kind counts as one this platform never handed out.
    HandleRecord *Lookup(HANDLE handle, HandleKind kind);

    void AdvanceTo(uint64_t time);
    void Settle();
    bool NextDue(uint64_t &time) const;
    bool TryComplete(Request &request);
    void Finish(Request &request, DWORD status, DWORD count);
    // Ends the requests `match` picks at once with `status`, a wait that
    // ends without failing with no events.
    template <typename Match> void EndRequests(Match match, DWORD status);
    void Signal(HANDLE event);
    void Deliver(Port &port, std::vector<uint8_t> bytes);
    // Hands written bytes to the line: at once, or through the transmit queue.
    void Transmit(Port &port, std::vector<uint8_t> bytes);
    DWORD BytesInTransmitter(const Port &port) const;
    void NoteEvents(Port &port, DWORD events);
    size_t Arrived(const Port &port) const;
    // Whether the read time-outs end a pending or new read now, with
    // `available` bytes arrived for it.
    bool ReadEnds(const Request &read, size_t available, int64_t &untilMs) const;
    void Take(Port &port, uint8_t *buffer, size_t count);
    void Discard(Port &port, size_t count); // the first `count` bytes of the input
    bool WaitEvent(HandleRecord &event, DWORD milliseconds, bool &signalled);

    uint64_t now = 0;
    DWORD tickBase = 0;
    DWORD lastError = 0;
    bool lastWasTick = false;
    bool hangDetected = false;
    uint32_t cancelDelay = 0;
    uint32_t releasedHandleUses = 0;
    uint32_t unknownHandleUses = 0;
    std::map<std::string, std::unique_ptr<Port>> ports;
    std::map<uintptr_t, std::unique_ptr<HandleRecord>> handles;
    std::vector<std::unique_ptr<Request>> requests;
    std::vector<Fault> faults;
    std::vector<Call> calls;
    std::vector<OpenRequest> opens;
};
