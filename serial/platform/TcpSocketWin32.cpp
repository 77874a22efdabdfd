// Winsock 2 comes before <windows.h>, which the platform's own header brings.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on

#include "serial/platform/TcpSocket.h"

#include "serial/CommPlatform.h"

#include <string>

namespace {

constexpr ULONG kKeepIdleMs = 30000;
constexpr ULONG kKeepIntervalMs = 10000;

// Winsock is started once for the process, on the first connection, and left
// running: WSACleanup when the module unloads would run inside the loader's
// lock, and the system cleans up at process exit.
bool WinsockStarted() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

DWORD MapSocketError(int error) {
    switch (error) {
    case WSAECONNREFUSED:
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case WSAEADDRNOTAVAIL:
        return ERROR_FILE_NOT_FOUND;
    case WSAETIMEDOUT:
        return ERROR_TIMEOUT;
    case WSAENOBUFS:
        return ERROR_NOT_ENOUGH_MEMORY;
    case WSAEMFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case WSAEINVAL:
    case WSAEAFNOSUPPORT:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

timeval TimevalOf(int64_t ms) {
    if (ms < 0) {
        ms = 0;
    }
    if (ms > 86400000) {
        ms = 86400000;
    }
    timeval value;
    value.tv_sec = static_cast<long>(ms / 1000);
    value.tv_usec = static_cast<long>(ms % 1000 * 1000);
    return value;
}

// Waits at most `ms` until the socket can be written to (`writable`, also
// reporting a failed connect through the exception set) or read from.
int SelectOne(SOCKET socket, bool writable, int64_t ms) {
    fd_set wanted;
    fd_set trouble;
    FD_ZERO(&wanted);
    FD_ZERO(&trouble);
    FD_SET(socket, &wanted);
    FD_SET(socket, &trouble);
    timeval wait = TimevalOf(ms);
    return ::select(0, writable ? nullptr : &wanted, writable ? &wanted : nullptr, &trouble, &wait);
}

void SetSocketOptions(SOCKET socket) {
    const BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof on);
    tcp_keepalive keep{};
    keep.onoff = 1;
    keep.keepalivetime = kKeepIdleMs;
    keep.keepaliveinterval = kKeepIntervalMs;
    DWORD returned = 0;
    ::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr, nullptr);
}

// One non-blocking connect to one resolved address, bounded by `deadline`.
SOCKET ConnectOne(const addrinfo &candidate, int64_t deadline, DWORD &error) {
    const SOCKET socket = ::socket(candidate.ai_family, candidate.ai_socktype, candidate.ai_protocol);
    if (socket == INVALID_SOCKET) {
        error = MapSocketError(::WSAGetLastError());
        return INVALID_SOCKET;
    }
    // Not handed down to processes the host starts.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        error = MapSocketError(::WSAGetLastError());
        ::closesocket(socket);
        return INVALID_SOCKET;
    }
    if (::connect(socket, candidate.ai_addr, static_cast<int>(candidate.ai_addrlen)) == 0) {
        return socket;
    }
    const int started = ::WSAGetLastError();
    if (started != WSAEWOULDBLOCK) {
        error = MapSocketError(started);
        ::closesocket(socket);
        return INVALID_SOCKET;
    }
    for (;;) {
        const int64_t left = deadline - SocketClockMs();
        if (left <= 0) {
            error = ERROR_TIMEOUT;
            ::closesocket(socket);
            return INVALID_SOCKET;
        }
        if (SelectOne(socket, true, left) <= 0) {
            continue; // the deadline is looked at above
        }
        int result = 0;
        int size = sizeof result;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&result), &size) != 0) {
            result = ::WSAGetLastError();
        }
        if (result == 0) {
            return socket;
        }
        error = MapSocketError(result);
        ::closesocket(socket);
        return INVALID_SOCKET;
    }
}

} // namespace

// The performance counter, as the local platform reads it.
int64_t SocketClockMs() {
    return MonotonicMs(LocalCommPlatform());
}

TcpSocket::~TcpSocket() {
    Close();
}

void TcpSocket::Close() {
    if (IsOpen()) {
        ::closesocket(static_cast<SOCKET>(handle));
        handle = kNone;
    }
}

DWORD TcpSocket::Connect(const std::string &host, uint16_t port, int64_t deadline) {
    Close();
    if (!WinsockStarted()) {
        return ERROR_GEN_FAILURE;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    DWORD error = ERROR_FILE_NOT_FOUND;
    SOCKET socket = INVALID_SOCKET;
    for (const addrinfo *candidate = found; candidate != nullptr && socket == INVALID_SOCKET;
         candidate = candidate->ai_next) {
        socket = ConnectOne(*candidate, deadline, error);
    }
    ::freeaddrinfo(found);
    if (socket == INVALID_SOCKET) {
        return error;
    }
    SetSocketOptions(socket);
    handle = static_cast<uintptr_t>(socket);
    return 0;
}

TcpSocket::Received TcpSocket::Receive(uint8_t *buffer, size_t capacity, size_t &count, DWORD &error) {
    count = 0;
    const int wanted = static_cast<int>(capacity < 65536 ? capacity : 65536);
    const int n = ::recv(static_cast<SOCKET>(handle), reinterpret_cast<char *>(buffer), wanted, 0);
    if (n > 0) {
        count = static_cast<size_t>(n);
        return Received::Data;
    }
    if (n == 0) {
        return Received::Closed;
    }
    const int failure = ::WSAGetLastError();
    if (failure == WSAEWOULDBLOCK || failure == WSAEINTR) {
        return Received::Nothing;
    }
    error = MapSocketError(failure);
    return Received::Failed;
}

DWORD TcpSocket::Send(const uint8_t *bytes, size_t length, int64_t deadline, size_t &sent) {
    sent = 0;
    const SOCKET socket = static_cast<SOCKET>(handle);
    while (sent < length) {
        const size_t rest = length - sent;
        const int n = ::send(socket, reinterpret_cast<const char *>(bytes + sent),
                             static_cast<int>(rest < 65536 ? rest : 65536), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int failure = ::WSAGetLastError();
        if (n < 0 && failure != WSAEWOULDBLOCK && failure != WSAEINTR) {
            return MapSocketError(failure);
        }
        const int64_t left = deadline - SocketClockMs();
        if (left <= 0) {
            return ERROR_TIMEOUT; // the device would see a cut request
        }
        if (SelectOne(socket, true, left) < 0) {
            return MapSocketError(::WSAGetLastError());
        }
    }
    return 0;
}

bool TcpSocket::WaitReadable(int64_t ms) {
    return SelectOne(static_cast<SOCKET>(handle), false, ms) > 0;
}

void TcpSocket::AcknowledgeNow() {
    // Windows acknowledges by its own timer; it has no call for one read.
}
