/*
 * Drives one serial port through a CommPlatform and keeps the outcome of an operation in
 * lastError, where 0 means success. Open obtains the handle and the event that the port's own
 * requests wait on, then applies default settings; a null handle marks the port as closed. Reads,
 * writes and event waits all pass through Overlapped, which either waits on the object's own
 * control block or leaves a pending request to the caller's. Settings are changed by reading the
 * current block, altering some fields and writing it back. Adopt and Detach let the object work on
 * a handle that belongs to someone else.
 */
#include "serial/CSerialPort.h"

#include "serial/FrameTrace.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kInvalidHandle = ERROR_INVALID_HANDLE;
constexpr int32_t kAlreadyOpen = ERROR_ALREADY_INITIALIZED;
constexpr int32_t kTimedOut = ERROR_TIMEOUT;
// This one is an HRESULT and therefore negative as int32_t, while the other codes are positive
// Win32 errors. Test lastError against 0, not for being greater than 0.
constexpr int32_t kBadMode = static_cast<int32_t>(E_INVALIDARG);
constexpr int32_t kBadArgument = ERROR_INVALID_PARAMETER;
// How long a cancelled request may take to let go of its control block.
constexpr DWORD kCancelWaitMs = 1000;

constexpr DWORD kOpenAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kDefaultEventMask =
    EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING; // 0x01FF
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// Without the abort flags a purge empties the queues but leaves reads and writes in progress
// running. Open uses the full set, Purge this one.
constexpr DWORD kPurgeQueues = PURGE_TXCLEAR | PURGE_RXCLEAR;

// The reason of the platform call that just failed. A platform that fails
// without leaving a reason must not make the failure look like success.
int32_t FailureCode(CommPlatform &platform) {
    const DWORD code = platform.GetLastError();
    return code != 0 ? static_cast<int32_t>(code) : static_cast<int32_t>(ERROR_GEN_FAILURE);
}

// Share mode 0 opens the device exclusively. The overlapped flag is needed because reads, writes
// and event waits are issued with a control block.
HANDLE OpenDevice(CommPlatform &platform, const char *device) {
    return platform.CreateFileA(device, kOpenAccess, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
}

// Both values count as failure, since a null handle means a closed port throughout this class.
bool IsOpened(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace

// The platform must outlive the port, because the destructor may still call it.
CSerialPort::CSerialPort(CommPlatform &platform) : platform(platform) {}

// Closes whatever handle is still set, an adopted one included, so a shared handle has to be
// released with Detach before the object dies.
CSerialPort::~CSerialPort() {
    if (handle != nullptr) {
        CSerialPort::Close();
    }
}

// Returns 0 or the code left in lastError. Opening an open port is refused and leaves the existing
// connection as it is.
int32_t CSerialPort::Open(const char *device, uint32_t inQueue, uint32_t outQueue) {
    lastError = 0;
    if (handle != nullptr) {
        lastError = kAlreadyOpen;
        return lastError;
    }
    if (device == nullptr) {
        lastError = kBadArgument;
        return lastError;
    }

    const HANDLE opened = OpenDevice(platform, device);
    if (!IsOpened(opened)) {
        lastError = FailureCode(platform);
        return lastError;
    }

    // Manual reset and initially unsignalled, so the event stays set after a wait has seen it.
    const HANDLE event = platform.CreateEventA(TRUE, FALSE);
    if (event == nullptr) {
        lastError = FailureCode(platform);
        platform.CloseHandle(opened);
        return lastError;
    }
    // The members are set only once both handles exist; a failure before this point leaves the
    // port closed.
    handle = opened;
    ioEvent = event;

    if (!platform.SetupComm(handle, inQueue, outQueue)) {
        // The code is taken before Close, which sets lastError back to 0 and may change the
        // platform's last error.
        const int32_t code = FailureCode(platform);
        Close();
        lastError = code;
        return lastError;
    }

    // Each default setting records only its own outcome, so Open reports the
    // last of them; the port stays open whatever they give.
    SetEventMask(kDefaultEventMask);
    SetLineFormat(9600, 8, NOPARITY, ONESTOPBIT);
    SetReadTimeoutMode(0);
    SetFlowControl(0);

    // The outcome of the purge is not recorded, so the value returned is that of SetFlowControl.
    platform.PurgeComm(handle, kPurgeAll);
    return lastError;
}

// Closing a closed port succeeds. The trace is dropped along with the handle, so it has to be set
// again after the next Open.
int32_t CSerialPort::Close() {
    lastError = 0;
    if (handle == nullptr) {
        return 0;
    }
    if (ioEvent != nullptr) {
        platform.CloseHandle(ioEvent);
    }
    ioEvent = nullptr;
    platform.CloseHandle(handle);
    handle = nullptr;
    trace = nullptr;
    return 0;
}

// Changes the line format and leaves the other DCB fields as they were read. The stop bits are the
// DCB code and not a count: 0 is one stop bit, 2 is two. Data bits, parity and stop bits keep only
// their low byte, so 264 data bits would be stored as 8.
int32_t CSerialPort::SetLineFormat(uint32_t baudRate, int32_t dataBits, int32_t parity, int32_t stopBits) {
    DCB dcb;
    if (!ReadDcb(dcb)) {
        return lastError;
    }
    dcb.BaudRate = baudRate;
    dcb.ByteSize = static_cast<BYTE>(dataBits & 0xFF);
    dcb.Parity = static_cast<BYTE>(parity & 0xFF);
    dcb.StopBits = static_cast<BYTE>(stopBits & 0xFF);
    // The parity check is switched on with any parity other than 0; GetParity reads this flag
    // before it believes the Parity field.
    dcb.fParity = parity != 0 ? 1 : 0;
    if (!platform.SetCommState(handle, &dcb)) {
        lastError = FailureCode(platform);
    }
    return lastError;
}

// Sets the character that raises EV_RXFLAG and, when addToMask is not 0, adds that event to the
// current mask.
int32_t CSerialPort::SetEventChar(uint8_t eventChar, int32_t addToMask) {
    DCB dcb;
    if (!ReadDcb(dcb)) {
        return lastError;
    }
    dcb.EvtChar = static_cast<char>(eventChar);
    if (addToMask != 0) {
        // GetEventMask returns 0 for a failure as well as for an empty mask; only lastError tells
        // the two apart.
        const uint32_t mask = GetEventMask();
        // A mask that could not be read is not replaced by EV_RXFLAG alone,
        // which would drop the events the port was waiting for.
        if (lastError == 0) {
            SetEventMask(mask | EV_RXFLAG);
        }
    }
    // Trouble with the mask does not stop the character from being set. Its code stays in
    // lastError unless this call fails too and replaces it.
    if (!platform.SetCommState(handle, &dcb)) {
        lastError = FailureCode(platform);
    }
    return lastError;
}

// Replaces the whole mask. To add one event, read the mask first as SetEventChar does.
int32_t CSerialPort::SetEventMask(uint32_t mask) {
    lastError = 0;
    if (handle == nullptr) {
        lastError = kInvalidHandle;
        return lastError;
    }
    if (!platform.SetCommMask(handle, mask)) {
        lastError = FailureCode(platform);
    }
    return lastError;
}

// The common path of requests. The issue callback starts the platform call and returns true if it
// completed at once. With a null overlapped the call waits up to timeoutMs on the object's own
// block; with the caller's block it returns 0 even while the request is still pending, and the
// count then stays 0.
template <typename Issue>
int32_t CSerialPort::Overlapped(uint32_t *count, OVERLAPPED *overlapped, uint32_t timeoutMs, Completion completion,
                                Issue issue) {
    lastError = 0;
    uint32_t ownCount = 0;
    // A caller that passes no count gets a local one, so the code below need not test for null.
    uint32_t &result = count != nullptr ? *count : ownCount;
    result = 0;
    if (handle == nullptr) {
        lastError = kInvalidHandle;
        return lastError;
    }

    if (overlapped == nullptr && stranded) {
        // A request that outlived its cancellation still owns the control
        // block and the buffer; nothing new may use them until it has ended.
        if (ownBlock.Internal == STATUS_PENDING) {
            lastError = ERROR_BUSY;
            return lastError;
        }
        stranded = false;
    }
    std::memset(&ownBlock, 0, sizeof(ownBlock));
    ownBlock.hEvent = ioEvent;
    OVERLAPPED *block = overlapped != nullptr ? overlapped : &ownBlock;

    // The platform writes the count only when the request completes at once;
    // a pending request reports it through GetOverlappedResult.
    DWORD moved = 0;
    if (issue(block, &moved)) {
        result = static_cast<uint32_t>(moved);
        // The event is set here for a request that completed at once, so a caller that waits on
        // its own event in either case is released.
        if (block->hEvent != nullptr) {
            platform.SetEvent(block->hEvent);
        }
        return 0;
    }
    // ERROR_IO_PENDING means the request was accepted, so it has to be told apart before anything
    // is recorded as a failure.
    const DWORD code = platform.GetLastError();
    if (code != ERROR_IO_PENDING) {
        lastError = code != 0 ? static_cast<int32_t>(code) : static_cast<int32_t>(ERROR_GEN_FAILURE);
        return lastError;
    }
    if (block != &ownBlock) {
        return 0; // the caller waits for its own event and collects the result
    }

    const DWORD waited = platform.WaitForSingleObject(ioEvent, timeoutMs);
    if (waited == WAIT_OBJECT_0) {
        // Event waits pass None: they have no byte count to collect, and their result arrives in
        // lastEvent.
        if (completion != Completion::None) {
            DWORD finalCount = 0;
            if (platform.GetOverlappedResult(handle, &ownBlock, &finalCount, FALSE)) {
                result = static_cast<uint32_t>(finalCount);
            } else {
                lastError = FailureCode(platform);
            }
        }
        return lastError;
    }

    // The request still uses the control block and the buffer: cancel it and
    // wait, bounded, until the platform has let go. Both belong to this object,
    // so a request that does not end even then harms nothing; the object
    // refuses new requests until it has.
    const int32_t code2 = waited == WAIT_TIMEOUT ? kTimedOut : FailureCode(platform);
    platform.CancelIo(handle);
    // The port counts as stranded only if the second wait fails and the block still reads as
    // pending. For example, a read that times out after 50 ms and ends 5 ms after the cancel
    // returns ERROR_TIMEOUT and leaves the port usable. Bytes moved by the cancelled request are
    // not counted; the result stays 0.
    if (platform.WaitForSingleObject(ioEvent, kCancelWaitMs) != WAIT_OBJECT_0 && ownBlock.Internal == STATUS_PENDING)
        stranded = true;
    lastError = code2;
    return lastError;
}

// The platform writes the event mask into the member lastEvent and not into a local, because a
// pending request may fill it in after this call has returned. Collect it with TakeLastEvent once
// the wait has completed.
int32_t CSerialPort::WaitForEvent(OVERLAPPED *overlapped, uint32_t timeoutMs) {
    return Overlapped(nullptr, overlapped, timeoutMs, Completion::None,
                      [this](OVERLAPPED *block, DWORD *) { return platform.WaitCommEvent(handle, &lastEvent, block); });
}

// Mode 0 drops DTR and RTS and ignores CTS and DSR, mode 1 uses both pairs for handshake, and mode
// 2 holds DTR and RTS on without handshake. Any other mode gives E_INVALIDARG before anything is
// written to the port.
int32_t CSerialPort::SetFlowControl(int32_t mode) {
    DCB dcb;
    if (!ReadDcb(dcb)) {
        return lastError;
    }
    switch (mode) {
    case 0:
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        break;
    case 1:
        dcb.fOutxCtsFlow = 1;
        dcb.fOutxDsrFlow = 1;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case 2:
        // DTR and RTS held asserted, no handshake at all.
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        break;
    default:
        lastError = kBadMode;
        return lastError;
    }
    // XON/XOFF is switched off in each accepted mode.
    dcb.fOutX = 0;
    dcb.fInX = 0;
    if (!platform.SetCommState(handle, &dcb)) {
        lastError = FailureCode(platform);
    }
    return lastError;
}

// Selects how long a read may wait; the mode stays in force until it is set again or a
// ReadTimeoutScope changes it for a while. An unknown mode leaves the timeouts as they were.
int32_t CSerialPort::SetReadTimeoutMode(int32_t mode) {
    lastError = 0;
    if (handle == nullptr) {
        lastError = kInvalidHandle;
        return lastError;
    }
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof(timeouts));
    // Read first so that the write timeouts, which the cases below do not touch, go back
    // unchanged.
    if (!platform.GetCommTimeouts(handle, &timeouts)) {
        lastError = FailureCode(platform);
        return lastError;
    }
    switch (mode) {
    case 0: // what is there, possibly nothing
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        break;
    case 1: // the whole count, however long it takes
        timeouts.ReadIntervalTimeout = 0;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        break;
    case 2: // what is there, else whatever arrives within 30 ms
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 30;
        break;
    default:
        lastError = kBadMode;
        return lastError;
    }
    if (!platform.SetCommTimeouts(handle, &timeouts)) {
        lastError = FailureCode(platform);
    }
    return lastError;
}

// Starts the DCB calls of the setters and getters. On success lastError is 0, so a setter can
// return it as it stands; on failure it already holds the reason and the contents of dcb must not
// be used.
bool CSerialPort::ReadDcb(DCB &dcb) {
    lastError = 0;
    if (handle == nullptr) {
        lastError = kInvalidHandle;
        return false;
    }
    std::memset(&dcb, 0, sizeof(dcb));
    // The structure has to carry its own size before the platform fills it.
    dcb.DCBlength = sizeof(DCB);
    if (!platform.GetCommState(handle, &dcb)) {
        lastError = FailureCode(platform);
        return false;
    }
    return true;
}

// Like the getters for data bits, parity, stop bits and flow control, returns -1 on failure with
// the reason in lastError.
int32_t CSerialPort::GetBaudRate() {
    DCB dcb;
    if (!ReadDcb(dcb)) {
        return -1;
    }
    return static_cast<int32_t>(dcb.BaudRate);
}

int32_t CSerialPort::GetDataBits() {
    DCB dcb;
    if (!ReadDcb(dcb)) {
        return -1;
    }
    return dcb.ByteSize;
}

int32_t CSerialPort::GetParity() {
    DCB dcb;
    if (!ReadDcb(dcb)) {
        return -1;
    }
    // With the parity flag off the line counts as having no parity, whatever the Parity field
    // still holds.
    return dcb.fParity ? dcb.Parity : NOPARITY;
}

int32_t CSerialPort::GetStopBits() {
    DCB dcb;
    if (!ReadDcb(dcb)) {
        return -1;
    }
    // The DCB code as SetLineFormat takes it, so one stop bit reads as 0.
    return dcb.StopBits;
}

int32_t CSerialPort::GetFlowControl() {
    DCB dcb;
    if (!ReadDcb(dcb)) {
        return -1;
    }
    // Both lines must be in handshake to give 1, and XON/XOFF must be on in both directions to
    // give 2. One-sided settings read as 0.
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        return 1;
    }
    if (dcb.fOutX && dcb.fInX) {
        return 2;
    }
    return 0;
}

uint32_t CSerialPort::GetEventMask() {
    lastError = 0;
    if (handle == nullptr) {
        lastError = kInvalidHandle;
        return 0;
    }
    DWORD mask = 0;
    if (!platform.GetCommMask(handle, &mask)) {
        lastError = FailureCode(platform);
        return 0;
    }
    return static_cast<uint32_t>(mask);
}

// A result of 0 may be a NUL event character or a failure; lastError decides.
uint8_t CSerialPort::GetEventChar() {
    DCB dcb;
    if (!ReadDcb(dcb)) {
        return 0;
    }
    return static_cast<uint8_t>(dcb.EvtChar);
}

// Sends the text without its terminating NUL: "AB" writes two bytes. Text that contains a NUL has
// to go through Write with an explicit length.
int32_t CSerialPort::WriteText(const char *text, uint32_t *written, OVERLAPPED *overlapped, uint32_t timeoutMs) {
    if (text == nullptr) {
        if (written != nullptr) {
            *written = 0;
        }
        lastError = kBadArgument;
        return lastError;
    }
    return Write(text, static_cast<uint32_t>(std::strlen(text)), written, overlapped, timeoutMs);
}

int32_t CSerialPort::Write(const void *data, uint32_t length, uint32_t *written, OVERLAPPED *overlapped,
                           uint32_t timeoutMs) {
    // A closed port is let past this check so that Overlapped answers with ERROR_INVALID_HANDLE,
    // which takes precedence over a bad argument.
    if (data == nullptr && length != 0 && handle != nullptr) {
        if (written != nullptr) {
            *written = 0;
        }
        lastError = kBadArgument;
        return lastError;
    }
    // A request on the object's own control block writes from the object's
    // own copy, which outlives the call should the request outlive it.
    const void *source = data;
    // While stranded is set the bounce buffer is left alone: growing or overwriting it would
    // disturb a request that may still be using it.
    if (overlapped == nullptr && handle != nullptr && !stranded && length != 0) {
        if (!Reserve(length)) {
            if (written != nullptr)
                *written = 0;
            return lastError;
        }
        std::memcpy(bounce.data(), data, length);
        source = bounce.data();
    }
    // Traced before the request is issued, so the trace also shows writes that then fail or are
    // refused.
    if (trace != nullptr && handle != nullptr && length != 0)
        trace->Request(static_cast<const uint8_t *>(source), length);
    return Overlapped(written, overlapped, timeoutMs, Completion::Count,
                      [this, source, length](OVERLAPPED *block, DWORD *count) {
                          return platform.WriteFile(handle, source, length, count, block);
                      });
}

// Returns 0 or an error code. With read timeout mode 0 a success may bring no bytes, so callers
// must look at the count as well.
int32_t CSerialPort::Read(void *buffer, uint32_t length, uint32_t *read, OVERLAPPED *overlapped, uint32_t timeoutMs) {
    if (buffer == nullptr && length != 0 && handle != nullptr) {
        if (read != nullptr) {
            *read = 0;
        }
        lastError = kBadArgument;
        return lastError;
    }
    // A request on the object's own control block reads into the object's own
    // buffer, which outlives the call should the request outlive it.
    const bool own = overlapped == nullptr && handle != nullptr && !stranded && length != 0;
    if (own && !Reserve(length)) {
        if (read != nullptr)
            *read = 0;
        return lastError;
    }
    void *target = own ? bounce.data() : buffer;
    uint32_t ownCount = 0;
    uint32_t *moved = read != nullptr ? read : &ownCount;
    const int32_t code = Overlapped(moved, overlapped, timeoutMs, Completion::Count,
                                    [this, target, length](OVERLAPPED *block, DWORD *count) {
                                        return platform.ReadFile(handle, target, length, count, block);
                                    });
    // If the request became stranded, the platform may still be writing into the bounce buffer, so
    // nothing is copied out. After an ordinary timeout the count is 0 and the copy moves nothing.
    if (own && !stranded)
        std::memcpy(buffer, bounce.data(), std::min<uint32_t>(*moved, length));
    // Bytes that reached the caller; a request left pending for the caller
    // reports its count elsewhere.
    if (trace != nullptr && code == 0 && *moved > 0 && (own ? !stranded : overlapped == nullptr))
        trace->Reply(static_cast<const uint8_t *>(buffer), std::min<uint32_t>(*moved, length));
    return code;
}

// Grows the bounce buffer when needed and never shrinks it. Growing can move the storage, so this
// must not run while a request still uses it. Running out of memory becomes an error code instead
// of an exception.
bool CSerialPort::Reserve(uint32_t length) {
    try {
        if (bounce.size() < length)
            bounce.resize(length);
        return true;
    } catch (const std::bad_alloc &) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
}

// Tests a port by opening it and closing it at once, without configuring it. Returns 0 if it
// opened, 1 if the device does not exist, 2 if access was denied, as when another program holds
// it, and -1 for a null name or any other reason. The answer holds only for the moment of the
// call.
int32_t CSerialPort::ProbePort(CommPlatform &platform, const char *device) {
    if (device == nullptr) {
        return -1;
    }
    const HANDLE probe = OpenDevice(platform, device);
    if (IsOpened(probe)) {
        platform.CloseHandle(probe);
        return 0;
    }
    switch (platform.GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
        return 1;
    case ERROR_ACCESS_DENIED:
        return 2;
    default:
        return -1;
    }
}

int32_t CSerialPort::Purge() {
    lastError = 0;
    if (handle == nullptr) {
        lastError = kInvalidHandle;
        return lastError;
    }
    if (!platform.PurgeComm(handle, kPurgeQueues)) {
        lastError = FailureCode(platform);
    }
    return lastError;
}

int32_t CSerialPort::SetRs485Mode(const Rs485Mode &mode) {
    lastError = 0;
    if (handle == nullptr) {
        lastError = kInvalidHandle;
        return lastError;
    }
    if (!platform.SetCommRs485(handle, &mode)) {
        lastError = FailureCode(platform);
    }
    return lastError;
}

// Hands out the events once. A second call with no completed wait in between returns 0xFFFFFFFF,
// in which each event bit is set, so compare with that value before testing single bits.
uint32_t CSerialPort::TakeLastEvent() {
    const uint32_t events = static_cast<uint32_t>(lastEvent);
    lastEvent = 0xFFFFFFFFu;
    return events;
}

// ClearCommError resets the error flags as it reports them, so a flag is seen once. BytesWaiting,
// BytesUnsent and DiscardInput use the same call and can consume flags before this method reads
// them.
uint32_t CSerialPort::GetLineErrors() {
    lastError = 0;
    if (handle == nullptr) {
        lastError = kInvalidHandle;
        return 0;
    }
    DWORD errors = 0;
    if (!platform.ClearCommError(handle, &errors, nullptr)) {
        lastError = FailureCode(platform);
        return 0;
    }
    return static_cast<uint32_t>(errors);
}

// Returns 0 both for a line that is off and for a failure; lastError tells which.
int32_t CSerialPort::ModemBit(DWORD bit) {
    lastError = 0;
    if (handle == nullptr) {
        // What the platform answers for a missing handle, without asking it.
        lastError = kInvalidHandle;
        return 0;
    }
    DWORD status = 0;
    if (!platform.GetCommModemStatus(handle, &status)) {
        lastError = FailureCode(platform);
        return 0;
    }
    return (status & bit) != 0 ? 1 : 0;
}

int32_t CSerialPort::GetCTS() {
    return ModemBit(MS_CTS_ON);
}
int32_t CSerialPort::GetDSR() {
    return ModemBit(MS_DSR_ON);
}
int32_t CSerialPort::GetRing() {
    return ModemBit(MS_RING_ON);
}
int32_t CSerialPort::GetCarrierDetect() {
    return ModemBit(MS_RLSD_ON);
}

// Takes over handles opened elsewhere without configuring the port. The port should be closed
// beforehand, because handles it already has are overwritten and not closed. End the use with
// Detach; Close would close the shared handles for their owner too.
void CSerialPort::Adopt(HANDLE sharedHandle, HANDLE sharedEvent) {
    handle = sharedHandle;
    ioEvent = sharedEvent;
}

// Forgets the handles without closing them, which leaves them usable for their owner.
void CSerialPort::Detach() {
    handle = nullptr;
    ioEvent = nullptr;
    trace = nullptr;
}

namespace {

// Together with the 64-byte buffer in DiscardInput these bound the fallback: at most 1024 rounds,
// 65536 bytes, and a wait of 10 ms per read before it is cancelled.
constexpr uint32_t kDiscardReadMs = 10;
constexpr int kDiscardRounds = 1024;

} // namespace

// Returns 0 when the port is closed or the query fails, and leaves lastError alone, so 0 does not
// prove that the queue is empty.
uint32_t CSerialPort::BytesWaiting() {
    DWORD errors = 0;
    COMSTAT status{};
    if (handle == nullptr || !platform.ClearCommError(handle, &errors, &status))
        return 0;
    return status.cbInQue;
}

uint32_t CSerialPort::BytesUnsent() {
    DWORD errors = 0;
    COMSTAT status{};
    if (handle == nullptr || !platform.ClearCommError(handle, &errors, &status))
        return 0;
    return status.cbOutQue;
}

// Purges the input queue or, if the platform refuses, reads it empty. True means that the purge
// succeeded or the queue was seen empty.
bool CSerialPort::DiscardInput() {
    // Only a traced port asks first what it throws away.
    const uint32_t waiting = trace != nullptr ? BytesWaiting() : 0;
    if (platform.PurgeComm(handle, PURGE_RXCLEAR)) {
        if (waiting > 0)
            trace->Dropped(waiting);
        return true;
    }
    uint8_t dropped[64];
    for (int round = 0; round < kDiscardRounds; ++round) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!platform.ClearCommError(handle, &errors, &status))
            return false;
        if (status.cbInQue == 0)
            return true;
        uint32_t count = 0;
        // Asks for no more than is already queued, so the read need not wait for new bytes. With
        // 150 bytes waiting the rounds take 64, 64 and 22, and the fourth finds the queue empty.
        const uint32_t wanted = std::min<uint32_t>(status.cbInQue, sizeof dropped);
        if (Read(dropped, wanted, &count, nullptr, kDiscardReadMs) != 0 || count == 0)
            return false;
    }
    // Input arrived as fast as it was read, so the queue was never seen empty.
    return false;
}

// Returns a default LineRate when the port is closed, its state cannot be read or the baud rate is
// 0. lastError is not touched.
LineRate CSerialPort::Rate() {
    LineRate rate;
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (handle == nullptr || !platform.GetCommState(handle, &dcb) || dcb.BaudRate == 0)
        return rate;
    rate.baud = dcb.BaudRate;
    rate.characterUs = CharacterMicros(dcb);
    if (propertiesOf != handle) {
        // Asked once per handle: the kind of a line does not change while it is open.
        COMMPROP properties{};
        wholeFrames =
            platform.GetCommProperties(handle, &properties) != FALSE && properties.dwProvSpec1 == kWholeFramesLine;
        // Remembered even if the query failed, in which case the line counts as not delivering
        // whole frames and is not asked again for this handle.
        propertiesOf = handle;
    }
    rate.wholeFrames = wholeFrames;
    return rate;
}

// Neither the result nor lastError records whether the line actually changed.
void CSerialPort::SetRts(bool raised) {
    platform.EscapeCommFunction(handle, raised ? SETRTS : CLRRTS);
}

// Keeps the port's timeouts for the life of the scope and puts them back at its end. The port must
// outlive the scope and keep the same handle meanwhile.
CSerialPort::ReadTimeoutScope::ReadTimeoutScope(CSerialPort &port) : port(port) {
    haveKept = port.platform.GetCommTimeouts(port.handle, &kept) != FALSE;
}

// Timeouts that could not be read at the start are not written back.
CSerialPort::ReadTimeoutScope::~ReadTimeoutScope() {
    if (haveKept)
        port.platform.SetCommTimeouts(port.handle, &kept);
}

// Starts from the kept values, so the write timeouts stay and repeated calls do not build on each
// other. Set(20, 100) ends a read after a gap of 20 ms between bytes or after 100 ms in all,
// however many bytes were asked for.
void CSerialPort::ReadTimeoutScope::Set(uint32_t intervalMs, uint32_t totalMs) {
    COMMTIMEOUTS timeouts = kept;
    timeouts.ReadIntervalTimeout = intervalMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = totalMs;
    port.platform.SetCommTimeouts(port.handle, &timeouts);
}
