#if !defined(_WIN32)

#include "serial/platform/NetworkLine.h"

#include "serial/platform/ModbusTcpFraming.h"
#include "serial/platform/PosixDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The most input the line keeps for its reads, as a terminal line does.
constexpr size_t kInputLimit = 1u << 16;

// How long a write may wait for room in the connection's send buffer, and
// how long an answer to the server's negotiation may.
constexpr int64_t kWriteBoundMs = 2000;
constexpr int64_t kControlBoundMs = 100;

// Keep-alive: a silent dead peer is found within about a minute.
constexpr int kKeepIdleSeconds = 30;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 3;

void SetSocketOptions(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
#endif
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

// Acknowledges what came at once instead of after the delayed-ACK timer: a
// server whose writes wait for the acknowledgement of the last (Nagle's rule,
// as device servers often keep it) would otherwise hold the rest of a reply
// back for up to 40 ms. Linux resets the flag after use, so it is set after
// every read.
void QuickAck(int fd) {
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)fd;
#endif
}

// One non-blocking connect to one resolved address, bounded by `deadline`;
// the connected descriptor, or -1 with `error` set.
int ConnectOne(const addrinfo &candidate, int64_t deadline, DWORD &error) {
    const int fd = ::socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC, candidate.ai_protocol);
    if (fd < 0) {
        error = MapErrno(errno);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = MapErrno(errno);
        ::close(fd);
        return -1;
    }
    if (::connect(fd, candidate.ai_addr, candidate.ai_addrlen) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        error = errno == ECONNREFUSED ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : MapErrno(errno);
        ::close(fd);
        return -1;
    }
    for (;;) {
        const int64_t left = deadline - MonotonicNowMs();
        if (left <= 0) {
            error = ERROR_TIMEOUT;
            ::close(fd);
            return -1;
        }
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, ClampPollMs(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue; // the deadline is looked at above
        }
        int result = 0;
        socklen_t size = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) < 0) {
            result = errno;
        }
        if (result == 0) {
            return fd;
        }
        error = result == ECONNREFUSED ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : MapErrno(result);
        ::close(fd);
        return -1;
    }
}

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

NetworkLine::~NetworkLine() {
    if (fd >= 0) {
        ::close(fd);
    }
}

DWORD NetworkLine::Connect() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    attempted = true;
    lastAttemptMs = MonotonicNowMs();
    const int64_t deadline = lastAttemptMs + address.connectMs;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(address.port);
    // A name is looked up by the system's resolver, which the connect time
    // does not bound; a numeric address never waits for it.
    if (::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        failure = ERROR_FILE_NOT_FOUND;
        return failure;
    }
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (const addrinfo *candidate = found; candidate != nullptr && fd < 0; candidate = candidate->ai_next) {
        fd = ConnectOne(*candidate, deadline, error);
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        failure = error;
        return failure;
    }
    SetSocketOptions(fd);
    QuickAck(fd);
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
    while (fd >= 0 && !telnet->ComPortAgreed()) {
        const int64_t left = deadline - MonotonicNowMs();
        if (left <= 0) {
            return false;
        }
        Poll(left);
    }
    return fd >= 0;
}

bool NetworkLine::SendControl(const std::vector<uint8_t> &wire) {
    if (wire.empty() || fd < 0) {
        return fd >= 0;
    }
    DWORD moved = 0;
    const DWORD error =
        SendWithin(fd, wire.data(), static_cast<DWORD>(wire.size()), MonotonicNowMs() + kControlBoundMs, moved, true);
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
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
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
        lastArrival = MonotonicNowMs();
    }
}

void NetworkLine::Drain() {
    uint8_t chunk[512];
    while (fd >= 0 && input.size() < kInputLimit) {
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, kInputLimit - input.size()), MSG_DONTWAIT);
        if (n > 0) {
            QuickAck(fd);
            Deliver(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            Lost(ERROR_GEN_FAILURE); // the server closed the connection
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Lost(MapErrno(errno));
        }
        break;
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
    if (fd < 0) {
        const int64_t now = MonotonicNowMs();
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
    DWORD moved = 0;
    const DWORD error =
        SendWithin(fd, wire.data(), static_cast<DWORD>(wire.size()), MonotonicNowMs() + kWriteBoundMs, moved, true);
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

void NetworkLine::Poll(int64_t ms) {
    if (fd < 0) {
        ::poll(nullptr, 0, ClampPollMs(ms));
        return;
    }
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, ClampPollMs(ms));
    if (ready > 0 && (entry.revents & (POLLIN | kPollTrouble)) != 0) {
        Drain();
    }
}

#endif
