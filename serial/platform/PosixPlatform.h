// The comm platform of non-Windows builds: Windows serial ports over termios
// devices. "\\.\COMn" names are looked up in a port map the platform keeps
// (by default COMn is /dev/ttyS<n-1>); any other name is taken as a device
// path. (Remote lines are the network platform's, NetworkPlatform.h.)
//
// The emulation core (EmulatedPlatform.h) over termios devices: handles,
// events, requests and waits are the core's. A write ends in the call,
// bounded by the write time-outs, or by 2000 ms plus the time the bytes take
// on the line; one that runs out fails with ERROR_TIMEOUT and the count it
// moved, since the device would see a cut frame. Waits poll the terminal in
// slices of 10 ms, so a SetEvent from another thread is seen within one.
//
// WaitCommEvent reports EV_RXCHAR only (bytes waiting in the input queue); the
// other events of the mask are accepted but never occur. ClearCommError reports
// no line errors.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serial/platform/EmulatedPlatform.h"

class PosixCommPlatform final : public EmulatedPlatform {
public:
    PosixCommPlatform();
    PosixCommPlatform(const PosixCommPlatform &) = delete;
    PosixCommPlatform &operator=(const PosixCommPlatform &) = delete;
    ~PosixCommPlatform() override;

    // The instance that LocalCommPlatform() returns; it lives until the process ends.
    static PosixCommPlatform &Process();

    // Makes "\\.\COM<number>" open `devicePath`; an empty path restores the
    // default, /dev/ttyS<number-1>. Number 0 is not a port.
    void MapPort(unsigned number, const std::string &devicePath);
    // The device path CreateFileA opens for `name`; empty when the name is a
    // "\\.\COMn" name that names no port (COM0).
    std::string DevicePath(const char *name) const;
    // Whether COM<number> opens a device a program mapped rather than its
    // default.
    bool PortMapped(unsigned number) const;

    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override;
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override;
    BOOL SetCommState(HANDLE port, DCB *dcb) override;
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override;
    BOOL GetCommModemStatus(HANDLE port, DWORD *status) override;
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override;
    DWORD GetTickCount() override;
    void Sleep(DWORD milliseconds) override;
    void SleepMicros(uint64_t microseconds) override;
    BOOL QueryPerformanceCounter(int64_t *count) override;
    BOOL QueryPerformanceFrequency(int64_t *frequency) override;

protected:
    int64_t NowMs() override;
    bool WaitUntil(LineDevice *line, int64_t untilMs) override;
    // Per thread, as on Windows.
    DWORD &LastError() override;

private:
    mutable std::mutex mapMutex;
    std::map<unsigned, std::string> portMap;
};
