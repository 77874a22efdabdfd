// Windows serial ports over termios devices, for the builds that run the
// serial logic outside Windows (the command-line tool, the tests over
// pseudo-terminals). What a caller sees follows the kernel32 calls of the same
// names; the header says where it stops short of them.
#if !defined(_WIN32)

#include "serial/platform/PosixPlatform.h"

#include "serial/ComPortName.h"
#include "serial/platform/PosixDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/serial.h>
#include <sys/sysmacros.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// The longest stretch a waiting thread spends in one poll before it looks at
// the event again (a SetEvent from another thread).
constexpr int64_t kSliceMs = 10;

// A write that has no write time-outs may take this long plus the time its
// bytes need on the line.
constexpr int64_t kWriteGraceMs = 2000;

thread_local DWORD lastErrorValue = 0;

// The open of a serial device node without its hardware (a /dev/ttyS<n> with
// no UART behind it) fails with EIO: the port does not exist.
DWORD MapOpenErrno(int error) {
    return error == EIO ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : MapErrno(error);
}

struct RateCode {
    DWORD rate;
    speed_t code;
};

const RateCode kRates[] = {
    {50, B50},           {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},         {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},       {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool StandardRateCode(DWORD rate, speed_t &code) {
    for (const RateCode &entry : kRates) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

DWORD RateOfCode(speed_t code) {
    for (const RateCode &entry : kRates) {
        if (entry.code == code) {
            return entry.rate;
        }
    }
    return 0;
}

// Rates without a termios constant (14400, 56000, 128000, 256000 among them)
// are set through the kernel's termios2 record on Linux. The record is declared
// here because the kernel's header for it cannot be included next to
// <termios.h>; its layout is the generic one of these architectures.
#if defined(__linux__) &&                                                                                              \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv))
#define VELTRAMOR_HAVE_TERMIOS2 1
struct KernelTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
static_assert(sizeof(KernelTermios2) == 44, "termios2 layout");
const unsigned long kTcGets2 = _IOR('T', 0x2A, KernelTermios2);
const unsigned long kTcSets2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kCbaud = 0010017;
constexpr tcflag_t kCibaud = 002003600000;
constexpr tcflag_t kBother = 0010000;
constexpr DWORD kLowestCustomRate = 50;
constexpr DWORD kHighestCustomRate = 4000000;
#endif

bool RateUsable(DWORD rate) {
    speed_t code;
    if (StandardRateCode(rate, code)) {
        return true;
    }
#ifdef VELTRAMOR_HAVE_TERMIOS2
    return rate >= kLowestCustomRate && rate <= kHighestCustomRate;
#else
    return false;
#endif
}

// The rate the line runs at; 0 when it cannot be told.
DWORD CurrentRate(int fd, const termios &settings) {
#ifdef VELTRAMOR_HAVE_TERMIOS2
    KernelTermios2 kernel{};
    if (::ioctl(fd, kTcGets2, &kernel) == 0 && kernel.c_ospeed != 0) {
        return kernel.c_ospeed;
    }
#else
    (void)fd;
#endif
    return RateOfCode(cfgetospeed(&settings));
}

bool RateMatches(DWORD wanted, DWORD actual) {
    // A UART's divisor gives a rate near the one asked for; more than 3% off
    // garbles the characters.
    const uint64_t difference = wanted > actual ? wanted - actual : actual - wanted;
    return difference * 100 <= static_cast<uint64_t>(wanted) * 3;
}

// A pseudo-terminal carries bytes, not characters on a wire: its driver keeps
// 8 data bits without parity whatever it is told, and no format is wrong for it.
bool IsPseudoTerminal(int fd) {
#if defined(__linux__)
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const unsigned kind = major(info.st_rdev);
    return kind >= 136 && kind <= 143; // the Unix98 pseudo-terminal slaves
#else
    (void)fd;
    return false;
#endif
}

int IoctlRetry(int fd, unsigned long request, void *argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

int SetAttributes(int fd, const termios &settings) {
    int result;
    do {
        result = ::tcsetattr(fd, TCSANOW, &settings);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Modem-control lines of a pseudo-terminal do not exist; its refusal is not a
// failure of the caller's request.
bool ModemLineRefused(int error) {
    return error == ENOTTY || error == EINVAL;
}

int SetModemLine(int fd, int line, bool raise) {
    int bits = line;
    if (IoctlRetry(fd, raise ? TIOCMBIS : TIOCMBIC, &bits) < 0 && !ModemLineRefused(errno)) {
        return errno;
    }
    return 0;
}

// Bytes waiting in the input queue; -1 (errno set) when the driver cannot say.
int InputQueue(int fd) {
    int waiting = 0;
    if (IoctlRetry(fd, FIONREAD, &waiting) < 0) {
        return -1;
    }
    return waiting;
}

// The poll results of a line that hung up or failed.

// How long a write of `length` bytes may take: its write time-outs, or without
// them the grace time plus the time its bytes need on the line.
int64_t WriteBoundMs(const COMMTIMEOUTS &timeouts, const DCB &dcb, DWORD length) {
    if (timeouts.WriteTotalTimeoutMultiplier != 0 || timeouts.WriteTotalTimeoutConstant != 0) {
        return static_cast<int64_t>(static_cast<uint64_t>(timeouts.WriteTotalTimeoutMultiplier) * length +
                                    timeouts.WriteTotalTimeoutConstant);
    }
    const uint64_t rate = dcb.BaudRate != 0 ? dcb.BaudRate : 9600;
    return kWriteGraceMs + static_cast<int64_t>((BitsPerCharacter(dcb) * length * 1000 + rate - 1) / rate);
}

} // namespace

namespace {

// The most input a line holds for its reads; beyond it the terminal's own
// queue holds the device back.
constexpr size_t kInputLimit = 1u << 16;
// The longest arriving bytes are let gather before a waiting read looks again.
constexpr uint64_t kMostGatherUs = 2000;

// A termios device as a line: the input moves from the terminal into the
// line's queue as it is looked at, so that a read takes it when its time-outs
// end it, and what a cancelled read did not take stays for the next one.
struct TerminalLine final : LineDevice {
    TerminalLine() = default;
    TerminalLine(const TerminalLine &) = delete;
    TerminalLine &operator=(const TerminalLine &) = delete;
    ~TerminalLine() override {
        if (fd >= 0) {
            if (exclusive) {
                // A pseudo-terminal outlives this open; leave it openable.
                ::ioctl(fd, TIOCNXCL);
            }
            ::close(fd);
        }
    }

    size_t BytesWaiting(int64_t &lastArrivalMs) override {
        Drain();
        lastArrivalMs = lastArrival;
        return input.size();
    }
    void Take(uint8_t *buffer, size_t count) override {
        std::copy_n(input.begin(), count, buffer);
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(count));
    }
    DWORD Failure() override { return failure; }
    DWORD Send(const uint8_t *bytes, DWORD length, DWORD &sent) override {
        return SendWithin(fd, bytes, length, MonotonicNowMs() + WriteBoundMs(timeouts, dcb, length), sent);
    }
    // WaitCommEvent reports EV_RXCHAR only: bytes waiting.
    DWORD TakeEvents(DWORD wanted) override {
        int64_t last;
        return (wanted & EV_RXCHAR) != 0 && BytesWaiting(last) > 0 ? static_cast<DWORD>(EV_RXCHAR) : 0;
    }
    DWORD SetRs485(const Rs485Mode &mode) override;
    DWORD Purge(DWORD flags) override {
        const bool dropInput = (flags & PURGE_RXCLEAR) != 0;
        const bool dropOutput = (flags & PURGE_TXCLEAR) != 0;
        if (dropInput) {
            input.clear();
        }
        if (!dropInput && !dropOutput) {
            return 0;
        }
        const int queue = dropInput && dropOutput ? TCIOFLUSH : (dropInput ? TCIFLUSH : TCOFLUSH);
        return ::tcflush(fd, queue) < 0 ? MapErrno(errno) : 0;
    }

    void Lacking(size_t bytes) override { lacking = bytes; }

    // Waits at most `ms` for input; a line that hung up fails its reads.
    // Bytes come one by one at the line's pace: once some are there and a
    // read lacks more, the wait lets them gather (for at most 2 ms, never past
    // `ms`), so that a reply costs a wake-up per piece instead of one per byte.
    void Poll(int64_t ms) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, ClampPollMs(ms));
        if (ready <= 0) {
            return;
        }
        if ((entry.revents & POLLIN) != 0) {
            // All but the last of what a read lacks cannot be there before
            // their time on the line; the last one ends the read when it comes.
            const uint64_t lineUs = lacking > 1 ? (lacking - 1) * CharacterMicros(dcb) : 0;
            const uint64_t gatherUs =
                std::min<uint64_t>({lineUs, kMostGatherUs, static_cast<uint64_t>(std::max<int64_t>(ms, 0)) * 1000u});
            SleepMonotonicMicros(gatherUs);
            return;
        }
        if ((entry.revents & kPollTrouble) != 0) {
            Drain();
            if (input.empty()) {
                failure = ERROR_GEN_FAILURE; // nothing more will come
            }
            // A hung-up line stays readable without bytes; sleeping keeps a
            // wait on it from spinning.
            ::poll(nullptr, 0, ClampPollMs(ms));
        }
    }
    // Moves what the terminal holds into the line's queue.
    void Drain() {
        uint8_t chunk[512];
        while (input.size() < kInputLimit) {
            const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, kInputLimit - input.size()));
            if (n > 0) {
                try {
                    input.insert(input.end(), chunk, chunk + n);
                } catch (const std::bad_alloc &) {
                    break; // what did not fit is lost, as on an overrun
                }
                lastArrival = MonotonicNowMs();
                failure = 0;
                if (static_cast<size_t>(n) < sizeof chunk) {
                    break; // all there was; what comes meanwhile waits for the next look
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                failure = MapErrno(errno);
            }
            break;
        }
    }

    int fd = -1;
    bool exclusive = false;
    bool rs485Enabled = false; // the serial driver's RS-485 mode was switched on
    std::deque<uint8_t> input;
    int64_t lastArrival = 0;
    size_t lacking = 0;
    DWORD failure = 0;
};

// The serial driver's RS-485 mode (a UART driver that has one; a
// pseudo-terminal or a USB adapter without it refuses with ENOTTY or EINVAL).
// RTS/CTS-free toggling of RTS by the hardware is a Windows DCB setting that
// termios does not have.
DWORD TerminalLine::SetRs485(const Rs485Mode &mode) {
    if (mode.control == Rs485Control::Toggle) {
        return ERROR_NOT_SUPPORTED;
    }
    if (mode.control == Rs485Control::Rts && !rs485Enabled) {
        return 0; // nothing to take back
    }
#if defined(__linux__) && defined(TIOCSRS485)
    serial_rs485 settings{};
    if (mode.control == Rs485Control::Kernel) {
        // RTS up while sending, down after it: the transceiver drives the
        // bus only for the request.
        settings.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        settings.delay_rts_before_send = mode.delayBeforeSendMs;
        settings.delay_rts_after_send = mode.delayAfterSendMs;
    }
    if (IoctlRetry(fd, TIOCSRS485, &settings) < 0) {
        return MapErrno(errno);
    }
    rs485Enabled = mode.control == Rs485Control::Kernel;
    return 0;
#else
    return ERROR_NOT_SUPPORTED;
#endif
}

// Every line of this platform is a terminal.
TerminalLine *Terminal(LineDevice *line) {
    return static_cast<TerminalLine *>(line);
}

} // namespace

PosixCommPlatform::PosixCommPlatform() : EmulatedPlatform(false) {}

PosixCommPlatform::~PosixCommPlatform() = default;

PosixCommPlatform &PosixCommPlatform::Process() {
    // Never destroyed: port objects and tables that static objects of the
    // program hold may still reach it while the process ends.
    static PosixCommPlatform *const instance = new PosixCommPlatform;
    return *instance;
}

CommPlatform &LocalCommPlatform() {
    return PosixCommPlatform::Process();
}

void PosixCommPlatform::MapPort(unsigned number, const std::string &devicePath) {
    std::lock_guard<std::mutex> guard(mapMutex);
    if (devicePath.empty()) {
        portMap.erase(number);
    } else if (number != 0) {
        portMap[number] = devicePath;
    }
}

std::string PosixCommPlatform::DevicePath(const char *name) const {
    if (name == nullptr) {
        return std::string();
    }
    unsigned number;
    if (!ParseComName(name, number)) {
        return name;
    }
    if (number == 0) {
        return std::string();
    }
    std::lock_guard<std::mutex> guard(mapMutex);
    const auto found = portMap.find(number);
    if (found != portMap.end()) {
        return found->second;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

bool PosixCommPlatform::PortMapped(unsigned number) const {
    std::lock_guard<std::mutex> guard(mapMutex);
    return portMap.find(number) != portMap.end();
}

namespace {

// Opens the device as a serial terminal, locked against every other open
// unless `shareMode` shares it. 0, or the error; `fd` is set as soon as the
// device is open, so that its owner closes it either way.
DWORD OpenTerminal(const std::string &path, DWORD shareMode, int &fd, bool &exclusive) {
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return MapOpenErrno(errno);
    }
    if (!::isatty(fd)) {
        return static_cast<DWORD>(ERROR_INVALID_FUNCTION);
    }
    if (shareMode == 0) {
        // The lock keeps out every other open that asks for the port
        // exclusively, in this process too; TIOCEXCL keeps out the
        // programs that open the device without asking.
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked < 0 && errno == EINTR);
        if (locked < 0) {
            return errno == EWOULDBLOCK ? static_cast<DWORD>(ERROR_ACCESS_DENIED) : MapErrno(errno);
        }
        exclusive = ::ioctl(fd, TIOCEXCL) == 0;
    }
    return 0;
}

// Puts the terminal in raw mode, reads that return at once; 0, or the error.
// `settings` is then what the terminal took.
DWORD MakeRaw(int fd, termios &settings) {
    if (::tcgetattr(fd, &settings) < 0) {
        return MapErrno(errno);
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (SetAttributes(fd, settings) < 0 || ::tcgetattr(fd, &settings) < 0) {
        return MapErrno(errno);
    }
    return 0;
}

// The record GetCommState reports until the first SetCommState: the
// terminal's settings as a DCB.
DCB DcbOf(int fd, const termios &settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CurrentRate(fd, settings);
    dcb.fBinary = 1;
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    const bool odd = (settings.c_cflag & PARODD) != 0;
    if ((settings.c_cflag & PARENB) == 0) {
        dcb.Parity = NOPARITY;
    }
#ifdef CMSPAR
    else if ((settings.c_cflag & CMSPAR) != 0) {
        dcb.Parity = odd ? MARKPARITY : SPACEPARITY;
    }
#endif
    else {
        dcb.Parity = odd ? ODDPARITY : EVENPARITY;
    }
    dcb.fParity = (settings.c_iflag & INPCK) != 0 ? 1 : 0;
    dcb.StopBits = (settings.c_cflag & CSTOPB) != 0 ? TWOSTOPBITS : ONESTOPBIT;
    const bool handshake = (settings.c_cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = handshake ? 1 : 0;
    dcb.fRtsControl = handshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE; // opening a terminal raises DTR and RTS
    dcb.fOutX = (settings.c_iflag & IXON) != 0 ? 1 : 0;
    dcb.fInX = (settings.c_iflag & IXOFF) != 0 ? 1 : 0;
    dcb.XonChar = static_cast<char>(settings.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    return dcb;
}

} // namespace

HANDLE PosixCommPlatform::CreateFileA(LPCSTR name, DWORD, DWORD shareMode, DWORD creation, DWORD) {
    if (name == nullptr || creation != OPEN_EXISTING) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = DevicePath(name);
    if (path.empty()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    try {
        auto line = std::make_shared<TerminalLine>();
        termios settings{};
        DWORD failure = OpenTerminal(path, shareMode, line->fd, line->exclusive);
        if (failure == 0) {
            failure = MakeRaw(line->fd, settings);
        }
        if (failure != 0) {
            Fail(failure);
            return INVALID_HANDLE_VALUE;
        }
        line->dcb = DcbOf(line->fd, settings);
        return AddLine(std::move(line));
    } catch (const std::bad_alloc &) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL PosixCommPlatform::SetupComm(HANDLE port, DWORD, DWORD) {
    // The terminal driver sizes its own queues.
    return EnterPortCall(Op::SetupComm, port) != nullptr ? TRUE : FALSE;
}

namespace {

// Whether the line can carry the settings at all; checked before anything changes.
bool LineCanDo(const DCB &wanted) {
    bool parityUsable = wanted.Parity <= EVENPARITY;
#ifdef CMSPAR
    parityUsable = wanted.Parity <= SPACEPARITY;
#endif
    const bool flowUsable = wanted.fRtsControl != RTS_CONTROL_TOGGLE && wanted.fDtrControl <= DTR_CONTROL_HANDSHAKE &&
                            (!(wanted.fOutX || wanted.fInX) || wanted.XonChar != wanted.XoffChar);
    return RateUsable(wanted.BaudRate) && wanted.ByteSize >= 5 && wanted.ByteSize <= 8 && parityUsable &&
           (wanted.StopBits == ONESTOPBIT || wanted.StopBits == TWOSTOPBITS) && flowUsable;
}

// The control and input flags a DCB sets; the driver must take all of them.
tcflag_t FormatFlags() {
    tcflag_t mask = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
#ifdef CMSPAR
    mask |= CMSPAR;
#endif
    return mask;
}
constexpr tcflag_t kInputFlags = IXON | IXOFF | INPCK;

// The terminal's settings with the DCB's format, flow control and, for a
// standard rate, speed.
termios WithDcb(termios settings, const DCB &wanted) {
    settings.c_cflag &= ~FormatFlags();
    settings.c_cflag |= CLOCAL | CREAD;
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag |= kSizes[wanted.ByteSize - 5];
    switch (wanted.Parity) {
    case ODDPARITY:
        settings.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        settings.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    case MARKPARITY:
        settings.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case SPACEPARITY:
        settings.c_cflag |= PARENB | CMSPAR;
        break;
#endif
    default:
        break;
    }
    if (wanted.StopBits == TWOSTOPBITS) {
        settings.c_cflag |= CSTOPB;
    }
    // The terminal driver knows only RTS/CTS handshake, in both directions at
    // once; DTR/DSR handshake keeps DTR raised and does not hold the output.
    if (wanted.fOutxCtsFlow || wanted.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        settings.c_cflag |= CRTSCTS;
    }
    settings.c_iflag &= ~(kInputFlags | IXANY | PARMRK | IGNPAR | ISTRIP);
    if (wanted.fOutX) {
        settings.c_iflag |= IXON;
    }
    if (wanted.fInX) {
        settings.c_iflag |= IXOFF;
    }
    if (wanted.fParity) {
        settings.c_iflag |= INPCK;
    }
    settings.c_cc[VSTART] = static_cast<cc_t>(wanted.XonChar);
    settings.c_cc[VSTOP] = static_cast<cc_t>(wanted.XoffChar);
    speed_t rateCode = B0;
    if (StandardRateCode(wanted.BaudRate, rateCode)) {
        cfsetospeed(&settings, rateCode);
        cfsetispeed(&settings, rateCode);
    }
    return settings;
}

// The terminal's settings as they were before a change, put back when any
// part of the change fails.
class SavedSettings {
public:
    // False (errno set) when the terminal cannot say.
    bool Save(int descriptor) {
        fd = descriptor;
        if (::tcgetattr(fd, &before) < 0) {
            return false;
        }
#ifdef VELTRAMOR_HAVE_TERMIOS2
        haveBefore2 = ::ioctl(fd, kTcGets2, &before2) == 0;
#endif
        return true;
    }
    const termios &Before() const {
        return before;
    }
    void Restore() {
#ifdef VELTRAMOR_HAVE_TERMIOS2
        if (haveBefore2) {
            IoctlRetry(fd, kTcSets2, &before2);
            return;
        }
#endif
        SetAttributes(fd, before);
    }

private:
    int fd = -1;
    termios before{};
#ifdef VELTRAMOR_HAVE_TERMIOS2
    KernelTermios2 before2{};
    bool haveBefore2 = false;
#endif
};

// Sets a rate termios has no code for; 0, or the error that refuses it.
DWORD SetCustomRate(int fd, DWORD rate) {
#ifdef VELTRAMOR_HAVE_TERMIOS2
    KernelTermios2 custom{};
    if (IoctlRetry(fd, kTcGets2, &custom) < 0) {
        return MapErrno(errno);
    }
    custom.c_cflag &= ~(kCbaud | kCibaud);
    custom.c_cflag |= kBother;
    custom.c_ispeed = rate;
    custom.c_ospeed = rate;
    if (IoctlRetry(fd, kTcSets2, &custom) < 0) {
        return ERROR_INVALID_PARAMETER;
    }
#else
    (void)fd;
    (void)rate;
#endif
    return 0;
}

// tcsetattr succeeds when any part of the change took; a driver that dropped
// a part of the format has refused it. 0, or the error of the refusal.
DWORD CheckApplied(int fd, const termios &settings, DWORD rate) {
    termios applied{};
    if (::tcgetattr(fd, &applied) < 0) {
        return MapErrno(errno);
    }
    const tcflag_t formatFlags = FormatFlags();
    const tcflag_t checkedCflag = IsPseudoTerminal(fd) ? formatFlags & ~(CSIZE | PARENB) : formatFlags;
    if ((applied.c_cflag & checkedCflag) != (settings.c_cflag & checkedCflag) ||
        (applied.c_iflag & kInputFlags) != (settings.c_iflag & kInputFlags) ||
        !RateMatches(rate, CurrentRate(fd, applied))) {
        return ERROR_INVALID_PARAMETER;
    }
    return 0;
}

} // namespace

BOOL PosixCommPlatform::SetCommState(HANDLE port, DCB *dcb) {
    LineDevice *const line = EnterRecordCall(Op::SetCommState, port, dcb);
    if (line == nullptr) {
        return FALSE;
    }
    TerminalLine *const found = Terminal(line);
    const DCB wanted = *dcb;
    const int fd = found->fd;
    if (!LineCanDo(wanted)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    SavedSettings saved;
    if (!saved.Save(fd)) {
        return Fail(MapErrno(errno));
    }

    const termios settings = WithDcb(saved.Before(), wanted);
    speed_t rateCode = B0;
    DWORD failure = 0;
    if (SetAttributes(fd, settings) < 0) {
        failure = MapErrno(errno);
    } else if (!StandardRateCode(wanted.BaudRate, rateCode)) {
        failure = SetCustomRate(fd, wanted.BaudRate);
    }
    if (failure == 0) {
        failure = CheckApplied(fd, settings, wanted.BaudRate);
    }
    if (failure == 0) {
        int lineFailure = SetModemLine(fd, TIOCM_DTR, wanted.fDtrControl != DTR_CONTROL_DISABLE);
        if (lineFailure == 0) {
            lineFailure = SetModemLine(fd, TIOCM_RTS, wanted.fRtsControl != RTS_CONTROL_DISABLE);
        }
        failure = lineFailure != 0 ? MapErrno(lineFailure) : 0;
    }
    if (failure != 0) {
        saved.Restore();
        return Fail(failure);
    }

    found->dcb = wanted;
    found->dcb.DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL PosixCommPlatform::ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) {
    LineDevice *const line = EnterPortCall(Op::ClearCommError, port);
    if (line == nullptr) {
        return FALSE;
    }
    if (errors != nullptr) {
        *errors = 0;
    }
    TerminalLine *const found = Terminal(line);
    if (status != nullptr) {
        const int waiting = InputQueue(found->fd);
        if (waiting < 0) {
            return Fail(MapErrno(errno));
        }
        int queued = 0;
        if (IoctlRetry(found->fd, TIOCOUTQ, &queued) < 0) {
            queued = 0;
        }
#ifdef TIOCSERGETLSR
        // The output queue does not hold the character in the UART's shift
        // register; a transmitter that is not empty yet still sends one.
        unsigned int lineStatus = 0;
        if (queued == 0 && IoctlRetry(found->fd, TIOCSERGETLSR, &lineStatus) == 0 && (lineStatus & TIOCSER_TEMT) == 0) {
            queued = 1;
        }
#endif
        status->flags = 0;
        status->cbInQue = static_cast<DWORD>(waiting + found->input.size());
        status->cbOutQue = static_cast<DWORD>(std::max(queued, 0));
    }
    return TRUE;
}

BOOL PosixCommPlatform::GetCommModemStatus(HANDLE port, DWORD *status) {
    LineDevice *const line = EnterRecordCall(Op::GetCommModemStatus, port, status);
    if (line == nullptr) {
        return FALSE;
    }
    TerminalLine *const found = Terminal(line);
    int lines = 0;
    if (IoctlRetry(found->fd, TIOCMGET, &lines) < 0) {
        if (!ModemLineRefused(errno)) {
            return Fail(MapErrno(errno));
        }
        lines = 0;
    }
    DWORD bits = 0;
    bits |= (lines & TIOCM_CTS) != 0 ? MS_CTS_ON : 0;
    bits |= (lines & TIOCM_DSR) != 0 ? MS_DSR_ON : 0;
    bits |= (lines & TIOCM_RI) != 0 ? MS_RING_ON : 0;
    bits |= (lines & TIOCM_CD) != 0 ? MS_RLSD_ON : 0;
    *status = bits;
    return TRUE;
}

BOOL PosixCommPlatform::EscapeCommFunction(HANDLE port, DWORD function) {
    LineDevice *const line = EnterPortCall(Op::EscapeCommFunction, port);
    if (line == nullptr) {
        return FALSE;
    }
    TerminalLine *const found = Terminal(line);
    int failure;
    switch (function) {
    case SETRTS:
    case CLRRTS:
        failure = SetModemLine(found->fd, TIOCM_RTS, function == SETRTS);
        break;
    case SETDTR:
    case CLRDTR:
        failure = SetModemLine(found->fd, TIOCM_DTR, function == SETDTR);
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return failure == 0 ? TRUE : Fail(MapErrno(failure));
}

int64_t PosixCommPlatform::NowMs() {
    return MonotonicNowMs();
}

bool PosixCommPlatform::WaitUntil(LineDevice *line, int64_t untilMs) {
    int64_t slice = kSliceMs;
    if (untilMs >= 0) {
        slice = std::min(slice, std::max<int64_t>(0, untilMs - NowMs()));
    }
    if (line != nullptr) {
        Terminal(line)->Poll(slice);
    } else if (slice > 0) {
        ::poll(nullptr, 0, ClampPollMs(slice));
    }
    return true;
}

DWORD &PosixCommPlatform::LastError() {
    return lastErrorValue;
}

DWORD PosixCommPlatform::GetTickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

BOOL PosixCommPlatform::QueryPerformanceCounter(int64_t *count) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    *count = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return TRUE;
}

BOOL PosixCommPlatform::QueryPerformanceFrequency(int64_t *frequency) {
    *frequency = 1000000000;
    return TRUE;
}

// An absolute sleep on the monotonic clock, never early, made precise by a
// timer slack of 1 us for its time (SleepMonotonicMicros): nothing is spun.
void PosixCommPlatform::SleepMicros(uint64_t microseconds) {
    SleepMonotonicMicros(microseconds);
}

void PosixCommPlatform::Sleep(DWORD milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

#endif
