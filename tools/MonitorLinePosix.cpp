/*
 * Opens a serial device for reading alone and hands out the bytes that arrive on it.
 * OpenMonitorLine turns a port name into a device path, checks that it is a terminal and gives the
 * descriptor to a line object, which closes it at the end. Configure should come before the first
 * Read, since opening leaves the device's old rate and format in place. The descriptor is
 * non-blocking, so Read waits in poll and treats a hang-up as silence, not as a failure.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "serial/ComPortName.h"
#include "serial/platform/PosixPlatform.h"
#include "tools/MonitorLine.h"
#include "tools/SerialDeviceSpeed.h"
#include "tools/TermiosLineFormat.h"

namespace {

class PosixMonitorLine final : public MonitorLine {
public:
    PosixMonitorLine(int fd, std::string path) : fd(fd), path(std::move(path)) {}
    ~PosixMonitorLine() override { ::close(fd); }

    bool Configure(const LineOptions &format, std::string *error) override {
        termios settings{};
        if (::tcgetattr(fd, &settings) != 0)
            return Refuse("raw bytes", error);
        cfmakeraw(&settings);
        // CLOCAL: no wait for carrier; HUPCL off: closing leaves the modem
        // lines as they were.
        settings.c_cflag |= CLOCAL | CREAD;
        // With CRTSCTS on, the kernel would move RTS by itself as its receive buffer fills and
        // empties.
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
        // Follows cfmakeraw, which resets data bits and parity to 8 and none.
        ApplyLineFormat(settings, format);
        // Bytes with a parity or framing error are left out.
        settings.c_iflag |= INPCK | IGNPAR;
        if (::tcsetattr(fd, TCSANOW, &settings) != 0)
            return Refuse("the line format", error);
        // Comes last, after tcsetattr, so the rate set here is the one that stays. A refusal at
        // this point leaves the new format on the device.
        if (!SetDeviceSpeed(fd, format.baud))
            return Refuse(std::to_string(format.baud) + " baud", error);
        return true;
    }

    // Drops what the kernel has received but not yet handed over; the object itself buffers
    // nothing.
    void Discard() override { ::tcflush(fd, TCIFLUSH); }

    int Read(uint8_t *buffer, size_t capacity, int timeoutMs) override {
        pollfd wait{fd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return ready < 0 && errno != EINTR ? -1 : 0;
        if ((wait.revents & POLLIN) == 0) {
            if ((wait.revents & (POLLERR | POLLNVAL)) != 0)
                return -1;
            // Hung up: nobody has the other end of a pseudo-terminal open
            // (yet). Poll reports that at once, so wait as asked.
            Pause(timeoutMs);
            return 0;
        }
        ssize_t count;
        do {
            count = ::read(fd, buffer, capacity);
        } while (count < 0 && errno == EINTR);
        if (count < 0 && errno == EIO) {
            Pause(timeoutMs); // hung up, as above
            return 0;
        }
        // EAGAIN means that no byte was there after all, which counts as silence.
        if (count < 0)
            return errno == EAGAIN ? 0 : -1;
        return static_cast<int>(count);
    }

private:
    static void Pause(int milliseconds) {
        // 1500 ms become 1 s and 500000000 ns; a negative time makes nanosleep fail with EINVAL,
        // so the loop ends at once.
        timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
        while (::nanosleep(&rest, &rest) < 0 && errno == EINTR) {
        }
    }

    bool Refuse(const std::string &what, std::string *error) const {
        *error = "cannot set " + path + " to " + what + ": " + std::strerror(errno);
        return false;
    }

    int fd;
    std::string path;
};

} // namespace

std::unique_ptr<MonitorLine> OpenMonitorLine(const std::string &port, std::string *error) {
    // COMn means the device the termios platform maps it to, as for poll.
    const unsigned number = HostComPort(port);
    const std::string path =
        number != 0 ? PosixCommPlatform::Process().DevicePath(("\\\\.\\COM" + std::to_string(number)).c_str()) : port;
    const std::string named = port + (path != port ? " (" + path + ")" : "");
    int fd;
    do {
        // O_RDONLY makes the kernel refuse writes through this descriptor. Unlike PreparePort,
        // this open neither takes nor tests the device's lock.
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = "cannot open port " + named + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::isatty(fd) == 0) {
        ::close(fd);
        *error = "cannot open port " + named + ": not a serial device";
        return nullptr;
    }
    // From here on the line object owns the descriptor; the refusal above had to close it by hand.
    return std::make_unique<PosixMonitorLine>(fd, path);
}
