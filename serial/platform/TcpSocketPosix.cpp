#include "serial/platform/TcpSocket.h"

#include "serial/platform/PosixDescriptor.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

DWORD ConnectError(int error) {
    return error == ECONNREFUSED ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : MapErrno(error);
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
        error = ConnectError(errno);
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
        if (ready <= 0) {
            continue; // interrupted, or the deadline, which is looked at above
        }
        int result = 0;
        socklen_t size = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) < 0) {
            result = errno;
        }
        if (result == 0) {
            return fd;
        }
        error = ConnectError(result);
        ::close(fd);
        return -1;
    }
}

} // namespace

int64_t SocketClockMs() {
    return MonotonicNowMs();
}

TcpSocket::~TcpSocket() {
    Close();
}

void TcpSocket::Close() {
    if (IsOpen()) {
        ::close(static_cast<int>(handle));
        handle = kNone;
    }
}

DWORD TcpSocket::Connect(const std::string &host, uint16_t port, int64_t deadline) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    DWORD error = ERROR_FILE_NOT_FOUND;
    int fd = -1;
    for (const addrinfo *candidate = found; candidate != nullptr && fd < 0; candidate = candidate->ai_next) {
        fd = ConnectOne(*candidate, deadline, error);
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        return error;
    }
    SetSocketOptions(fd);
    handle = static_cast<uintptr_t>(fd);
    AcknowledgeNow();
    return 0;
}

TcpSocket::Received TcpSocket::Receive(uint8_t *buffer, size_t capacity, size_t &count, DWORD &error) {
    count = 0;
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(handle), buffer, capacity, MSG_DONTWAIT);
        if (n > 0) {
            count = static_cast<size_t>(n);
            return Received::Data;
        }
        if (n == 0) {
            return Received::Closed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Received::Nothing;
        }
        error = MapErrno(errno);
        return Received::Failed;
    }
}

DWORD TcpSocket::Send(const uint8_t *bytes, size_t length, int64_t deadline, size_t &sent) {
    DWORD moved = 0;
    const DWORD error = SendWithin(static_cast<int>(handle), bytes, static_cast<DWORD>(length), deadline, moved, true);
    sent = moved;
    return error;
}

bool TcpSocket::WaitReadable(int64_t ms) {
    pollfd entry{static_cast<int>(handle), POLLIN, 0};
    const int ready = ::poll(&entry, 1, ClampPollMs(ms));
    return ready > 0 && (entry.revents & (POLLIN | kPollTrouble)) != 0;
}

void TcpSocket::AcknowledgeNow() {
#ifdef TCP_QUICKACK
    // Linux resets the flag after use, so it is set after every read.
    const int on = 1;
    ::setsockopt(static_cast<int>(handle), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}
