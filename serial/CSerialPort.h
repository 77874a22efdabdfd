// One serial port with overlapped I/O and time-outs, over a CommPlatform.
// Operations return Windows error codes (0 = success) and keep the last one in
// lastError; none throws.
//
// The port set-up and the exchanges use Open, Close, SetLineFormat,
// SetEventMask, WaitForEvent, SetFlowControl, SetReadTimeoutMode, Write, Read,
// TakeLastEvent, Adopt and Detach. The others (SetEventChar, WriteText, the
// line-format and mask getters, Purge, GetLineErrors, the modem-line getters
// and ProbePort) complete the port wrapper's documented set of operations for
// protocol drivers, which reach it as their port; neither driver of the module
// calls them. Nothing derives from the class: no operation is virtual.
#pragma once

#include <cstdint>
#include <vector>

#include "serial/CommPlatform.h"

class FrameTrace;

// The rate of a line and the time of one character on it (start, data,
// parity and stop bits).
struct LineRate {
    uint32_t baud = 9600;
    uint64_t characterUs = 1042;
    // The line hands over each frame whole (Modbus/TCP): no silence tells
    // frames apart on it.
    bool wholeFrames = false;
};

class CSerialPort {
public:
    explicit CSerialPort(CommPlatform &platform);
    CSerialPort(const CSerialPort &) = delete;
    CSerialPort &operator=(const CSerialPort &) = delete;
    ~CSerialPort();

    int32_t Open(const char *device, uint32_t inQueue, uint32_t outQueue);
    int32_t Close();
    int32_t SetLineFormat(uint32_t baudRate, int32_t dataBits, int32_t parity, int32_t stopBits);
    int32_t SetEventChar(uint8_t eventChar, int32_t addToMask);
    int32_t SetEventMask(uint32_t mask);
    int32_t WaitForEvent(OVERLAPPED *overlapped, uint32_t timeoutMs);
    int32_t SetFlowControl(int32_t mode);
    int32_t SetReadTimeoutMode(int32_t mode);
    int32_t GetBaudRate();
    int32_t GetDataBits();
    int32_t GetParity();
    int32_t GetStopBits();
    int32_t GetFlowControl();
    uint32_t GetEventMask();
    uint8_t GetEventChar();
    int32_t WriteText(const char *text, uint32_t *written, OVERLAPPED *overlapped, uint32_t timeoutMs);
    int32_t Write(const void *data, uint32_t length, uint32_t *written, OVERLAPPED *overlapped, uint32_t timeoutMs);
    int32_t Read(void *buffer, uint32_t length, uint32_t *read, OVERLAPPED *overlapped, uint32_t timeoutMs);

    // 0: the device could be opened; 1: it does not exist; 2: it is in use; -1: other.
    static int32_t ProbePort(CommPlatform &platform, const char *device);

    int32_t Purge();
    // Hands the direction of an RS-485 transceiver to the port, or takes it
    // back (Rs485Control::Rts); 0, or the code of the port's refusal.
    int32_t SetRs485Mode(const Rs485Mode &mode);
    uint32_t TakeLastEvent();
    uint32_t GetLineErrors();
    int32_t GetCTS();
    int32_t GetDSR();
    int32_t GetRing();
    int32_t GetCarrierDetect();

    // Port sharing: a port object may use a handle and completion event that
    // another port object opened. Adopt installs them without closing what this
    // object held; Detach forgets them without releasing them.
    void Adopt(HANDLE sharedHandle, HANDLE sharedEvent);
    void Detach();

    // --- What an exchange needs of the line, without a handle ---
    bool IsOpen() const { return handle != nullptr; }
    // Bytes received and not yet read, and bytes written that have not yet
    // left the transmitter; a query that fails counts as none.
    uint32_t BytesWaiting();
    uint32_t BytesUnsent();
    // Throws away what waits in the input queue. Should the port refuse to
    // purge it, what waits is read and dropped instead; false when the queue
    // may still hold bytes.
    bool DiscardInput();
    // The line's rate; 9600 8N1 when the port is closed or cannot say.
    LineRate Rate();
    // RS-485 direction: raises or lowers RTS.
    void SetRts(bool raised);

    // The port's read time-outs for the length of one exchange: Set replaces
    // the read fields of what the port had, and the destructor puts back what
    // it had, however the exchange ends.
    class ReadTimeoutScope {
    public:
        explicit ReadTimeoutScope(CSerialPort &port);
        ~ReadTimeoutScope();
        ReadTimeoutScope(const ReadTimeoutScope &) = delete;
        ReadTimeoutScope &operator=(const ReadTimeoutScope &) = delete;

        // A read ends at a gap of intervalMs after a byte, or at totalMs.
        void Set(uint32_t intervalMs, uint32_t totalMs);

    private:
        CSerialPort &port;
        COMMTIMEOUTS kept{};
        bool haveKept = false;
    };

    // The frame trace of the port's bytes (written requests, received
    // pieces, input thrown away), or null; it outlives its use here, and is
    // forgotten by Close and Detach.
    void SetTrace(FrameTrace *frameTrace) { trace = frameTrace; }
    FrameTrace *Trace() const { return trace; }

    HANDLE Handle() const { return handle; }
    HANDLE IoEvent() const { return ioEvent; }
    int32_t LastError() const { return lastError; }
    CommPlatform &Platform() const { return platform; }

private:
    // Shared body of Write, Read and WaitForEvent. What a signalled own request
    // reports: nothing (an event wait) or its count (a write, a read).
    enum class Completion { None, Count };
    template <typename Issue>
    int32_t Overlapped(uint32_t *count, OVERLAPPED *overlapped, uint32_t timeoutMs, Completion completion, Issue issue);
    int32_t ModemBit(DWORD bit);
    // Resets lastError and reads the line settings; false with the code stored
    // when there is no port or the platform refuses.
    bool ReadDcb(DCB &dcb);
    // Room in the object's own transfer buffer; false with the code stored
    // when there is no memory for it.
    bool Reserve(uint32_t length);

    CommPlatform &platform;
    int32_t lastError = 0;
    HANDLE handle = nullptr;
    DWORD lastEvent = 0xFFFFFFFFu;
    HANDLE ioEvent = nullptr;
    // The control block and buffer of the object's own requests: members, so
    // that a request whose cancellation did not end in time never writes into
    // memory that is gone.
    OVERLAPPED ownBlock{};
    std::vector<uint8_t> bounce;
    bool stranded = false;
    // Whether the line of `propertiesOf` hands over whole frames (see Rate).
    HANDLE propertiesOf = nullptr;
    bool wholeFrames = false;
    FrameTrace *trace = nullptr;
};
