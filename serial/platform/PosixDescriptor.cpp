/*
 * Bounds descriptor writes by a monotonic deadline and turns errno values into Windows codes.
 * SendWithin tries the write first and polls only when the descriptor takes nothing, working out
 * the time left afresh each round. Errors of the write and of the poll leave through MapErrno.
 */
#if !defined(_WIN32)

#include "serial/platform/PosixDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <sys/socket.h>
#include <unistd.h>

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
