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
// - Sleep(ms) advances the clock by ms; SleepMicros(us) by us rounded up to
//   the next whole millisecond, so that it is never early. WaitForSingleObject advances it to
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
// - Requests, events and handles follow the emulation core (EmulatedPlatform.h):
//   a request signals its event when it ends, in the call or later; an event
//   holds one pending request. CancelIo finishes the handle's pending requests
//   with ERROR_OPERATION_ABORTED (995), after SetCancelDelay's time.
// - SetCommState refuses (ERROR_INVALID_PARAMETER, 87) the rates 0 and
//   0xFFFFFFFF, a parity code above 4, data bits outside 5..8 and a stop-bits
//   code above 2.
// - EscapeCommFunction's SETRTS and CLRRTS are recorded with their times.
// - SetCommRs485 takes every mode and records it with its time (the port
//   keeps the last one); InjectFault(Op::SetCommRs485, ...) makes it refuse,
//   as a port whose driver has no RS-485 mode does.
//
// Handles are distinct non-null values, never reused in the process. Every
// use of a handle that was closed fails with ERROR_INVALID_HANDLE (6) and is
// counted (ReleasedHandleUses), as is every use of a value that was never a
// handle of this platform (UnknownHandleUses). OpenHandleCount and
// PendingRequests show leaks and requests left behind. A wait that could only
// end by itself but has nothing left to wait for (an INFINITE wait on an idle
// line) fails with WAIT_FAILED and sets HangDetected instead of blocking.
// A caller that spins without getting anywhere (100,000 calls and wait steps
// in a row with the virtual clock standing still and no byte, frame or event
// moving on a line: a wait that ends at once, again and again) stops the test
// process with a message that names the call; it would spin for ever.
//
// Calls and faults: the record of every call and the faults on demand of
// ObservedPlatform, over this platform's checks and clock (a call is recorded
// with the virtual time it was made at).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/serial/support/ObservedPlatform.h"

class SimulatedPlatform : public ObservedPlatform {
public:
    struct Frame {
        std::string port;
        std::vector<uint8_t> bytes;
        uint64_t time; // when its last byte left
    };
    struct RtsChange {
        uint64_t time;
        bool raised;
    };
    struct Rs485Change {
        uint64_t time;
        Rs485Mode mode;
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
    uint64_t Now() const;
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
    // The port's line hands over each frame whole, as a Modbus/TCP connection
    // does (GetCommProperties says so).
    void SetWholeFrames(const std::string &name, bool whole);

    // --- What the ports saw ---
    const std::vector<Frame> &Frames(const std::string &name) const;
    const std::vector<RtsChange> &RtsChanges(const std::string &name) const;
    const std::vector<Rs485Change> &Rs485Changes(const std::string &name) const;
    DCB Dcb(const std::string &name) const;
    void SetDcb(const std::string &name, const DCB &dcb);
    COMMTIMEOUTS Timeouts(const std::string &name) const;
    DWORD EventMask(const std::string &name) const;
    DWORD InputQueueSize(const std::string &name) const;  // from SetupComm
    DWORD OutputQueueSize(const std::string &name) const; // from SetupComm
    DWORD LastPurge(const std::string &name) const;       // flags of the last PurgeComm, 0 if none
    size_t BytesWaiting(const std::string &name) const;   // arrived and unread
    size_t BytesScheduled(const std::string &name) const; // not arrived yet
    const std::vector<OpenRequest> &Opens() const;

    // --- Handle hygiene ---
    uint32_t ReleasedHandleUses() const;
    uint32_t UnknownHandleUses() const;
    size_t OpenHandleCount() const;
    bool IsLiveHandle(HANDLE handle) const;
    bool IsEventSignalled(HANDLE event) const;
    size_t PendingRequests() const;
    bool HangDetected() const;

    void SetCancelDelay(uint32_t milliseconds);

private:
    struct Port;
    // The platform under the call record: the emulation core with the
    // scripted devices and the virtual clock.
    class Line;

    explicit SimulatedPlatform(std::unique_ptr<Line> made);

    std::unique_ptr<Line> line;
};
