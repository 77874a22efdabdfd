#include "serial/platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    const int fd;
};

} // namespace

RegularFileText ReadRegularFile(const std::string &path, size_t most) {
    RegularFileText result;
    // What is no regular file is not even opened: opening a serial device
    // may change its lines.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        result.outcome = RegularFileOutcome::NotRegular;
        return result;
    }
    // The path may have been replaced since; what is opened is checked again.
    // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise;
    // O_NOCTTY: a terminal named by mistake must not become ours.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            result.outcome = RegularFileOutcome::Missing;
        } else if (error == EISDIR || error == ENXIO) { // ENXIO: a socket, or a FIFO opened for writing
            result.outcome = RegularFileOutcome::NotRegular;
        } else {
            result.outcome = RegularFileOutcome::CannotOpen;
            result.reason = std::strerror(error);
        }
        return result;
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        result.outcome = RegularFileOutcome::ReadFailed;
        result.reason = std::strerror(errno);
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.outcome = RegularFileOutcome::NotRegular;
        return result;
    }
    result.text.resize(most);
    size_t got = 0;
    while (got < most) {
        const ssize_t count = ::read(file.fd, &result.text[got], most - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            result.outcome = RegularFileOutcome::ReadFailed;
            result.reason = std::strerror(errno);
            result.text.clear();
            return result;
        }
        if (count == 0)
            break;
        got += static_cast<size_t>(count);
    }
    result.text.resize(got);
    result.outcome = RegularFileOutcome::Read;
    return result;
}
