// The termios platform against a real pseudo-terminal: the port under test is
// the slave end, opened as "\\.\COM1"; the test plays the device on the master
// end. Real time is measured here only, for the read time-outs a real line
// gives.
#include "serial/platform/PosixPlatform.h"

#include "tests/serial/PtyPair.h"
#include "tests/serial/ReadTimeoutCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;

using Bytes = std::vector<uint8_t>;

// The steady clock is immune to changes of the wall clock. The result is cut to whole
// milliseconds, so 29.9 ms counts as 29; the lower bounds in the tests leave room for that.
int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// One line with two slave descriptors: the platform's, behind the port handle, and the test's own.
// Terminal settings belong to the terminal and not to a descriptor, so what the platform sets can
// be read back through the test's.
class PtyPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        slavePath = name;
        // The master end stays raw so that what the port writes arrives unchanged.
        termios raw{};
        ASSERT_EQ(tcgetattr(master, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(master, TCSANOW, &raw), 0);
        // The mapping must come before the open, otherwise COM1 would mean the machine's first
        // real serial device.
        platform.MapPort(1, slavePath);
        port = Open("\\\\.\\COM1");
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << "error " << platform.GetLastError();
        // Manual reset and initially clear: once signalled it stays so, and a test can wait on it
        // more than once.
        event = platform.CreateEventA(TRUE, FALSE);
        ASSERT_NE(event, nullptr);
    }

    // A test that closes the port itself must set the handle to INVALID_HANDLE_VALUE or to a newly
    // opened one, or it would be closed a second time here.
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) {
            platform.CloseHandle(port);
        }
        if (event != nullptr) {
            platform.CloseHandle(event);
        }
        // The test's own slave descriptor keeps the line up while the port
        // opens and closes; it is also where the termios settings are checked.
        close(slave);
        close(master);
    }

    // Share mode 0 asks for exclusive use, which the tests of a second open depend on.
    HANDLE Open(const char *name) {
        return platform.CreateFileA(name, kAccess, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    }

    // Read time-outs only; the write ones stay 0. The tests use three modes: MAXDWORD, 0, 0
    // returns what is there at once; 0, 0, 0 waits for the whole count; MAXDWORD, 0, 30 waits up
    // to 30 ms for something to arrive.
    void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
        COMMTIMEOUTS timeouts{interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(platform.SetCommTimeouts(port, &timeouts));
    }

    void MasterWrite(const Bytes &bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the device end receives within `ms`, up to `count` bytes.
    Bytes MasterRead(size_t count, int ms = 1000) {
        Bytes got;
        const auto start = std::chrono::steady_clock::now();
        while (got.size() < count && ElapsedMs(start) < ms) {
            // A read with nothing there would block, so each one is preceded by a poll of at most
            // 20 ms; that also brings the loop back regularly to check its deadline.
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, 20) > 0) {
                uint8_t piece[256];
                // Capped at what is still missing, so that bytes beyond the requested count stay
                // in the terminal for a later read.
                const ssize_t n = read(master, piece, std::min(sizeof piece, count - got.size()));
                if (n > 0) {
                    got.insert(got.end(), piece, piece + n);
                }
            }
        }
        return got;
    }

    // Bytes the master wrote take a moment to reach the slave's input queue.
    DWORD WaitForInQueue(DWORD expected) {
        COMSTAT status{};
        const auto start = std::chrono::steady_clock::now();
        do {
            // Starts with all bits set, so the 0 checked below must have been written by the call.
            DWORD errors = 0xFFFFFFFFu;
            EXPECT_TRUE(platform.ClearCommError(port, &errors, &status));
            EXPECT_EQ(errors, 0u);
            if (status.cbInQue >= expected) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (ElapsedMs(start) < 1000);
        return status.cbInQue;
    }

    // The tests change single fields of the current state and write it back, so the fields they
    // don't name keep valid values.
    DCB State() {
        DCB dcb{};
        EXPECT_TRUE(platform.GetCommState(port, &dcb));
        return dcb;
    }

    PosixCommPlatform platform;
    int master = -1;
    int slave = -1;
    std::string slavePath;
    // The two handles have different empty values because the calls fail differently: CreateFileA
    // returns INVALID_HANDLE_VALUE, CreateEventA returns null. TearDown tests for each
    // accordingly.
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
};

// ---- device names ----------------------------------------------------------

struct NameCase {
    const char *name;
    const char *path;
};

class DevicePathTest : public ::testing::TestWithParam<NameCase> {};

// This checks the name translation alone; no device is opened, so the paths need not exist.
TEST_P(DevicePathTest, ComNamesGoThroughThePortMap) {
    PosixCommPlatform platform;
    platform.MapPort(4, "/dev/pts/77");
    EXPECT_EQ(platform.DevicePath(GetParam().name), GetParam().path);
}

// COM numbers start at 1 and ttyS numbers at 0, so an unmapped COM10 is ttyS9. Letter case and the
// device prefix don't matter. COM0 yields no path, while COM01 and COM1x are not taken for port
// names and pass through unchanged, as a real path does.
INSTANTIATE_TEST_SUITE_P(Names, DevicePathTest,
                         ::testing::Values(NameCase{"\\\\.\\COM1", "/dev/ttyS0"},
                                           NameCase{"\\\\.\\COM10", "/dev/ttyS9"},
                                           NameCase{"\\\\.\\COM4", "/dev/pts/77"},
                                           NameCase{"\\\\.\\com4", "/dev/pts/77"}, NameCase{"COM3", "/dev/ttyS2"},
                                           NameCase{"\\\\.\\COM0", ""}, NameCase{"\\\\.\\COM01", "\\\\.\\COM01"},
                                           NameCase{"\\\\.\\COM1x", "\\\\.\\COM1x"},
                                           NameCase{"/dev/ttyUSB0", "/dev/ttyUSB0"}));

// An empty path takes the mapping away; it is not stored as a device with an empty name.
TEST(PosixPlatformTest, AnEmptyPathRestoresTheDefaultDevice) {
    PosixCommPlatform platform;
    platform.MapPort(2, "/dev/pts/3");
    platform.MapPort(2, "");
    EXPECT_EQ(platform.DevicePath("\\\\.\\COM2"), "/dev/ttyS1");
}

TEST(PosixPlatformTest, TheNativePlatformIsTheProcessInstance) {
    EXPECT_EQ(&LocalCommPlatform(), static_cast<CommPlatform *>(&PosixCommPlatform::Process()));
}

// ---- opening -----------------------------------------------------------------

TEST(PosixPlatformTest, AMissingDeviceIsFileNotFound) {
    PosixCommPlatform platform;
    platform.MapPort(7, "/nonexistent/ttyVELTRAMOR");
    EXPECT_EQ(platform.CreateFileA("\\\\.\\COM7", kAccess, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // COM0 translates to an empty path, and the caller gets the same error as for an absent
    // device.
    EXPECT_EQ(platform.CreateFileA("\\\\.\\COM0", kAccess, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The refusal must differ from both "not there" and "in use", since the file exists and nobody
// holds it; which other error it is stays open.
TEST(PosixPlatformTest, AFileThatIsNoTerminalIsRefused) {
    char path[] = "/tmp/veltramor-notatty-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    PosixCommPlatform platform;
    const HANDLE handle = platform.CreateFileA(path, kAccess, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    // Result and error are saved first so that the temporary file is removed before any check is
    // made.
    const DWORD error = platform.GetLastError();
    close(fd);
    unlink(path);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_NE(error, 0u);
    EXPECT_NE(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(PtyPortTest, ASecondExclusiveOpenIsAccessDenied) {
    EXPECT_EQ(Open("\\\\.\\COM1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Another platform instance stands for another user of the device.
    PosixCommPlatform other;
    EXPECT_EQ(other.CreateFileA(slavePath.c_str(), kAccess, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(other.GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Closing the port frees it.
    ASSERT_TRUE(platform.CloseHandle(port));
    // Stored back in the fixture so that TearDown closes the new handle and not the old one.
    port = Open("\\\\.\\COM1");
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
}

// The port is closed first, so the lock is the only thing left that can stop the open. Such a lock
// is advisory: it has an effect just on programs that ask for it, so the refusal shows that the
// platform does.
TEST_F(PtyPortTest, APortAnotherProgramLockedIsAccessDenied) {
    ASSERT_TRUE(platform.CloseHandle(port));
    port = INVALID_HANDLE_VALUE;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int holder = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Open("\\\\.\\COM1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    close(holder);
}

// ---- handles -----------------------------------------------------------------

TEST_F(PtyPortTest, ClosedAndUnknownHandlesAreInvalid) {
    ASSERT_TRUE(platform.CloseHandle(port));
    const HANDLE closed = port;
    port = INVALID_HANDLE_VALUE;
    const HANDLE never = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FFF0));

    // Four kinds of wrong handle: closed, never issued, null, and a live one of another kind,
    // since the event exists but is no port.
    for (const HANDLE bad : {closed, never, static_cast<HANDLE>(nullptr), event}) {
        DCB dcb{};
        COMMTIMEOUTS timeouts{};
        COMSTAT status{};
        DWORD value = 0;
        uint8_t byte = 0;
        // A braced list is evaluated from left to right, so the error code checked after the loop
        // is the one left by CancelIo, the last entry.
        const std::vector<std::pair<const char *, BOOL>> calls = {
            {"GetCommState", platform.GetCommState(bad, &dcb)},
            {"SetCommState", platform.SetCommState(bad, &dcb)},
            {"GetCommTimeouts", platform.GetCommTimeouts(bad, &timeouts)},
            {"SetupComm", platform.SetupComm(bad, 2048, 2048)},
            {"SetCommMask", platform.SetCommMask(bad, EV_RXCHAR)},
            {"ReadFile", platform.ReadFile(bad, &byte, 1, &value, nullptr)},
            {"WriteFile", platform.WriteFile(bad, &byte, 1, &value, nullptr)},
            {"ClearCommError", platform.ClearCommError(bad, &value, &status)},
            {"PurgeComm", platform.PurgeComm(bad, PURGE_RXCLEAR)},
            {"EscapeCommFunction", platform.EscapeCommFunction(bad, SETRTS)},
            {"GetCommModemStatus", platform.GetCommModemStatus(bad, &value)},
            {"CancelIo", platform.CancelIo(bad)},
        };
        for (const auto &call : calls) {
            EXPECT_FALSE(call.second) << call.first;
        }
        EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // A second close of the same handle is refused like any other use of it.
    EXPECT_FALSE(platform.CloseHandle(closed));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A port is not an event.
    port = Open("\\\\.\\COM1");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform.SetEvent(port));
    EXPECT_EQ(platform.WaitForSingleObject(port, 0), WAIT_FAILED);
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A handle value is never handed out twice.
    EXPECT_NE(port, closed);
}

// ---- line settings -------------------------------------------------------------

struct FormatCase {
    DWORD rate;
    BYTE byteSize;
    BYTE parity;
    BYTE stopBits;
};

class LineFormatTest : public PtyPortTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LineFormatTest, SetStateReadsBackAndReachesTheTerminal) {
    const FormatCase format = GetParam();
    // Start from the state the port has and replace the format fields, so that handshake and the
    // rest stay valid.
    DCB dcb = State();
    dcb.BaudRate = format.rate;
    dcb.ByteSize = format.byteSize;
    dcb.Parity = format.parity;
    dcb.StopBits = format.stopBits;
    dcb.fParity = format.parity != NOPARITY;
    ASSERT_TRUE(platform.SetCommState(port, &dcb)) << "error " << platform.GetLastError();

    // A pseudo-terminal does not keep 7 data bits or parity, so a case such as 300 baud, 7 bits,
    // even can read back correctly only if the platform remembers what was set instead of deriving
    // it from the terminal.
    const DCB back = State();
    EXPECT_EQ(back.DCBlength, sizeof(DCB));
    EXPECT_EQ(back.BaudRate, format.rate);
    EXPECT_EQ(back.ByteSize, format.byteSize);
    EXPECT_EQ(back.Parity, format.parity);
    EXPECT_EQ(back.StopBits, format.stopBits);
    EXPECT_EQ(back.fParity, format.parity != NOPARITY ? 1u : 0u);

    // A pseudo-terminal's driver keeps 8 bits without parity whatever it is
    // told; the rest of the format reaches it.
    termios line{};
    ASSERT_EQ(tcgetattr(slave, &line), 0);
    // Two flags encode four parities: odd is PARODD alone, mark is PARODD with CMSPAR, space is
    // CMSPAR alone, and even is neither.
    EXPECT_EQ((line.c_cflag & PARODD) != 0, format.parity == ODDPARITY || format.parity == MARKPARITY);
    EXPECT_EQ((line.c_cflag & CMSPAR) != 0, format.parity == MARKPARITY || format.parity == SPACEPARITY);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, format.stopBits == TWOSTOPBITS);
    EXPECT_EQ((line.c_iflag & INPCK) != 0, format.parity != NOPARITY);
}

// The line rates of the host's link table, with one rate beyond it and the
// frame formats the host can select.
INSTANTIATE_TEST_SUITE_P(
    Formats, LineFormatTest,
    ::testing::Values(FormatCase{110, 8, NOPARITY, ONESTOPBIT}, FormatCase{300, 7, EVENPARITY, ONESTOPBIT},
                      FormatCase{9600, 8, NOPARITY, ONESTOPBIT}, FormatCase{14400, 8, ODDPARITY, ONESTOPBIT},
                      FormatCase{19200, 7, ODDPARITY, TWOSTOPBITS}, FormatCase{56000, 8, MARKPARITY, ONESTOPBIT},
                      FormatCase{57600, 8, SPACEPARITY, ONESTOPBIT}, FormatCase{115200, 8, EVENPARITY, TWOSTOPBITS},
                      FormatCase{128000, 8, NOPARITY, ONESTOPBIT}, FormatCase{230400, 5, NOPARITY, ONESTOPBIT},
                      FormatCase{256000, 6, EVENPARITY, ONESTOPBIT}));

// cfgetospeed returns a code and not a number of baud. Rates such as 14400 have no code among the
// standard constants, so just two that have one are compared.
TEST_F(PtyPortTest, StandardRatesUseTheirTermiosCodes) {
    for (const auto &rate : {std::make_pair(9600u, B9600), std::make_pair(115200u, B115200)}) {
        DCB dcb = State();
        dcb.BaudRate = rate.first;
        ASSERT_TRUE(platform.SetCommState(port, &dcb));
        termios line{};
        ASSERT_EQ(tcgetattr(slave, &line), 0);
        EXPECT_EQ(cfgetospeed(&line), rate.second);
    }
}

// Each case spoils one field of an otherwise valid state, so the refusal can have no other cause.
// A plain function pointer is enough because the lambdas capture nothing.
struct RefusedCase {
    const char *what;
    void (*spoil)(DCB &);
};

class RefusedFormatTest : public PtyPortTest, public ::testing::WithParamInterface<RefusedCase> {};

// Two of the cases use the rate 0xFFFFFFFF and the parity 0xFF, the values that the index tables
// of the sharing code return for an unknown index: this refusal is how a bad index gets noticed.
TEST_P(RefusedFormatTest, IsRefusedAndLeavesThePortAsItWas) {
    DCB dcb = State();
    // Move away from the state the port opened with first; otherwise a refusal that reset the port
    // to its defaults could pass for one that left it alone.
    dcb.BaudRate = 19200;
    dcb.Parity = EVENPARITY;
    dcb.fParity = 1;
    ASSERT_TRUE(platform.SetCommState(port, &dcb));
    termios lineBefore{};
    ASSERT_EQ(tcgetattr(slave, &lineBefore), 0);

    DCB spoiled = dcb;
    GetParam().spoil(spoiled);
    EXPECT_FALSE(platform.SetCommState(port, &spoiled));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Both the platform's own record and the terminal are compared, since a refusal halfway
    // through could have changed one and not the other.
    const DCB back = State();
    EXPECT_EQ(back.BaudRate, 19200u);
    EXPECT_EQ(back.Parity, EVENPARITY);
    EXPECT_EQ(back.ByteSize, dcb.ByteSize);
    EXPECT_EQ(back.StopBits, dcb.StopBits);
    termios lineAfter{};
    ASSERT_EQ(tcgetattr(slave, &lineAfter), 0);
    EXPECT_EQ(lineAfter.c_cflag, lineBefore.c_cflag);
    EXPECT_EQ(lineAfter.c_iflag, lineBefore.c_iflag);
    EXPECT_EQ(cfgetospeed(&lineAfter), cfgetospeed(&lineBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RefusedFormatTest,
    ::testing::Values(RefusedCase{"rate of an unknown baud index", [](DCB &d) { d.BaudRate = 0xFFFFFFFFu; }},
                      RefusedCase{"rate 0", [](DCB &d) { d.BaudRate = 0; }},
                      RefusedCase{"parity of an unknown parity index", [](DCB &d) { d.Parity = 0xFF; }},
                      RefusedCase{"parity 5", [](DCB &d) { d.Parity = 5; }},
                      RefusedCase{"4 data bits", [](DCB &d) { d.ByteSize = 4; }},
                      RefusedCase{"9 data bits", [](DCB &d) { d.ByteSize = 9; }},
                      RefusedCase{"1.5 stop bits", [](DCB &d) { d.StopBits = ONE5STOPBITS; }},
                      RefusedCase{"RTS toggle", [](DCB &d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) {
        // Test names may hold only letters, digits and underscores, so "1.5 stop bits" becomes
        // "1_5_stop_bits".
        std::string name;
        for (const char *p = info.param.what; *p != '\0'; ++p) {
            // The cast is needed because isalnum is undefined for a negative char.
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

// Two opposite settings in a row: the second round shows that flags are cleared again and not just
// added to those already set.
TEST_F(PtyPortTest, HandshakeFieldsReachTheTerminal) {
    DCB dcb = State();
    dcb.fOutxCtsFlow = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    ASSERT_TRUE(platform.SetCommState(port, &dcb));
    termios line{};
    ASSERT_EQ(tcgetattr(slave, &line), 0);
    EXPECT_NE(line.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);

    dcb.fOutxCtsFlow = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    // The event character has no place in the terminal settings, so reading it back shows that the
    // platform keeps it itself.
    dcb.EvtChar = '\r';
    ASSERT_TRUE(platform.SetCommState(port, &dcb));
    ASSERT_EQ(tcgetattr(slave, &line), 0);
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    // fOutX governs IXON, the pausing of our output, and fInX governs IXOFF, the pausing of the
    // device's.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    const DCB back = State();
    EXPECT_EQ(back.EvtChar, '\r');
    EXPECT_EQ(back.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(back.fOutX, 1u);
}

TEST_F(PtyPortTest, OpenGivesARawLineAndAStateSeededFromIt) {
    termios line{};
    ASSERT_EQ(tcgetattr(slave, &line), 0);
    // Binary traffic needs all of these off: line mode would hold bytes back until a newline, echo
    // would send received bytes back to the device, and signals would swallow bytes such as 0x03.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    // CLOCAL makes the line usable without a carrier signal, and CREAD switches the receiver on.
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);
    EXPECT_NE(line.c_cflag & CREAD, 0u);
    const DCB dcb = State();
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_NE(dcb.BaudRate, 0u);
}

TEST_F(PtyPortTest, TimeoutsAndMaskAreKeptPerPort) {
    COMMTIMEOUTS set{MAXDWORD, 0, 30, 5, 2000};
    ASSERT_TRUE(platform.SetCommTimeouts(port, &set));
    COMMTIMEOUTS back{};
    ASSERT_TRUE(platform.GetCommTimeouts(port, &back));
    EXPECT_EQ(back.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(back.ReadTotalTimeoutConstant, 30u);
    EXPECT_EQ(back.WriteTotalTimeoutMultiplier, 5u);
    EXPECT_EQ(back.WriteTotalTimeoutConstant, 2000u);
    // A mask wider than the receive event must be stored and returned whole, even though the waits
    // below report nothing but received bytes.
    ASSERT_TRUE(platform.SetCommMask(port, 0x01FF));
    DWORD mask = 0;
    ASSERT_TRUE(platform.GetCommMask(port, &mask));
    EXPECT_EQ(mask, 0x01FFu);
}

// ---- data ------------------------------------------------------------------------

TEST_F(PtyPortTest, AWriteArrivesAtTheDeviceUnchanged) {
    // Contains the bytes that a line not in raw mode would change or act on: newline, carriage
    // return, the flow control characters 0x11 and 0x13, 0x00 and 0xFF.
    const Bytes frame = {0x01, 0x03, 0x00, 0x00, 0x0A, 0x0D, 0x11, 0x13, 0xFF, 0x00, 0x0A};
    OVERLAPPED block{};
    block.hEvent = event;
    // Starts at a wrong number so that the check shows it was set.
    DWORD written = 99;
    ASSERT_TRUE(platform.WriteFile(port, frame.data(), static_cast<DWORD>(frame.size()), &written, &block));
    EXPECT_EQ(written, frame.size());
    DWORD count = 0;
    // The write has finished inside the call, yet the control block and the event must still
    // report it, so that a caller may handle immediate and pending requests alike.
    EXPECT_TRUE(platform.GetOverlappedResult(port, &block, &count, FALSE));
    EXPECT_EQ(count, frame.size());
    EXPECT_EQ(platform.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(MasterRead(frame.size()), frame);
}

// A write that times out still reports how much went through: more than nothing, less than the
// whole megabyte. The caller can't treat failure as "nothing was sent".
TEST_F(PtyPortTest, AWriteTheLineCannotTakeRunsOutAndSaysSo) {
    // Nobody reads the master end: the pseudo-terminal's buffer fills up.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 50};
    ASSERT_TRUE(platform.SetCommTimeouts(port, &timeouts));
    const Bytes lots(1 << 20, 0x55);
    DWORD written = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform.WriteFile(port, lots.data(), static_cast<DWORD>(lots.size()), &written, nullptr));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, lots.size());
}

TEST_F(PtyPortTest, BytesFromTheDeviceAreRead) {
    SetTimeouts(MAXDWORD, 0, 0);
    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x00, 0xB8, 0x44};
    MasterWrite(reply);
    // This read mode does not wait, so all 7 bytes have to be in the queue before the first read
    // or the counts below would depend on timing.
    ASSERT_EQ(WaitForInQueue(7), 7u);

    uint8_t buffer[16] = {};
    DWORD read = 0;
    OVERLAPPED block{};
    block.hEvent = event;
    // Takes 3 of the 7 bytes; the other 4 stay queued for the next read, which asks for 13 and
    // gets 4.
    ASSERT_TRUE(platform.ReadFile(port, buffer, 3, &read, &block));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(WaitForInQueue(4), 4u);
    ASSERT_TRUE(platform.ReadFile(port, buffer + 3, sizeof buffer - 3, &read, &block));
    EXPECT_EQ(read, 4u);
    DWORD count = 0;
    // The block describes the latest request, so the count is 4 and not the total of 7.
    EXPECT_TRUE(platform.GetOverlappedResult(port, &block, &count, FALSE));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(Bytes(buffer, buffer + 7), reply);
}

class PtyReadTimeoutTest : public PtyPortTest, public ::testing::WithParamInterface<ReadTimeoutCase> {};

// The cases are shared, so the real line is held to the same ends and the same bytes as the
// simulated one.
TEST_P(PtyReadTimeoutTest, EndsTheReadAsTheSimulatedPlatformDoes) {
    const ReadTimeoutCase &c = GetParam();
    COMMTIMEOUTS timeouts = c.timeouts;
    ASSERT_TRUE(platform.SetCommTimeouts(port, &timeouts));
    if (!c.waiting.empty()) {
        MasterWrite(c.waiting);
        ASSERT_EQ(WaitForInQueue(static_cast<DWORD>(c.waiting.size())), c.waiting.size());
    }
    Bytes buffer(c.length);
    DWORD count = 0;
    OVERLAPPED block{};
    block.hEvent = event;
    const auto start = std::chrono::steady_clock::now();
    std::thread device;
    if (!c.burst.empty()) {
        // The burst is timed from the same start as the measurement, so the time taken to create
        // the thread does not shift it.
        device = std::thread([this, &c, start] {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(c.burstAtMs));
            WriteAll(master, c.burst.data(), c.burst.size());
        });
    }
    // Both outcomes are allowed: a read that ends at once sets the count itself, a pending one
    // delivers it through the control block. The 5 s limit keeps a read that never ends from
    // hanging the run.
    if (!platform.ReadFile(port, buffer.data(), c.length, &count, &block)) {
        EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        EXPECT_EQ(platform.WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
        EXPECT_TRUE(platform.GetOverlappedResult(port, &block, &count, FALSE));
    }
    // Taken before the join, so waiting for the device thread does not count as read time.
    const int64_t elapsed = ElapsedMs(start);
    if (device.joinable())
        device.join();
    // The buffer was as long as the request; cut to the bytes received, it can be compared as a
    // whole, length included.
    buffer.resize(count);
    EXPECT_EQ(buffer, c.read);
    // Real time: never early, and late only by what scheduling costs.
    EXPECT_GE(elapsed, static_cast<int64_t>(c.endsAtMs) - 2);
    // A read due at 30 ms may end between 28 and 180 ms, one due at once within 25 ms. The 2 ms
    // below allow for cutting to whole milliseconds.
    EXPECT_LE(elapsed, static_cast<int64_t>(c.endsAtMs) + (c.endsAtMs == 0 ? 25 : 150));
}

INSTANTIATE_TEST_SUITE_P(Table, PtyReadTimeoutTest, ::testing::ValuesIn(ReadTimeoutCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PtyPortTest, ReadModeWhatIsThereReturnsAtOnceEvenWithNothing) {
    SetTimeouts(MAXDWORD, 0, 0);
    uint8_t buffer[10];
    DWORD read = 99;
    OVERLAPPED block{};
    block.hEvent = event;
    const auto start = std::chrono::steady_clock::now();
    // Success with a count of 0 and not a pending request: in this mode an empty queue is a normal
    // answer.
    EXPECT_TRUE(platform.ReadFile(port, buffer, sizeof buffer, &read, &block));
    EXPECT_LT(ElapsedMs(start), 25); // well short of the 30 ms wait
    EXPECT_EQ(read, 0u);
}

// With all time-outs at 0 nothing but the full count ends the read. Two of five bytes leave it
// pending for as long as the device is silent.
TEST_F(PtyPortTest, ReadModeWholeCountWaitsForEveryByte) {
    SetTimeouts(0, 0, 0);
    MasterWrite({0x10, 0x20});
    ASSERT_EQ(WaitForInQueue(2), 2u);
    uint8_t buffer[5] = {};
    DWORD read = 99;
    OVERLAPPED block{};
    block.hEvent = event;
    EXPECT_FALSE(platform.ReadFile(port, buffer, sizeof buffer, &read, &block));
    ASSERT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(platform.WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    DWORD count = 99;
    // Asking without waiting must not block or report a partial count as success; the caller is
    // told that the request is still running.
    EXPECT_FALSE(platform.GetOverlappedResult(port, &block, &count, FALSE));
    EXPECT_EQ(platform.GetLastError(), 996u); // ERROR_IO_INCOMPLETE

    // Three more bytes make up the five, in the order sent: those that were waiting come first.
    MasterWrite({0x30, 0x40, 0x50});
    EXPECT_EQ(platform.WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    ASSERT_TRUE(platform.GetOverlappedResult(port, &block, &count, FALSE));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{0x10, 0x20, 0x30, 0x40, 0x50}));
}

TEST_F(PtyPortTest, ReadModeShortWaitReturnsAfterAbout30MsOfSilence) {
    SetTimeouts(MAXDWORD, 0, 30);
    uint8_t buffer[10];
    OVERLAPPED block{};
    block.hEvent = event;
    DWORD read = 99;
    const auto start = std::chrono::steady_clock::now();
    // With an empty queue the read may either wait inside the call or go pending, and both ways
    // end in a count of 0. Running out of time is a success here, not an error.
    if (!platform.ReadFile(port, buffer, sizeof buffer, &read, &block)) {
        ASSERT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        ASSERT_EQ(platform.WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        ASSERT_TRUE(platform.GetOverlappedResult(port, &block, &read, FALSE));
    }
    const int64_t elapsed = ElapsedMs(start);
    EXPECT_EQ(read, 0u);
    EXPECT_GE(elapsed, 25);
    EXPECT_LE(elapsed, 200);

    // Without a control block the read waits the same way itself.
    const auto again = std::chrono::steady_clock::now();
    // No control block means no way to report a pending request, so the call itself has to block
    // until the 30 ms are over.
    EXPECT_TRUE(platform.ReadFile(port, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_GE(ElapsedMs(again), 25);
    EXPECT_LE(ElapsedMs(again), 200);
}

TEST_F(PtyPortTest, ReadModeShortWaitReturnsWhatIsThereAtOnce) {
    SetTimeouts(MAXDWORD, 0, 30);
    MasterWrite({0xAA, 0xBB, 0xCC});
    ASSERT_EQ(WaitForInQueue(3), 3u);
    uint8_t buffer[10];
    DWORD read = 0;
    OVERLAPPED block{};
    block.hEvent = event;
    const auto start = std::chrono::steady_clock::now();
    // The 30 ms apply to an empty queue only. With 3 bytes there the read returns them at once,
    // although 10 were asked for.
    ASSERT_TRUE(platform.ReadFile(port, buffer, sizeof buffer, &read, &block));
    EXPECT_LT(ElapsedMs(start), 25); // well short of the 30 ms wait
    EXPECT_EQ(Bytes(buffer, buffer + read), (Bytes{0xAA, 0xBB, 0xCC}));
}

TEST_F(PtyPortTest, ReadModeShortWaitTakesABurstThatArrivesDuringTheWait) {
    SetTimeouts(MAXDWORD, 0, 30);
    uint8_t buffer[10];
    DWORD read = 0;
    OVERLAPPED block{};
    block.hEvent = event;
    // Nothing has been sent yet, so the read must be pending; otherwise the byte below could not
    // arrive during the wait.
    ASSERT_FALSE(platform.ReadFile(port, buffer, sizeof buffer, &read, &block));
    ASSERT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    MasterWrite({0x42});
    // Waiting without a limit cannot hang, because the read ends by itself after 30 ms; a missed
    // byte would show as a count of 0.
    ASSERT_EQ(platform.WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(platform.GetOverlappedResult(port, &block, &read, FALSE));
    ASSERT_EQ(read, 1u);
    EXPECT_EQ(buffer[0], 0x42);
}

TEST_F(PtyPortTest, ACancelledReadEndsAbortedAndSignalsItsEvent) {
    SetTimeouts(0, 0, 0);
    uint8_t buffer[4];
    DWORD read = 0;
    OVERLAPPED block{};
    block.hEvent = event;
    ASSERT_FALSE(platform.ReadFile(port, buffer, sizeof buffer, &read, &block));
    ASSERT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // The short wait confirms that the read is still open, so that it is the cancellation which
    // ends it and not a time-out.
    EXPECT_EQ(platform.WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    ASSERT_TRUE(platform.CancelIo(port));
    // The caller waits for the cancelled request before it reuses the block.
    EXPECT_EQ(platform.WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    // Waiting for the result returns at once because the request is finished. It counts as failed,
    // with an error of its own that sets it apart from a time-out.
    EXPECT_FALSE(platform.GetOverlappedResult(port, &block, &read, TRUE));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

    // The byte that comes later stays in the queue for the next read.
    MasterWrite({0x77});
    ASSERT_EQ(WaitForInQueue(1), 1u);
    // The same block and event serve again, so the aborted state must not cling to the next
    // request.
    ASSERT_TRUE(platform.ReadFile(port, buffer, 1, &read, &block));
    EXPECT_EQ(buffer[0], 0x77);
}

TEST_F(PtyPortTest, InQueueCountsWhatWaitsAndPurgeDropsIt) {
    MasterWrite({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(WaitForInQueue(7), 7u);
    COMSTAT status{};
    // The error pointer may be null for a caller that just wants the queue counts.
    ASSERT_TRUE(platform.ClearCommError(port, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 7u);
    EXPECT_EQ(status.cbOutQue, 0u);
    ASSERT_TRUE(platform.PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));
    ASSERT_TRUE(platform.ClearCommError(port, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    // 0x10 is none of the four purge flags, so the call is refused instead of quietly doing
    // nothing.
    EXPECT_FALSE(platform.PurgeComm(port, 0x10));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---- event waits -------------------------------------------------------------------

TEST_F(PtyPortTest, AnEventWaitStaysPendingUntilAByteArrives) {
    ASSERT_TRUE(platform.SetCommMask(port, EV_RXCHAR));
    // An impossible event value: as long as it is still there, the wait has not written its
    // result.
    DWORD occurred = 0xFFFFFFFFu;
    OVERLAPPED block{};
    block.hEvent = event;
    ASSERT_FALSE(platform.WaitCommEvent(port, &occurred, &block));
    ASSERT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform.WaitForSingleObject(event, 40), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 35);
    EXPECT_EQ(occurred, 0xFFFFFFFFu);

    MasterWrite({0x01});
    EXPECT_EQ(platform.WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(occurred, static_cast<DWORD>(EV_RXCHAR));
}

// A wait looks at the queue and not just at new arrivals. If bytes that came before the call did
// not count, a caller could sleep on data it already has.
TEST_F(PtyPortTest, AnEventWaitWithBytesWaitingCompletesAtOnce) {
    ASSERT_TRUE(platform.SetCommMask(port, 0x01FF));
    MasterWrite({0x01, 0x02});
    ASSERT_EQ(WaitForInQueue(2), 2u);
    DWORD occurred = 0;
    OVERLAPPED block{};
    block.hEvent = event;
    EXPECT_TRUE(platform.WaitCommEvent(port, &occurred, &block));
    // The mask asks for more events, but just the one that has happened is reported.
    EXPECT_EQ(occurred, static_cast<DWORD>(EV_RXCHAR));
}

// A wait without a byte ends in different ways: a cancellation makes it fail and leaves the out
// value alone, a new mask completes it with no event. With an empty mask it could never end, so it
// is refused from the start.
TEST_F(PtyPortTest, AnEventWaitEndsByCancelOrByANewMask) {
    ASSERT_TRUE(platform.SetCommMask(port, EV_RXCHAR));
    DWORD occurred = 0xFFFFFFFFu;
    OVERLAPPED block{};
    block.hEvent = event;
    ASSERT_FALSE(platform.WaitCommEvent(port, &occurred, &block));
    ASSERT_TRUE(platform.CancelIo(port));
    EXPECT_EQ(platform.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    DWORD count = 0;
    EXPECT_FALSE(platform.GetOverlappedResult(port, &block, &count, FALSE));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // A byte after the cancellation is not reported into the abandoned out value.
    MasterWrite({0x01});
    ASSERT_EQ(WaitForInQueue(1), 1u);
    EXPECT_EQ(occurred, 0xFFFFFFFFu);
    // The byte must go, because with a byte in the queue the next wait would complete at once
    // instead of staying pending.
    ASSERT_TRUE(platform.PurgeComm(port, PURGE_RXCLEAR));

    ASSERT_FALSE(platform.WaitCommEvent(port, &occurred, &block));
    ASSERT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // Setting the same mask again is enough; the call ends the wait, not a difference in value.
    ASSERT_TRUE(platform.SetCommMask(port, EV_RXCHAR));
    EXPECT_EQ(platform.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(occurred, 0u);

    ASSERT_TRUE(platform.SetCommMask(port, 0));
    EXPECT_FALSE(platform.WaitCommEvent(port, &occurred, &block));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A thread waiting on the event would sleep on if the close did not signal it. The out value stays
// untouched, as after a cancellation.
TEST_F(PtyPortTest, ClosingThePortEndsItsPendingWait) {
    ASSERT_TRUE(platform.SetCommMask(port, EV_RXCHAR));
    DWORD occurred = 0xFFFFFFFFu;
    OVERLAPPED block{};
    block.hEvent = event;
    ASSERT_FALSE(platform.WaitCommEvent(port, &occurred, &block));
    ASSERT_TRUE(platform.CloseHandle(port));
    // Keeps TearDown from closing the handle again.
    port = INVALID_HANDLE_VALUE;
    EXPECT_EQ(platform.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(occurred, 0xFFFFFFFFu);
}

TEST_F(PtyPortTest, EventsAreManualOrAutoResetFlags) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform.WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 25);
    ASSERT_TRUE(platform.SetEvent(event));
    // Two successful waits in a row show manual reset: a wait does not clear the event.
    EXPECT_EQ(platform.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(platform.WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    // Automatic reset and initially set: the first wait uses the signal up, the second finds it
    // gone.
    const HANDLE automatic = platform.CreateEventA(FALSE, TRUE);
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(platform.WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(platform.WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(platform.CloseHandle(automatic));

    // A request resets the event it is given.
    ASSERT_TRUE(platform.SetEvent(event));
    ASSERT_TRUE(platform.SetCommMask(port, EV_RXCHAR));
    DWORD occurred = 0;
    OVERLAPPED block{};
    block.hEvent = event;
    ASSERT_FALSE(platform.WaitCommEvent(port, &occurred, &block));
    EXPECT_EQ(platform.WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // The pending wait refers to two locals of this test, which are gone by the time TearDown
    // closes the port, so it has to end here.
    ASSERT_TRUE(platform.CancelIo(port));
}

TEST_F(PtyPortTest, ASetEventFromAnotherThreadWakesAWaiter) {
    std::thread setter([this] {
        // Gives the main thread time to be inside its wait, so that the signal has to wake it and
        // is not just found already set.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        platform.SetEvent(event);
    });
    EXPECT_EQ(platform.WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    setter.join();
}

// ---- modem lines and clock ---------------------------------------------------------

TEST_F(PtyPortTest, ModemLinesOfAPseudoTerminalAreAcceptedQuietly) {
    for (const DWORD function : {SETRTS, CLRRTS, SETDTR, CLRDTR}) {
        EXPECT_TRUE(platform.EscapeCommFunction(port, function)) << function;
    }
    EXPECT_FALSE(platform.EscapeCommFunction(port, 99));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD status = 0xFFFFFFFFu;
    EXPECT_TRUE(platform.GetCommModemStatus(port, &status));
    // Which lines are on is left open, but no bit outside the four status bits may be set. The
    // start value has them all set, so an untouched variable would fail here.
    EXPECT_EQ(status & ~static_cast<DWORD>(MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON), 0u);
}

TEST(PosixPlatformTest, TheTickCounterFollowsSleep) {
    PosixCommPlatform platform;
    const DWORD before = platform.GetTickCount();
    platform.Sleep(20);
    // Unsigned subtraction gives the right distance even if the counter, which wraps after about
    // 49.7 days, does so during the sleep.
    const DWORD passed = platform.GetTickCount() - before;
    EXPECT_GE(passed, 20u);
    EXPECT_LT(passed, 500u);
}

// The process-wide platform serves the drivers of several ports, each on its
// own host thread: the handles they open, use and close must not disturb
// each other.
TEST(PosixPlatformTest, ThreadsOnDifferentPortsShareThePlatform) {
    PosixCommPlatform platform;
    PtyPair first;
    PtyPair second;
    platform.MapPort(1, first.path);
    platform.MapPort(2, second.path);
    // One thread's work: 20 rounds of opening, exchanging a byte and closing, on its own terminal.
    // The platform object is all that the two threads share, so trouble in one must come from the
    // handles of the other.
    const auto exchanges = [&platform](const char *name, int master, bool &ok) {
        ok = true;
        for (int round = 0; round < 20 && ok; ++round) {
            const HANDLE port = platform.CreateFileA(name, kAccess, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
            const HANDLE event = platform.CreateEventA(TRUE, FALSE);
            // Waits up to one second for a byte, which covers the time it takes to cross the
            // terminal.
            COMMTIMEOUTS firstByte{MAXDWORD, 0, 1000, 0, 0};
            ok = port != INVALID_HANDLE_VALUE && event != nullptr && platform.SetCommTimeouts(port, &firstByte);
            // Runs from 1 to 20, so it differs from the initial 0 of the receiving variable and
            // from the byte of the round before.
            const uint8_t sent = static_cast<uint8_t>(round + 1);
            WriteAll(master, &sent, 1);
            uint8_t got = 0;
            DWORD count = 0;
            OVERLAPPED block{};
            block.hEvent = event;
            if (ok && !platform.ReadFile(port, &got, 1, &count, &block)) {
                ok = platform.GetLastError() == static_cast<DWORD>(ERROR_IO_PENDING) &&
                     platform.WaitForSingleObject(event, 2000) == WAIT_OBJECT_0 &&
                     platform.GetOverlappedResult(port, &block, &count, FALSE);
            }
            ok = ok && count == 1 && got == sent;
            // The close stands first because && skips its right side when the left is false; the
            // other way round, a failed round would leave its handles open.
            ok = platform.CloseHandle(port) && ok;
            ok = platform.CloseHandle(event) && ok;
        }
    };
    bool firstOk = false;
    bool secondOk = false;
    // A thread copies its arguments, so the result flag needs std::ref to reach the caller's
    // variable.
    std::thread other(exchanges, "\\\\.\\COM2", second.master, std::ref(secondOk));
    exchanges("\\\\.\\COM1", first.master, firstOk);
    // Must come before the check, because the other thread writes its flag until it ends.
    other.join();
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
}

// The precise wait on the real monotonic clock: never early (POSIX promises
// it of an absolute sleep). How late it ends and what processor time it
// takes are printed, not asserted: they depend on the machine's load.
TEST(PosixPlatformTest, APreciseWaitIsNeverEarly) {
    PosixCommPlatform platform;
    for (const uint64_t micros : {50u, 300u, 1750u, 3647u, 5000u}) {
        constexpr int kRounds = 40;
        int64_t worst = 0;
        int64_t total = 0;
        // Counts processor time and not elapsed time, so a wait that sleeps adds little and one
        // that spins adds its full length.
        const std::clock_t cpuBefore = std::clock();
        for (int round = 0; round < kRounds; ++round) {
            const int64_t start = MonotonicMicros(platform);
            platform.SleepMicros(micros);
            // Measured end minus start minus the request, so 0 is exactly on time and a negative
            // value means the wait was cut short.
            const int64_t late = MonotonicMicros(platform) - start - static_cast<int64_t>(micros);
            EXPECT_GE(late, 0) << micros << " us";
            worst = std::max(worst, late);
            total += late;
        }
        // Processor time for one wait in microseconds: 4000 ticks at a million per second over 40
        // rounds make 100.
        const double cpuUs = 1e6 * static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC / kRounds;
        std::printf("SleepMicros(%llu): late by %lld us on average, %lld us at worst; %.0f us of processor time\n",
                    static_cast<unsigned long long>(micros), static_cast<long long>(total / kRounds),
                    static_cast<long long>(worst), cpuUs);
    }
}

TEST(PosixPlatformTest, LastErrorIsPerThread) {
    PosixCommPlatform platform;
    // Leaves an error on this thread, which must neither show on the other thread nor be cleared
    // by it.
    EXPECT_FALSE(platform.CloseHandle(nullptr));
    // Any value but 0 serves, so that the 0 found afterwards is known to come from the new thread,
    // where no call has failed yet.
    DWORD other = 12345;
    std::thread([&] { other = platform.GetLastError(); }).join();
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(other, 0u);
}

} // namespace
