/*
 * Opens a COM port for listening and hands it out as a MonitorLine. OpenMonitorLine turns the port
 * name into a device path, opens the handle and passes its ownership to a Win32MonitorLine, which
 * closes it when destroyed. Configure sets the line format on that handle. Read sets the timeouts
 * and clears line errors at each call, so it relies on nothing left by an earlier read.
 */
#include <windows.h>

#include "serial/ComPortName.h"
#include "tools/MonitorLine.h"

namespace {

class Win32MonitorLine final : public MonitorLine {
public:
    Win32MonitorLine(HANDLE handle, std::string port) : handle(handle), port(std::move(port)) {}
    ~Win32MonitorLine() override { CloseHandle(handle); }

    bool Configure(const LineOptions &format, std::string *error) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle, &dcb)) {
            *error = "cannot read the settings of " + port;
            return false;
        }
        // Only the line format changes; the RTS and DTR settings stay as the
        // port had them.
        dcb.BaudRate = format.baud;
        dcb.ByteSize = static_cast<BYTE>(format.dataBits);
        // Any count other than 2 gives one stop bit, and a parity text other than the four named
        // below gives no parity.
        dcb.StopBits = format.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.Parity = format.parity == "odd"     ? ODDPARITY
                     : format.parity == "even"  ? EVENPARITY
                     : format.parity == "mark"  ? MARKPARITY
                     : format.parity == "space" ? SPACEPARITY
                                                : NOPARITY;
        dcb.fBinary = TRUE;
        dcb.fParity = dcb.Parity != NOPARITY;
        // A byte with a parity error is replaced, so that its frame fails its CRC.
        dcb.fErrorChar = dcb.fParity;
        dcb.ErrorChar = 0x00;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        // Zero bytes are data in a binary frame, so the driver must not drop them.
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        if (!SetCommState(handle, &dcb)) {
            *error = "cannot set " + port + " to " + std::to_string(format.baud) + " baud " + format.parity;
            return false;
        }
        return true;
    }

    void Discard() override { PurgeComm(handle, PURGE_RXCLEAR); }

    int Read(uint8_t *buffer, size_t capacity, int timeoutMs) override {
        // Returns as soon as a byte is there, or after timeoutMs with none.
        COMMTIMEOUTS timeouts{};
        // With MAXDWORD in both fields, the constant is the longest wait for a first byte. It must
        // be above zero for this, so a timeoutMs of 0 or less becomes 1 ms.
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 1;
        if (!SetCommTimeouts(handle, &timeouts))
            return -1;
        DWORD errors = 0;
        ClearCommError(handle, &errors, nullptr); // a line error would stop reads
        DWORD count = 0;
        if (!ReadFile(handle, buffer, static_cast<DWORD>(capacity), &count, nullptr))
            return -1;
        // 0 means that the time ran out without a byte, while -1 above means that a call on the
        // port failed.
        return static_cast<int>(count);
    }

private:
    HANDLE handle;
    std::string port;
};

} // namespace

std::unique_ptr<MonitorLine> OpenMonitorLine(const std::string &port, std::string *error) {
    const unsigned number = HostComPort(port);
    if (number == 0) {
        *error = "cannot open port " + port + ": not a port name of the form COMn";
        return nullptr;
    }
    // Without the device prefix, CreateFileA finds only the single-digit ports by name; COM12
    // needs it.
    const std::string device = "\\\\.\\COM" + std::to_string(number);
    // Read access only: the monitor can never send.
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot open port " + port + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return std::make_unique<Win32MonitorLine>(handle, port);
}
