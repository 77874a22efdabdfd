// The comm platform of remote lines: the emulation core (EmulatedPlatform.h)
// over network lines (NetworkLine.h), on the system's sockets. CreateFileA
// opens a URL (tcp://, rfc2217://, modbus-tcp://, see RemoteAddress.h) and
// connects within its connect time; any other name is not found. The module
// reaches it through the line router (LineRouter.h), beside the platform of
// the local ports.
//
// A line has no modem lines (GetCommModemStatus reports none; RTS and DTR are
// accepted and change nothing) and no output queue: a write ends in the call,
// bounded by 2000 ms. SetCommState keeps the line format for the timing of
// the exchanges, and a Telnet server sets its own port to it. Waits look at
// the connection in slices of 10 ms, so a SetEvent from another thread is
// seen within one. The clock calls are those of the platform it is given.
#pragma once

#include "serial/platform/EmulatedPlatform.h"

class NetworkCommPlatform final : public EmulatedPlatform {
public:
    explicit NetworkCommPlatform(CommPlatform &clock);
    NetworkCommPlatform(const NetworkCommPlatform &) = delete;
    NetworkCommPlatform &operator=(const NetworkCommPlatform &) = delete;
    ~NetworkCommPlatform() override;

    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override;
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override;
    BOOL SetCommState(HANDLE port, DCB *dcb) override;
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override;
    BOOL GetCommModemStatus(HANDLE port, DWORD *status) override;
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override;
    DWORD GetTickCount() override { return clock.GetTickCount(); }
    void Sleep(DWORD milliseconds) override { clock.Sleep(milliseconds); }
    void SleepMicros(uint64_t microseconds) override { clock.SleepMicros(microseconds); }
    BOOL QueryPerformanceCounter(int64_t *count) override { return clock.QueryPerformanceCounter(count); }
    BOOL QueryPerformanceFrequency(int64_t *frequency) override { return clock.QueryPerformanceFrequency(frequency); }

protected:
    int64_t NowMs() override;
    bool WaitUntil(LineDevice *line, int64_t untilMs) override;
    // Per thread, as on Windows.
    DWORD &LastError() override;

private:
    CommPlatform &clock;
};
