// A raw pseudo-terminal for tests that put a device on its master end and a
// driver on its slave end, and a write that puts a whole answer on the line.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

class PtyPair {
public:
    PtyPair() {
        termios raw{};
        cfmakeraw(&raw);
        char name[128] = {};
        if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        path = name;
    }
    ~PtyPair() {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave); // held so that the master never sees a hang-up
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master = -1;
    int slave = -1;
    std::string path; // the slave end, which the driver opens
};

// Writes all `count` bytes, going on after interruptions; stops where the
// line refuses more.
inline void WriteAll(int fd, const void *bytes, size_t count) {
    const auto *next = static_cast<const unsigned char *>(bytes);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, next + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}
