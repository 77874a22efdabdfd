// The tool on POSIX systems: the module linked in, device paths mapped to
// COM ports of the termios platform, pseudo-terminals for the simulator.
#include "tools/HostPlatform.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "modbus/CModbusDriver.h"
#include "module/ModuleExports.h"
#include "module/ModuleHost.h"
#include "module/ModulePortOptions.h"
#include "serial/ComPortName.h"
#include "serial/platform/PosixPlatform.h"
#include "tools/Commands.h"
#include "tools/SerialDeviceSpeed.h"
#include "tools/TermiosLineFormat.h"
#include "tools/UsbLatency.h"

namespace {

// The port the tool maps a device path to.
constexpr unsigned kMappedComPort = 1;

// A simulator line over one descriptor: the master of a pseudo-terminal or a real serial device.
// It owns its descriptors and closes them itself. Both functions that build it open the descriptor
// with O_NONBLOCK, so the waiting is done in poll and not in read or write.
class FdLine final : public simulator::SimulatorLine {
public:
    // `held` is another descriptor of the same terminal kept open so that the
    // line stays up while no master has it open; -1 for none.
    FdLine(int fd, int held, std::string path) : fd(fd), held(held), path(std::move(path)) {}
    ~FdLine() override {
        ::close(fd);
        if (held >= 0)
            ::close(held);
    }

    const std::string &DevicePath() const override { return path; }

    // The result keeps three cases apart: a count of bytes, 0 for silence or a hang-up, -1 for a
    // line that failed. After a signal the poll starts again with the full timeout, so a call can
    // last longer than timeoutMs.
    int Read(uint8_t *buffer, size_t capacity, int timeoutMs) override {
        pollfd wait{fd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        if ((wait.revents & POLLIN) == 0) {
            if ((wait.revents & (POLLERR | POLLNVAL)) != 0)
                return -1;
            // Hung up: nobody has the other end of the line open (the held
            // descriptor prevents it on our own pseudo-terminals). Poll
            // reports that at once, so wait as asked before looking again.
            SleepMilliseconds(static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : 0));
            return 0;
        }
        ssize_t count;
        do {
            count = ::read(fd, buffer, capacity);
        } while (count < 0 && errno == EINTR);
        if (count < 0 && errno == EIO) {
            // A negative timeout has to be caught before the cast: -1 as uint32_t would be
            // 4294967295 ms, a sleep of about 49 days.
            SleepMilliseconds(static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : 0)); // hung up, as above
            return 0;
        }
        if (count < 0)
            return errno == EAGAIN ? 0 : -1;
        return static_cast<int>(count);
    }

    // The kernel may take fewer bytes than offered: if 5 of 8 go out, the next write starts at
    // data + 5 with 3 left. False can follow a partial write, and the caller is not told how much
    // was sent.
    bool Write(const uint8_t *data, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t count = ::write(fd, data + done, size - done);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN) {
                    pollfd wait{fd, POLLOUT, 0};
                    // One second bounds each stall, not the whole write; the count starts afresh
                    // whenever the line takes bytes again.
                    if (::poll(&wait, 1, 1000) <= 0)
                        return false;
                    continue;
                }
                return false;
            }
            done += static_cast<size_t>(count);
        }
        return true;
    }

private:
    int fd;
    // Not used for reading or writing; it is kept just to be closed together with the line.
    int held;
    std::string path;
};

// The process that holds a lock on the device, as /proc/locks tells it
// ("1: FLOCK  ADVISORY  WRITE 4711 00:19:3 0 EOF", the file's device in hex
// and its inode); 0 when it does not (another pid namespace, no /proc).
long LockHolder(const std::string &path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0)
        return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string word;
        std::string previous;
        while (words >> word) {
            unsigned major = 0;
            unsigned minor = 0;
            uintmax_t inode = 0;
            char end = 0;
            // A line with "->" is a process still waiting for a lock, not its holder. The closing
            // %c must find nothing, so a result of 3 means the word is device and inode and no
            // more. The word before it is the process: 4711 in the example above.
            if (line.find("->") == std::string::npos &&
                std::sscanf(word.c_str(), "%x:%x:%" SCNuMAX "%c", &major, &minor, &inode, &end) == 3 &&
                major == major(device.st_dev) && minor == minor(device.st_dev) && inode == device.st_ino)
                return std::atol(previous.c_str());
            previous = word;
        }
    }
    return 0;
}

// The process is named just when LockHolder finds one. A terminal held by TIOCEXCL alone has no
// entry in /proc/locks, so the text must also read well without it.
std::string InUse(const std::string &path) {
    const long holder = LockHolder(path);
    return "in use by another program" + (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string());
}

} // namespace

// The refusal ends in the failure code, so a script can tell that nothing was registered.
int RunRegister(const ToolCommand &, std::ostream &, std::ostream &err) {
    err << "veltramor: register is for the Windows tool (Veltramor.dll's registry entries); libveltramor.so needs "
           "no registration\n";
    return kExitFailure;
}

int RunUnregister(const ToolCommand &, std::ostream &, std::ostream &err) {
    err << "veltramor: unregister is for the Windows tool (Veltramor.dll's registry entries); libveltramor.so needs "
           "no registration\n";
    return kExitFailure;
}

// Cannot fail here: the entry point is bound when the tool is linked, and `error` stays untouched.
bool LoadDriverModule(DriverModule *module, std::string *error) {
    (void)error;
    module->getClassObject = &DllGetClassObject;
    return true;
}

bool PreparePort(const std::string &port, int16_t *portIndex, std::string *error) {
    PosixCommPlatform &platform = PosixCommPlatform::Process();
    // A result of 0 means the name is no COM port; it is then taken as a device path and gets the
    // place of COM1.
    unsigned number = HostComPort(port);
    std::string path;
    if (number != 0) {
        const std::string name = "\\\\.\\COM" + std::to_string(number);
        path = platform.DevicePath(name.c_str());
    } else {
        number = kMappedComPort;
        path = port;
    }
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the device from
        // becoming the tool's controlling terminal.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const std::string named = "cannot open port " + port + (path != port ? " (" + path + ")" : "") + ": ";
    if (fd < 0) {
        // EBUSY: another program holds the terminal exclusively (TIOCEXCL).
        *error = named + (errno == EBUSY ? InUse(path) : std::strerror(errno));
        return false;
    }
    const bool terminal = ::isatty(fd) != 0;
    // The drivers take the device's lock when they open it; another program
    // that holds it (another veltramor, a driver of a host) keeps them out.
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked < 0 && errno == EINTR);
    // The result is worked out before close can change errno. A lock gained by this test goes away
    // with the descriptor, so it does not keep out the driver that opens the port next.
    const bool held = locked < 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!terminal) {
        *error = "cannot open port " + port + ": " + path + " is not a serial device";
        return false;
    }
    if (held) {
        *error = named + InUse(path);
        return false;
    }
    // Mapping comes after the checks, so a refused port leaves the platform's table as it was. The
    // name COM1 also has number 1, but its path differs from the name, so it keeps its own device.
    // The index counts from 0: COM1 gives 0, COM3 gives 2.
    if (number == kMappedComPort && path == port)
        platform.MapPort(kMappedComPort, path);
    *portIndex = static_cast<int16_t>(number - 1);
    return true;
}

std::string ReplyLatencyNote(const std::string &port) {
    const unsigned number = HostComPort(port);
    const std::string path =
        number != 0 ? PosixCommPlatform::Process().DevicePath(("\\\\.\\COM" + std::to_string(number)).c_str()) : port;
    return UsbLatencyNote(path, "/sys");
}

std::string RtsControlProblem(const std::string &port) {
    const unsigned number = HostComPort(port);
    const std::string path =
        number != 0 ? PosixCommPlatform::Process().DevicePath(("\\\\.\\COM" + std::to_string(number)).c_str()) : port;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    int lines = 0;
    const bool controlled = ::ioctl(fd, TIOCMGET, &lines) == 0;
    // Saved at once, because close may overwrite errno before the message is put together.
    const int failure = errno;
    ::close(fd);
    return controlled ? "" : path + " has no modem control lines (" + std::strerror(failure) + ")";
}

CommPlatform *ModulePlatform() {
    return &NativeCommPlatform();
}

void InstallModulePlatform(CommPlatform *platform) {
    SetDefaultCommPlatform(platform);
}

const DeviceKnowledge *LearnedDeviceKnowledge(IDeviceDriver &driver) {
    // The module is linked in: its Modbus driver is reached as what it is.
    const auto *modbus = dynamic_cast<const CModbusDriver *>(&driver);
    // For a driver of another class the pointer cast gives null instead of throwing. The caller
    // borrows the result and must not delete it.
    return modbus != nullptr ? &modbus->Knowledge() : nullptr;
}

void SleepMilliseconds(uint32_t milliseconds) {
    timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // 2500 ms become 2 s and 500000000 ns. An interrupted nanosleep writes the time left into
    // `rest`, so the next round sleeps just the remainder.
    while (::nanosleep(&rest, &rest) < 0 && errno == EINTR) {
    }
}

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::unique_ptr<simulator::SimulatorLine> OpenSimulatorPty(std::string *error) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    termios raw{};
    // Without raw mode the terminal would echo the simulator's replies back to it and could alter
    // bytes such as CR and LF inside binary frames.
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (::openpty(&master, &slave, name, &raw, nullptr) < 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Both descriptors pass to the line here; `name` is the path that a master opens.
    return std::make_unique<FdLine>(master, slave, name);
}

std::unique_ptr<simulator::SimulatorLine> OpenSimulatorDevice(const std::string &path, const LineOptions &line,
                                                              std::string *error) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = "cannot open device " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The shared way out once the device is open: until an FdLine exists nothing else owns `fd`,
    // so each refusal has to close it.
    const auto refuse = [&](const std::string &what) {
        *error = "cannot set " + path + " to " + what + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    };
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return refuse("raw bytes");
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    // Has to follow cfmakeraw, which sets 8 data bits and no parity and would wipe out the
    // requested format.
    ApplyLineFormat(settings, line);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        return refuse("the line format " + std::to_string(line.dataBits) + line.parity + std::to_string(line.stopBits));
    // Rates outside the classic termios set (14400, 56000, 128000, 256000)
    // need the kernel's free rate.
    if (!SetDeviceSpeed(fd, line.baud))
        return refuse(std::to_string(line.baud) + " baud");
    return std::make_unique<FdLine>(fd, -1, path);
}

std::string HostOptionsFilePath(bool *named) {
    const char *value = std::getenv("VELTRAMOR_INI");
    *named = value != nullptr && *value != '\0';
    // The path comes from the module's own lookup, so tool and module agree on the file; `named`
    // merely tells whether the variable is set and not empty.
    return ModuleOptionsPath();
}

std::vector<std::string> PortOptionsSections(int16_t portIndex) {
    std::vector<std::string> names = PortSectionNames(portIndex);
    // The tool's flags go into the last section, so the list must not be empty; index 0 gives
    // "COM1" here.
    if (names.empty())
        names.push_back("COM" + std::to_string(portIndex + 1));
    return names;
}

bool ModuleTraceReachesTheUser() {
    return true;
}

bool SetEnvironmentValue(const std::string &name, const std::string &value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string TemporaryFilePath() {
    char name[] = "/tmp/veltramor-trace-XXXXXX";
    // mkstemp fills in the X's in place, hence the writable array, and creates the file in the
    // same step, so the name cannot be taken in between. The empty file stays after the close;
    // ModuleTraceView deletes its own at the end.
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return std::string();
    ::close(fd);
    return name;
}
