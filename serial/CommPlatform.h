// The operations of the Windows serial-communications and synchronisation
// interface that the serial logic needs, as one replaceable layer. Every
// CSerialPort is handed a platform when it is built; nothing above this layer
// knows which one it runs on.
//
// Contract (the same for every implementation):
// - Each operation takes and returns what its kernel32 namesake does, with the
//   arguments this system passes (see CSerialPort). A failing call returns
//   FALSE, a null/invalid handle or WAIT_FAILED and leaves its reason for
//   GetLastError, in the numbering of the Windows error codes.
// - CreateFileA opens "\\.\COMn" exclusively (share mode 0): a port that is
//   absent fails with ERROR_FILE_NOT_FOUND, one that is held elsewhere with
//   ERROR_ACCESS_DENIED.
// - Overlapped requests (ReadFile, WriteFile, WaitCommEvent) either complete at
//   once (TRUE) or fail with ERROR_IO_PENDING and signal the control block's
//   event when done. An implementation may complete every request at once, but
//   its waits are always bounded: ReadFile honours the read time-outs set with
//   SetCommTimeouts (MAXDWORD/0/0: what is there; 0/0/0: the whole count;
//   MAXDWORD/0/30: what is there, or whatever arrives within 30 ms).
// - WaitForSingleObject blocks at most the given milliseconds (INFINITE only
//   for a request that will complete by itself) and returns WAIT_OBJECT_0 or
//   WAIT_TIMEOUT.
// - SetCommState refuses a line format the port cannot use (a rate of
//   0xFFFFFFFF, a parity code above 4).
// - GetTickCount is a millisecond counter that wraps modulo 2^32; Sleep
//   suspends the caller. Both are the clock every wait above is measured by.
// - QueryPerformanceCounter and QueryPerformanceFrequency are the monotonic
//   clock of 1 ms or better that short holds and call bounds are measured by
//   (GetTickCount moves in 10-16 ms steps on Windows). Counts are 64-bit and
//   never wrap; the frequency is counts per second. Neither fails.
// - SleepMicros suspends the caller until at least that many microseconds of
//   the performance counter have passed, never fewer: it sleeps until shortly
//   before the end and spins on the counter for at most the last 0.5 ms. The
//   waits shorter than a millisecond that frame timing needs (the silence
//   between frames, the RS-485 turn-round) are made with it, without holding
//   a core meanwhile.
// - ClearCommError's cbOutQue counts the bytes written that have not yet left
//   the transmitter, so 0 means the line is idle.
// - SetCommRs485 has no kernel32 namesake: it hands the direction of an
//   RS-485 transceiver to the port (see Rs485Mode.h), or takes it back with
//   Rs485Control::Rts. A port that cannot do the mode asked for refuses it
//   (ERROR_NOT_SUPPORTED, or the reason its driver gave) and keeps its line
//   settings; the caller then drives RTS itself.
#pragma once

#include <cstdint>

#include "compat/WinTypes.h"
#include "serial/Rs485Mode.h"

class CommPlatform {
public:
    virtual ~CommPlatform() = default;

    virtual HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) = 0;
    virtual BOOL CloseHandle(HANDLE object) = 0;
    virtual HANDLE CreateEventA(BOOL manualReset, BOOL initialState) = 0;
    virtual BOOL SetEvent(HANDLE event) = 0;
    virtual BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) = 0;
    virtual BOOL GetCommState(HANDLE port, DCB *dcb) = 0;
    virtual BOOL SetCommState(HANDLE port, DCB *dcb) = 0;
    virtual BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) = 0;
    virtual BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) = 0;
    virtual BOOL SetCommMask(HANDLE port, DWORD mask) = 0;
    virtual BOOL GetCommMask(HANDLE port, DWORD *mask) = 0;
    virtual BOOL WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) = 0;
    virtual BOOL WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) = 0;
    virtual BOOL ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) = 0;
    virtual BOOL GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) = 0;
    virtual DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) = 0;
    virtual BOOL CancelIo(HANDLE port) = 0;
    virtual BOOL PurgeComm(HANDLE port, DWORD flags) = 0;
    virtual BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) = 0;
    virtual BOOL GetCommModemStatus(HANDLE port, DWORD *status) = 0;
    // What kind of line the port is: dwProvSubType (PST_RS232 for a serial
    // port) and, for a line of the emulation core that delivers whole frames
    // (Modbus/TCP), dwProvSpec1 == kWholeFramesLine.
    virtual BOOL GetCommProperties(HANDLE port, COMMPROP *properties) = 0;
    virtual BOOL EscapeCommFunction(HANDLE port, DWORD function) = 0;
    virtual BOOL SetCommRs485(HANDLE port, const Rs485Mode *mode) = 0;
    virtual DWORD GetLastError() = 0;
    virtual DWORD GetTickCount() = 0;
    virtual void Sleep(DWORD milliseconds) = 0;
    virtual void SleepMicros(uint64_t microseconds) = 0;
    virtual BOOL QueryPerformanceCounter(int64_t *count) = 0;
    virtual BOOL QueryPerformanceFrequency(int64_t *frequency) = 0;
};

// The provider value of a line that delivers each frame whole, so that no
// silence is needed to tell frames apart ("VLWF").
constexpr DWORD kWholeFramesLine = 0x564C5746u;

// The bits one character takes on a line of this format (start, data,
// parity, stop), and its time in microseconds at the format's rate (9600
// where the rate is 0).
uint64_t BitsPerCharacter(const DCB &dcb);
uint64_t CharacterMicros(const DCB &dcb);

// The platform's monotonic clock in milliseconds and in microseconds.
int64_t MonotonicMs(CommPlatform &platform);
int64_t MonotonicMicros(CommPlatform &platform);

// The platform of the build's local serial ports: kernel32 on Windows,
// termios elsewhere. Each platform implementation file defines it.
CommPlatform &LocalCommPlatform();

// The platform of the build: the local ports and the remote lines (a URL for
// a name, see RemoteAddress.h) behind one router (LineRouter.h). It lives
// until the process ends.
CommPlatform &NativeCommPlatform();

// The process-wide platform the module's port objects are built on: the native
// one, unless a program that embeds the module (the command-line tool's tracing
// wrapper, for one) installed another with SetDefaultCommPlatform.
CommPlatform &DefaultCommPlatform();

// Installs the process-wide platform; null restores the native one. Must be
// called before any port object is built on it, and the platform must outlive them.
void SetDefaultCommPlatform(CommPlatform *platform);
