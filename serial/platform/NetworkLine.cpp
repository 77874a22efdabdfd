#include "serial/platform/NetworkLine.h"

#include "serial/platform/ModbusTcpFraming.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// The most input the line keeps for its reads, as a terminal line does.
constexpr size_t kInputLimit = 1u << 16;

// How long a write may wait for room in the connection's send buffer, and
// how long an answer to the server's negotiation may.
constexpr int64_t kWriteBoundMs = 2000;
constexpr int64_t kControlBoundMs = 100;

} // namespace

std::unique_ptr<LineCodec> CodecFor(RemoteKind kind) {
    switch (kind) {
    case RemoteKind::ModbusTcp:
        return std::make_unique<ModbusTcpFraming>();
    case RemoteKind::Rfc2217:
        return std::make_unique<TelnetComPort>();
    case RemoteKind::RawTcp:
        break;
    }
    return std::make_unique<RawCodec>();
}

NetworkLine::NetworkLine(const RemoteAddress &address) : address(address), codec(CodecFor(address.kind)) {
    telnet = dynamic_cast<TelnetComPort *>(codec.get());
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
}

NetworkLine::~NetworkLine() = default;

DWORD NetworkLine::Connect() {
    attempted = true;
    lastAttemptMs = SocketClockMs();
    const int64_t deadline = lastAttemptMs + address.connectMs;
    const DWORD error = socket.Connect(address.host, address.port, deadline);
    if (error != 0) {
        failure = error;
        return failure;
    }
    codec->Reset();
    input.clear();
    failure = 0;
    std::vector<uint8_t> wire;
    codec->Greeting(wire);
    if (!SendControl(wire)) {
        return failure;
    }
    if (telnet != nullptr && !AwaitAgreement(deadline)) {
        Lost(ERROR_TIMEOUT);
        return failure;
    }
    if (formatSet) {
        codec->LineFormat(dcb, wire);
        if (!SendControl(wire)) {
            return failure;
        }
    }
    return 0;
}

bool NetworkLine::AwaitAgreement(int64_t deadline) {
    while (socket.IsOpen() && !telnet->ComPortAgreed()) {
        const int64_t left = deadline - SocketClockMs();
        if (left <= 0) {
            return false;
        }
        Poll(left);
    }
    return socket.IsOpen();
}

bool NetworkLine::SendControl(const std::vector<uint8_t> &wire) {
    if (wire.empty() || !socket.IsOpen()) {
        return socket.IsOpen();
    }
    size_t moved = 0;
    const DWORD error = socket.Send(wire.data(), wire.size(), SocketClockMs() + kControlBoundMs, moved);
    if (error != 0) {
        Lost(error);
        return false;
    }
    return true;
}

void NetworkLine::SetLineFormat(const DCB &format) {
    dcb = format;
    dcb.DCBlength = sizeof(DCB);
    formatSet = true;
    std::vector<uint8_t> wire;
    try {
        codec->LineFormat(dcb, wire);
    } catch (const std::bad_alloc &) {
        return; // the server keeps its format; the exchanges still run
    }
    SendControl(wire);
}

void NetworkLine::Lost(DWORD error) {
    socket.Close();
    codec->Reset();
    failure = error != 0 ? error : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

void NetworkLine::Deliver(const uint8_t *bytes, size_t count) {
    const size_t before = input.size();
    std::vector<uint8_t> answer;
    try {
        if (!codec->Decode(bytes, count, input, answer)) {
            Lost(ERROR_GEN_FAILURE); // not the stream it should be: nothing after it can be trusted
            return;
        }
    } catch (const std::bad_alloc &) {
        // what did not fit is lost, as on an overrun
    }
    SendControl(answer);
    if (input.size() != before) {
        lastArrival = SocketClockMs();
    }
}

void NetworkLine::Drain() {
    uint8_t chunk[512];
    while (socket.IsOpen() && input.size() < kInputLimit) {
        size_t count = 0;
        DWORD error = 0;
        const size_t room = std::min(sizeof chunk, kInputLimit - input.size());
        switch (socket.Receive(chunk, room, count, error)) {
        case TcpSocket::Received::Data:
            socket.AcknowledgeNow();
            Deliver(chunk, count);
            if (count < room) {
                return; // all there was: what comes later is taken by the next look
            }
            continue;
        case TcpSocket::Received::Closed:
            Lost(ERROR_GEN_FAILURE); // the server closed the connection
            return;
        case TcpSocket::Received::Failed:
            Lost(error);
            return;
        case TcpSocket::Received::Nothing:
            return;
        }
    }
}

size_t NetworkLine::BytesWaiting(int64_t &lastArrivalMs) {
    Drain();
    lastArrivalMs = lastArrival;
    return input.size();
}

void NetworkLine::Take(uint8_t *buffer, size_t count) {
    std::copy_n(input.begin(), count, buffer);
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(count));
}

DWORD NetworkLine::Failure() {
    // What came before the connection was lost is still read.
    return input.empty() ? failure : 0;
}

DWORD NetworkLine::Send(const uint8_t *bytes, DWORD length, DWORD &sent) {
    sent = 0;
    if (!socket.IsOpen()) {
        const int64_t now = SocketClockMs();
        if (attempted && now - lastAttemptMs < static_cast<int64_t>(address.reconnectMs)) {
            return failure != 0 ? failure : static_cast<DWORD>(ERROR_GEN_FAILURE);
        }
        const DWORD error = Connect();
        if (error != 0) {
            return error;
        }
    }
    std::vector<uint8_t> wire;
    try {
        if (!codec->Encode(bytes, length, wire)) {
            return ERROR_INVALID_PARAMETER; // e.g. no RTU frame for Modbus/TCP: nothing to carry
        }
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    size_t moved = 0;
    const DWORD error = socket.Send(wire.data(), wire.size(), SocketClockMs() + kWriteBoundMs, moved);
    if (error != 0) {
        Lost(error);
        return error;
    }
    sent = length;
    return 0;
}

DWORD NetworkLine::TakeEvents(DWORD wanted) {
    int64_t last;
    return (wanted & EV_RXCHAR) != 0 && BytesWaiting(last) > 0 ? static_cast<DWORD>(EV_RXCHAR) : 0;
}

DWORD NetworkLine::Purge(DWORD flags) {
    // What reached this side is dropped; a frame half received stays in the
    // codec, so that the stream keeps its framing. A Telnet server purges its
    // own port's queues too.
    if ((flags & PURGE_RXCLEAR) != 0) {
        Drain();
        input.clear();
    }
    std::vector<uint8_t> wire;
    try {
        codec->Purge(flags, wire);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    SendControl(wire);
    return 0;
}

bool NetworkLine::Poll(int64_t ms) {
    if (!socket.IsOpen()) {
        return false;
    }
    if (socket.WaitReadable(ms)) {
        Drain();
    }
    return true;
}
