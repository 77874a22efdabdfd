#if !defined(_WIN32)

#include "serial/platform/PosixDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

DWORD MapErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return static_cast<DWORD>(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
    case EWOULDBLOCK:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES);
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE);
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOTTY:
        return static_cast<DWORD>(ERROR_INVALID_FUNCTION);
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

int64_t MonotonicNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// poll takes a negative time-out as endless, so a passed deadline becomes 0; 3000000000 ms becomes
// INT_MAX instead of overflowing the int.
int ClampPollMs(int64_t ms) {
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(ms, 0), INT_MAX));
}

void SleepMonotonicMicros(uint64_t microseconds) {
    if (microseconds == 0) {
        return; // a wait already over costs no call
    }
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    const uint64_t nanos = static_cast<uint64_t>(until.tv_nsec) + (microseconds % 1000000u) * 1000u;
    until.tv_sec += static_cast<time_t>(microseconds / 1000000u + nanos / 1000000000u);
    until.tv_nsec = static_cast<long>(nanos % 1000000000u);
#if defined(PR_SET_TIMERSLACK)
    const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const bool lowered = slack > 1000 && ::prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0) == 0;
#endif
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
#if defined(PR_SET_TIMERSLACK)
    if (lowered) {
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
    }
#endif
}

DWORD SendWithin(int fd, const uint8_t *bytes, DWORD length, int64_t deadline, DWORD &sent, bool socket) {
    sent = 0;
    while (sent < length) {
        // A partial write resumes at the first unsent byte. MSG_DONTWAIT keeps even a blocking
        // socket from outlasting the deadline; write has no such flag, so its descriptor must be
        // non-blocking.
        const ssize_t n = socket ? ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT)
                                 : ::write(fd, bytes + sent, length - sent);
        if (n > 0) {
            sent += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return MapErrno(errno);
        }
        // Looked at only after a refused write, so a deadline already passed still allows one
        // attempt.
        const int64_t left = deadline - MonotonicNowMs();
        if (left <= 0) {
            // Reported as a failure: the device would see a cut request.
            return ERROR_TIMEOUT;
        }
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, ClampPollMs(left));
        if (ready < 0 && errno != EINTR) {
            return MapErrno(errno);
        }
        // When POLLOUT is set as well, the next write is left to report the exact error.
        if (ready > 0 && (entry.revents & POLLOUT) == 0 && (entry.revents & kPollTrouble) != 0) {
            return ERROR_GEN_FAILURE;
        }
    }
    return 0;
}

#endif
