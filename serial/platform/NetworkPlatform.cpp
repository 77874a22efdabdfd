#include "serial/platform/NetworkPlatform.h"

#include "serial/RemoteAddress.h"
#include "serial/platform/NetworkLine.h"
#include "serial/platform/TcpSocket.h"

#include <algorithm>
#include <new>

namespace {

// The longest stretch a waiting thread spends in one look at the connection
// before it looks at the event again (a SetEvent from another thread).
constexpr int64_t kSliceMs = 10;

thread_local DWORD lastErrorValue = 0;

// A line format a serial device server can be asked for; the rest is refused
// before anything changes, as a local port refuses it.
bool LineCanDo(const DCB &wanted) {
    const bool flowUsable = wanted.fRtsControl != RTS_CONTROL_TOGGLE && wanted.fDtrControl <= DTR_CONTROL_HANDSHAKE &&
                            (!(wanted.fOutX || wanted.fInX) || wanted.XonChar != wanted.XoffChar);
    return wanted.BaudRate != 0 && wanted.BaudRate != 0xFFFFFFFFu && wanted.ByteSize >= 5 && wanted.ByteSize <= 8 &&
           wanted.Parity <= SPACEPARITY && (wanted.StopBits == ONESTOPBIT || wanted.StopBits == TWOSTOPBITS) &&
           flowUsable;
}

NetworkLine &Network(LineDevice &line) {
    return static_cast<NetworkLine &>(line);
}

} // namespace

NetworkCommPlatform::NetworkCommPlatform(CommPlatform &clock) : EmulatedPlatform(false), clock(clock) {}

NetworkCommPlatform::~NetworkCommPlatform() = default;

HANDLE NetworkCommPlatform::CreateFileA(LPCSTR name, DWORD, DWORD, DWORD creation, DWORD) {
    if (name == nullptr || creation != OPEN_EXISTING) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    RemoteAddress address;
    if (!ParseRemoteAddress(name, address, nullptr)) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    try {
        auto line = std::make_shared<NetworkLine>(address);
        const DWORD failure = line->Connect();
        if (failure != 0) {
            Fail(failure);
            return INVALID_HANDLE_VALUE;
        }
        return AddLine(std::move(line));
    } catch (const std::bad_alloc &) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL NetworkCommPlatform::SetupComm(HANDLE port, DWORD, DWORD) {
    // The connection's buffers are the system's.
    return EnterPortCall(Op::SetupComm, port) != nullptr ? TRUE : FALSE;
}

BOOL NetworkCommPlatform::SetCommState(HANDLE port, DCB *dcb) {
    LineDevice *const line = EnterRecordCall(Op::SetCommState, port, dcb);
    if (line == nullptr) {
        return FALSE;
    }
    if (!LineCanDo(*dcb)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    Network(*line).SetLineFormat(*dcb);
    return TRUE;
}

BOOL NetworkCommPlatform::ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) {
    LineDevice *const line = EnterPortCall(Op::ClearCommError, port);
    if (line == nullptr) {
        return FALSE;
    }
    if (errors != nullptr) {
        *errors = 0;
    }
    if (status != nullptr) {
        int64_t last;
        *status = COMSTAT{};
        status->cbInQue = static_cast<DWORD>(line->BytesWaiting(last));
    }
    return TRUE;
}

BOOL NetworkCommPlatform::GetCommModemStatus(HANDLE port, DWORD *status) {
    if (EnterRecordCall(Op::GetCommModemStatus, port, status) == nullptr) {
        return FALSE;
    }
    *status = 0; // a connection has no modem lines
    return TRUE;
}

BOOL NetworkCommPlatform::EscapeCommFunction(HANDLE port, DWORD function) {
    if (EnterPortCall(Op::EscapeCommFunction, port) == nullptr) {
        return FALSE;
    }
    // No RTS or DTR to drive on a connection: the server turns its own
    // RS-485 line around.
    const bool known = function == SETRTS || function == CLRRTS || function == SETDTR || function == CLRDTR;
    return known ? TRUE : Fail(ERROR_INVALID_PARAMETER);
}

int64_t NetworkCommPlatform::NowMs() {
    return SocketClockMs();
}

bool NetworkCommPlatform::WaitUntil(LineDevice *line, int64_t untilMs) {
    int64_t slice = kSliceMs;
    if (untilMs >= 0) {
        slice = std::min(slice, std::max<int64_t>(0, untilMs - NowMs()));
    }
    if (line != nullptr && Network(*line).Poll(slice)) {
        return true;
    }
    if (slice > 0) {
        clock.Sleep(static_cast<DWORD>(slice));
    }
    return true;
}

DWORD &NetworkCommPlatform::LastError() {
    return lastErrorValue;
}
