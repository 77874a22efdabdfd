// One TCP connection of a network line, on the system's sockets: BSD sockets
// on POSIX systems, Winsock 2 on Windows (ws2_32.dll, as Windows XP has it).
// Every call is bounded: nothing waits past the deadline or the milliseconds
// it is given. Errors are Windows error codes: ERROR_FILE_NOT_FOUND for a
// name that does not resolve or a server that refuses the connection,
// ERROR_TIMEOUT for one that does not answer in time, ERROR_GEN_FAILURE for
// a connection the server closed or reset.
//
// The connection has TCP_NODELAY (a request leaves at once, not after the
// acknowledgement of the last one) and keep-alive, so that a peer that died
// without a word is found within about a minute.
//
// Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "compat/WinTypes.h"

// Milliseconds on the monotonic clock the deadlines below are measured by.
int64_t SocketClockMs();

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    bool IsOpen() const { return handle != kNone; }

    // Connects to the first address of `host` that accepts, closing any
    // connection held before; 0, or the error. A numeric address never
    // waits for the resolver; a name is looked up by the system's resolver,
    // which `deadline` does not bound.
    DWORD Connect(const std::string &host, uint16_t port, int64_t deadline);
    void Close();

    enum class Received { Data, Nothing, Closed, Failed };
    // What is there, without waiting: Data (`count` bytes), Nothing yet,
    // Closed by the server, or Failed (`error`). The connection stays open
    // for the caller to close.
    Received Receive(uint8_t *buffer, size_t capacity, size_t &count, DWORD &error);

    // Sends all the bytes, waiting for room until `deadline`; 0, or the error
    // (ERROR_TIMEOUT when the deadline passed first). `sent` counts what went.
    // A reset connection fails the call; it never raises a signal.
    DWORD Send(const uint8_t *bytes, size_t length, int64_t deadline, size_t &sent);

    // Waits at most `ms` for bytes or for the end of the connection; true
    // when there is something to receive.
    bool WaitReadable(int64_t ms);

    // Acknowledges what came at once instead of after the delayed-ACK timer,
    // where the system can: a server that holds its next write until the last
    // is acknowledged (Nagle's rule, as device servers often keep it) would
    // otherwise hold the rest of a reply back for up to 40 ms.
    void AcknowledgeNow();

private:
    // An int descriptor or a SOCKET, whichever the system has.
    static constexpr uintptr_t kNone = ~static_cast<uintptr_t>(0);
    uintptr_t handle = kNone;
};
