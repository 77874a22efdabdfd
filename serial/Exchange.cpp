#include "serial/Exchange.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// A line that never falls quiet (a device that keeps sending, noise) must not
// hold the host's thread for ever: a reply this long is no reply of any
// instrument on the line and ends the exchange as a failed read.
constexpr size_t kReplyLimit = 65536;
static_assert(kReplyLimit <= static_cast<size_t>(std::numeric_limits<int32_t>::max()), "reply length is 32-bit");

bool DrivesRts(int32_t directionMode) {
    return directionMode == 1 || directionMode == 2;
}

void Discard(ByteString &data, int32_t &length) {
    data.clear();
    length = 0;
}

void Append(ByteString &data, int32_t &length, const uint8_t *bytes, uint32_t count) {
    data.insert(data.end(), bytes, bytes + count);
    length = static_cast<int32_t>(data.size());
}

// Bytes waiting in the input queue; a query that fails counts as none.
DWORD WaitingBytes(CSerialPort &port) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!port.Platform().ClearCommError(port.Handle(), &errors, &status)) {
        return 0;
    }
    return status.cbInQue;
}

// Writes the request, holding RTS up around it on an RS-485 link. False when
// the write failed; RTS then stays raised.
bool SendRequest(const ExchangeLine &line, const ByteString &data, int32_t length, uint32_t writeTimeoutMs) {
    CSerialPort &port = line.port;
    CommPlatform &platform = port.Platform();
    // The request is the first `length` bytes of the string; a length the
    // string does not hold cannot be sent.
    if (length < 0 || static_cast<size_t>(length) > data.size()) {
        return false;
    }
    const bool drivesRts = DrivesRts(line.directionMode) && port.Handle() != nullptr;
    if (drivesRts) {
        platform.EscapeCommFunction(port.Handle(), SETRTS);
    }
    static const uint8_t kNothing = 0;
    const uint8_t *request = data.empty() ? &kNothing : data.data();
    if (port.Write(request, static_cast<uint32_t>(length), nullptr, nullptr, writeTimeoutMs) != 0) {
        return false;
    }
    if (drivesRts) {
        // The last byte must leave the transmitter before the line turns round.
        BusyWait(platform, kRtsHoldMs);
        platform.EscapeCommFunction(port.Handle(), CLRRTS);
    }
    return true;
}

// Polls the input queue every 10 ms until a byte is waiting: limit + 1 polls.
// The number of waiting bytes the last poll saw, 0 when none came.
DWORD AwaitFirstByte(const ExchangeLine &line) {
    CommPlatform &platform = line.port.Platform();
    const uint32_t limit = line.timeoutMs / kExchangePollMs;
    uint32_t polls = 0;
    for (;;) {
        ++polls;
        platform.Sleep(kExchangePollMs);
        const DWORD waiting = WaitingBytes(line.port);
        if (waiting > 0) {
            return waiting;
        }
        if (polls > limit) {
            return 0;
        }
    }
}

// Reads pieces of up to 10 bytes, each after a 10 ms pause, until a read
// finds nothing. With askQueue a piece is no larger than what the status query
// says is waiting, so the reply ends as soon as the queue is found empty. The
// bytes gathered stay in data when a read fails.
ExchangeStatus CollectPieces(CSerialPort &port, ByteString &data, int32_t &length, bool askQueue) {
    CommPlatform &platform = port.Platform();
    uint8_t piece[kExchangePieceSize];
    for (;;) {
        platform.Sleep(kExchangePollMs);
        const uint32_t wanted =
            askQueue ? std::min<uint32_t>(WaitingBytes(port), kExchangePieceSize) : kExchangePieceSize;
        uint32_t count = 0;
        if (port.Read(piece, wanted, &count, nullptr, INFINITE) != 0) {
            return ExchangeStatus::ReadFailed;
        }
        if (count == 0) {
            return ExchangeStatus::Ok;
        }
        if (data.size() >= kReplyLimit) {
            return ExchangeStatus::ReadFailed;
        }
        Append(data, length, piece, std::min(count, wanted));
    }
}

// Writes the request and waits for the first byte of the reply; data is then
// emptied for the reply. The number of bytes waiting, 0 when the write failed
// or no byte came.
DWORD SendAndAwaitReply(const ExchangeLine &line, ByteString &data, int32_t &length) {
    const bool sent = SendRequest(line, data, length, kExchangeWriteTimeoutMs);
    const DWORD waiting = sent ? AwaitFirstByte(line) : 0;
    Discard(data, length);
    return waiting;
}

} // namespace

void BusyWait(CommPlatform &platform, uint32_t milliseconds) {
    const DWORD start = platform.GetTickCount();
    while (static_cast<uint32_t>(platform.GetTickCount() - start) < milliseconds) {
    }
}

ExchangeStatus RunPolledExchange(const ExchangeLine &line, ByteString &data, int32_t &length) {
    if (SendAndAwaitReply(line, data, length) == 0) {
        return ExchangeStatus::WriteFailed;
    }
    return CollectPieces(line.port, data, length, false);
}

ExchangeStatus RunBulkExchange(const ExchangeLine &line, ByteString &data, int32_t &length) {
    const DWORD waiting = SendAndAwaitReply(line, data, length);
    if (waiting == 0) {
        return ExchangeStatus::WriteFailed;
    }
    // What is queued already comes in one read.
    CSerialPort &port = line.port;
    ByteString queued(std::min<size_t>(waiting, kReplyLimit));
    uint32_t count = 0;
    if (port.Read(queued.data(), static_cast<uint32_t>(queued.size()), &count, nullptr, INFINITE) != 0) {
        return ExchangeStatus::ReadFailed;
    }
    Append(data, length, queued.data(), std::min<uint32_t>(count, static_cast<uint32_t>(queued.size())));
    return CollectPieces(port, data, length, true);
}

ExchangeStatus RunEventExchange(const ExchangeLine &line, ByteString &data, int32_t &length, uint32_t replyTimeoutMs,
                                uint32_t writeTimeoutMs) {
    if (!SendRequest(line, data, length, writeTimeoutMs)) {
        Discard(data, length);
        return ExchangeStatus::WriteFailed;
    }
    if (line.port.WaitForEvent(nullptr, replyTimeoutMs) != 0) {
        Discard(data, length);
        return ExchangeStatus::ReadFailed;
    }
    const uint32_t events = line.port.TakeLastEvent();
    Discard(data, length);
    if ((events & EV_RXCHAR) == 0) {
        return ExchangeStatus::Ok; // woken by another event of the mask
    }
    return CollectPieces(line.port, data, length, false);
}
