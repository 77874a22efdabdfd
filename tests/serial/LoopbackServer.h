// A TCP server on the loopback address for the tests of remote lines: it
// listens on a port the system picks and hands every connection it accepts to
// a handler on its own thread, one connection at a time, until it is
// destroyed. The handler is told to stop through `stopping`.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

class LoopbackServer {
public:
    using Handler = std::function<void(int connection, const std::atomic<bool> &stopping)>;

    explicit LoopbackServer(Handler handler) : handler(std::move(handler)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
            ADD_FAILURE() << "loopback listener: " << std::strerror(errno);
            return;
        }
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Run(); });
    }
    ~LoopbackServer() {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            ::close(listener);
    }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    uint16_t Port() const { return port; }
    int Accepted() const { return accepted; }
    std::string Url(const char *scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port); }

    // Waits at most `ms` until the connection has bytes; false when it has none
    // or the server stops.
    static bool Readable(int connection, int ms, const std::atomic<bool> &stopping) {
        for (int waited = 0; waited < ms && !stopping; waited += 10) {
            pollfd entry{connection, POLLIN, 0};
            if (::poll(&entry, 1, 10) > 0)
                return true;
        }
        return false;
    }

private:
    void Run() {
        while (!stopping) {
            pollfd entry{listener, POLLIN, 0};
            if (::poll(&entry, 1, 10) <= 0)
                continue;
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            ++accepted;
            handler(connection, stopping);
            ::close(connection);
        }
    }

    Handler handler;
    int listener = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::thread thread;
};
