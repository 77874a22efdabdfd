// The port object, the link set-up and the polled exchange on the termios
// platform over a real pseudo-terminal: the test plays the device on the master
// end and answers requests the way an instrument would.
#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/Exchange.h"
#include "serial/PortEventTable.h"
#include "serial/PortSharing.h"
#include "serial/platform/PosixPlatform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Station 1 asks for two holding registers; the answer has the length of a
// reply (an exchange never looks inside frames).
const Bytes kRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
// Nine bytes. The exchange tests split them 4 and 5 to send the answer in two bursts.
const Bytes kReply = {0x01, 0x03, 0x04, 0x00, 0x2A, 0x01, 0x00, 0xFA, 0x0B};

// What another process gets when it asks for the device as the drivers do:
// the open (which TIOCEXCL refuses, except to root), then the lock.
enum class OtherOpen { Locked, Refused, OpenFailed, NoProcess };

// Asks from a forked child and gets the verdict back as its exit status: 0 locked, 1 held by
// someone else, 2 any other failure. The child opens the path itself because flock belongs to the
// open file description: a descriptor inherited from the parent would share the parent's lock
// instead of competing with it. The inherited copies closing when the child exits does not release
// a lock the parent still holds.
OtherOpen AnotherProcessOpens(const std::string &path) {
    const pid_t child = fork();
    if (child < 0)
        return OtherOpen::NoProcess;
    if (child == 0) {
        // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal
        // from becoming the controlling one.
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            _exit(errno == EBUSY ? 1 : 2);
        // Both refusals end as 1: EBUSY from the open above, or EWOULDBLOCK here when the open got
        // through but the lock is taken. A lock the child does get goes away with it, so asking
        // leaves the port free. _exit skips the exit handlers and the stdio buffers copied from
        // the test process.
        _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno == EWOULDBLOCK ? 1 : 2);
    }
    int status = 0;
    // A child killed by a signal has no exit status to decode, so it counts as no answer at all.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return OtherOpen::NoProcess;
    switch (WEXITSTATUS(status)) {
    case 0:
        return OtherOpen::Locked;
    case 1:
        return OtherOpen::Refused;
    default:
        return OtherOpen::OpenFailed;
    }
}

// Each test gets a fresh pseudo-terminal. The test plays the device on master, while the code
// under test opens the other end by its path, as COM1. The test's own slave descriptor stays open
// throughout, so the terminal outlives each close of the port and its line settings can be read
// back.
class PtySerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(master, &raw), 0);
        // Raw mode matters because the frames are binary. In the usual cooked mode the 0x03 in
        // kRequest and kReply would be taken as the interrupt character, input would be held until
        // a newline, and the device's bytes would be echoed back to it as if the port had sent
        // them.
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(master, TCSANOW, &raw), 0);
        slavePath = name;
        platform.MapPort(1, slavePath);
    }

    void TearDown() override {
        close(slave);
        close(master);
    }

    void DeviceWrite(const Bytes &bytes) {
        // A failed ASSERT here returns from this helper only; the calling test carries on and
        // fails at its own later checks.
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Collects up to count bytes and gives up after ms, returning whatever came, so a caller sees
    // a missing byte as a mismatch and not as a hang.
    Bytes DeviceRead(size_t count, int ms = 1000) {
        Bytes got;
        const auto start = std::chrono::steady_clock::now();
        while (got.size() < count && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
            // Waiting in slices of 20 ms lets the loop look at the deadline even when nothing
            // arrives.
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, 20) > 0) {
                uint8_t piece[64];
                // The read is capped at what is still wanted, so bytes beyond count stay queued.
                // With 8 wanted and 5 in hand it asks for 3.
                const ssize_t n = read(master, piece, std::min(sizeof piece, count - got.size()));
                if (n > 0) {
                    got.insert(got.end(), piece, piece + n);
                }
            }
        }
        return got;
    }

    // The instrument: takes one request and answers it in the given bursts,
    // `gapMs` apart.
    std::thread Device(std::vector<Bytes> bursts, int gapMs, Bytes *seen) {
        // The bursts are copied into the thread, but seen is the caller's own object: it has to
        // outlive the thread and may be looked at only after join.
        return std::thread([this, bursts, gapMs, seen] {
            *seen = DeviceRead(kRequest.size());
            for (size_t i = 0; i < bursts.size(); ++i) {
                // The gap lies between bursts only; the first one follows the request at once.
                if (i > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                }
                if (write(master, bursts[i].data(), bursts[i].size()) != static_cast<ssize_t>(bursts[i].size())) {
                    return;
                }
            }
        });
    }

    PosixCommPlatform platform;
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

TEST_F(PtySerialPortTest, OpenAppliesTheDefaultsAndConfiguresTheLine) {
    CSerialPort port(platform);
    ASSERT_EQ(port.Open("\\\\.\\COM1", 2048, 2048), 0);
    EXPECT_EQ(port.GetBaudRate(), 9600);
    EXPECT_EQ(port.GetDataBits(), 8);
    EXPECT_EQ(port.GetParity(), NOPARITY);
    EXPECT_EQ(port.GetStopBits(), ONESTOPBIT);
    EXPECT_EQ(port.GetFlowControl(), 0);
    EXPECT_EQ(port.GetEventMask(), 0x01FFu);

    EXPECT_EQ(port.SetLineFormat(19200, 8, EVENPARITY, TWOSTOPBITS), 0);
    EXPECT_EQ(port.SetFlowControl(1), 0);
    EXPECT_EQ(port.GetFlowControl(), 1);
    termios line{};
    // Line settings belong to the terminal and not to a descriptor, so the test's slave shows what
    // the port set through its own.
    ASSERT_EQ(tcgetattr(slave, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), B19200);
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);
    EXPECT_NE(line.c_cflag & CRTSCTS, 0u);

    // Mode 2 is accepted but reads back as 0 and drops CRTSCTS. The rate, parity and stop bits set
    // earlier have to survive the change.
    EXPECT_EQ(port.SetFlowControl(2), 0);
    EXPECT_EQ(port.GetFlowControl(), 0);
    EXPECT_EQ(port.GetBaudRate(), 19200);
    EXPECT_EQ(port.GetParity(), EVENPARITY);
    EXPECT_EQ(port.GetStopBits(), TWOSTOPBITS);
    ASSERT_EQ(tcgetattr(slave, &line), 0);
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);

    // A rate the line cannot run at leaves the format as it was.
    EXPECT_NE(port.SetLineFormat(0xFFFFFFFFu, 8, NOPARITY, ONESTOPBIT), 0);
    EXPECT_NE(port.SetLineFormat(9600, 8, 0xFF, ONESTOPBIT), 0);
    EXPECT_EQ(port.GetBaudRate(), 19200);
    EXPECT_EQ(port.GetParity(), EVENPARITY);
}

TEST_F(PtySerialPortTest, ProbeTellsAFreePortFromAHeldAndAMissingOne) {
    // The probe answers 0 for a free port, 2 for one that is held and 1 for one that does not
    // exist. It must not keep the port itself, or the Open that follows would be refused.
    EXPECT_EQ(CSerialPort::ProbePort(platform, "\\\\.\\COM1"), 0);
    CSerialPort holder(platform);
    ASSERT_EQ(holder.Open("\\\\.\\COM1", 2048, 2048), 0);
    EXPECT_EQ(CSerialPort::ProbePort(platform, "\\\\.\\COM1"), 2);
    CSerialPort second(platform);
    EXPECT_EQ(second.Open("\\\\.\\COM1", 2048, 2048), ERROR_ACCESS_DENIED);
    holder.Close();
    EXPECT_EQ(CSerialPort::ProbePort(platform, "\\\\.\\COM1"), 0);

    platform.MapPort(9, "/nonexistent/ttyVELTRAMOR");
    EXPECT_EQ(CSerialPort::ProbePort(platform, "\\\\.\\COM9"), 1);
    EXPECT_EQ(second.Open("\\\\.\\COM9", 2048, 2048), ERROR_FILE_NOT_FOUND);
}

TEST_F(PtySerialPortTest, AFrameGoesOutAndTheAnswerComesBack) {
    CSerialPort port(platform);
    ASSERT_EQ(port.Open("\\\\.\\COM1", 2048, 2048), 0);
    ASSERT_EQ(port.SetReadTimeoutMode(2), 0);

    uint32_t written = 0;
    ASSERT_EQ(port.Write(kRequest.data(), static_cast<uint32_t>(kRequest.size()), &written, nullptr, 2000), 0);
    EXPECT_EQ(written, kRequest.size());
    EXPECT_EQ(DeviceRead(kRequest.size()), kRequest);

    DeviceWrite(kReply);
    Bytes got;
    const auto start = std::chrono::steady_clock::now();
    // A read may succeed with only part of the answer, or with nothing, so the pieces are added up
    // until all nine bytes are there or a second has passed.
    while (got.size() < kReply.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        uint8_t piece[10];
        uint32_t read = 0;
        ASSERT_EQ(port.Read(piece, sizeof piece, &read, nullptr, INFINITE), 0);
        got.insert(got.end(), piece, piece + read);
    }
    EXPECT_EQ(got, kReply);
}

TEST_F(PtySerialPortTest, AReadThatOutlastsItsWaitIsCancelledAndThePortGoesOn) {
    CSerialPort port(platform);
    ASSERT_EQ(port.Open("\\\\.\\COM1", 2048, 2048), 0);
    ASSERT_EQ(port.SetReadTimeoutMode(1), 0); // the whole count, no time-out of its own
    uint8_t buffer[4];
    // Starts at a value no four-byte read could give, so the zero checked below must have been
    // stored by Read.
    uint32_t read = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &read, nullptr, 50), ERROR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(read, 0u);

    ASSERT_EQ(port.SetReadTimeoutMode(0), 0);
    // The byte is sent only after the time-out. Were the cancelled read still pending, it could
    // swallow this byte into the old buffer and the loop below would find nothing.
    DeviceWrite({0x5A});
    uint8_t byte = 0;
    // A read in this mode may return with no byte, so it is repeated with 2 ms pauses. The loop
    // relies on read being 0 from the check above.
    for (int tries = 0; tries < 100 && read == 0; ++tries) {
        ASSERT_EQ(port.Read(&byte, 1, &read, nullptr, INFINITE), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(byte, 0x5A);
}

TEST_F(PtySerialPortTest, AnEventWaitEndsWithAByteOrRunsOut) {
    CSerialPort port(platform);
    ASSERT_EQ(port.Open("\\\\.\\COM1", 2048, 2048), 0);
    ASSERT_EQ(port.SetEventMask(EV_RXCHAR), 0);
    EXPECT_EQ(port.WaitForEvent(nullptr, 30), ERROR_TIMEOUT);
    // All bits set stands for no event having been recorded.
    EXPECT_EQ(port.TakeLastEvent(), 0xFFFFFFFFu);

    std::thread device([this] {
        // The delay gives the wait below time to begin, so that the byte ends a wait in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        DeviceWrite({0x01});
    });
    EXPECT_EQ(port.WaitForEvent(nullptr, 2000), 0);
    device.join();
    EXPECT_EQ(port.TakeLastEvent(), static_cast<uint32_t>(EV_RXCHAR));
}

struct ExchangeCase {
    const char *name;
    int32_t directionMode;
    std::vector<Bytes> bursts;
    int gapMs;
    Bytes reply;    // what the exchange collects
    Bytes leftOver; // what stays queued for the next exchange
};

class PtyExchangeTest : public PtySerialPortTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(PtyExchangeTest, APolledExchangeCollectsTheAnswerUntilTheLineFallsQuiet) {
    const ExchangeCase &c = GetParam();
    CSerialPort port(platform);
    PortEventTable table;
    CommSettings settings{};
    settings.Port = 0;      // COM1
    settings.BaudIndex = 8; // 19200
    settings.EightDataBits = 1;
    settings.ParityIndex = 1; // even
    CommLink link{};
    link.Settings = &settings;
    PortUse use;
    ASSERT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
    EXPECT_EQ(port.GetBaudRate(), 19200);
    EXPECT_EQ(port.GetParity(), EVENPARITY);

    Bytes seen;
    std::thread device = Device(c.bursts, c.gapMs, &seen);
    ByteString data(kRequest.begin(), kRequest.end());
    // data goes in as the request and comes out as the collected answer.
    const ExchangeStatus status = RunPolledExchange(ExchangeLine{port, c.directionMode, 1000}, data);
    device.join();
    EXPECT_EQ(seen, kRequest);
    ASSERT_EQ(status, ExchangeStatus::Ok);
    EXPECT_EQ(Bytes(data.begin(), data.end()), c.reply);

    COMSTAT queued{};
    const auto start = std::chrono::steady_clock::now();
    // The query runs at least once, so a case that expects nothing left over still gets a real
    // count: 0 < 0 is false and the loop ends after one pass. For two_distant_bursts it waits for
    // the five bytes of kTail.
    do {
        ASSERT_TRUE(platform.ClearCommError(port.Handle(), nullptr, &queued));
    } while (queued.cbInQue < c.leftOver.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(1));
    EXPECT_EQ(queued.cbInQue, c.leftOver.size());
    CloseLinkPort(port, table, use);
    EXPECT_EQ(port.Handle(), nullptr);
}

// Built from kReply, so these have to stay below it: namespace-scope objects in one source file
// are initialised in the order they are defined.
const Bytes kHead(kReply.begin(), kReply.begin() + 4);
const Bytes kTail(kReply.begin() + 4, kReply.end());

INSTANTIATE_TEST_SUITE_P(Replies, PtyExchangeTest,
                         ::testing::Values(ExchangeCase{"one_burst", 0, {kReply}, 0, kReply, {}},
                                           ExchangeCase{"rts_driven", 1, {kReply}, 0, kReply, {}},
                                           // A pause shorter than the collecting pause and read time-out.
                                           ExchangeCase{"two_close_bursts", 0, {kHead, kTail}, 5, kReply, {}},
                                           // A silence far longer: the answer is cut after the first burst.
                                           ExchangeCase{"two_distant_bursts", 0, {kHead, kTail}, 300, kHead, kTail}),
                         [](const ::testing::TestParamInfo<ExchangeCase> &info) {
                             // The case name becomes part of the test name, so it must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(PtySerialPortTest, ASilentDeviceFailsTheExchangeAfterItsPolls) {
    CSerialPort port(platform);
    ASSERT_EQ(port.Open("\\\\.\\COM1", 2048, 2048), 0);
    ASSERT_EQ(port.SetReadTimeoutMode(2), 0);
    ByteString data(kRequest.begin(), kRequest.end());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunPolledExchange(ExchangeLine{port, 0, 50}, data), ExchangeStatus::NoReply);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(data.empty());
    // The request did go out: nobody read the master during the exchange, so the terminal still
    // holds it.
    EXPECT_EQ(DeviceRead(kRequest.size()), kRequest);
}

TEST_F(PtySerialPortTest, ASecondDriverOfTheLinkTakesThePortOverAndTheLastUserReleasesIt) {
    PortEventTable table;
    CommSettings settings{};
    settings.BaudIndex = 6; // 9600
    settings.EightDataBits = 1;
    settings.ParityIndex = 2; // none
    CommLink link{};
    link.Settings = &settings;
    CSerialPort first(platform);
    CSerialPort second(platform);
    PortUse firstUse;
    PortUse secondUse;
    ASSERT_EQ(OpenLinkPort(first, table, link, firstUse), OpenOutcome::Opened);
    ASSERT_EQ(OpenLinkPort(second, table, link, secondUse), OpenOutcome::TookOver);
    // Taking over means sharing the handle that is already open; a second open of the device would
    // be refused.
    EXPECT_EQ(second.Handle(), first.Handle());

    // The first user leaves before the exchange, which shows that its close leaves the shared
    // handle working for the second.
    CloseLinkPort(first, table, firstUse);
    Bytes seen;
    std::thread device = Device({kReply}, 0, &seen);
    ByteString data(kRequest.begin(), kRequest.end());
    EXPECT_EQ(RunPolledExchange(ExchangeLine{second, 0, 1000}, data), ExchangeStatus::Ok);
    device.join();
    EXPECT_EQ(Bytes(data.begin(), data.end()), kReply);
    EXPECT_EQ(CSerialPort::ProbePort(platform, "\\\\.\\COM1"), 2);
    EXPECT_EQ(AnotherProcessOpens(slavePath), OtherOpen::Refused) << "the second user still holds the port";

    CloseLinkPort(second, table, secondUse);
    EXPECT_EQ(CSerialPort::ProbePort(platform, "\\\\.\\COM1"), 0);
    EXPECT_EQ(AnotherProcessOpens(slavePath), OtherOpen::Locked) << "the last user's close lets the port go";
}

// Another program that holds the device's lock keeps the link's open out
// (the open fails as for a port that cannot be had) until it lets go.
TEST_F(PtySerialPortTest, AnotherProcessHoldingTheDeviceKeepsTheLinkOut) {
    // Two pipes keep the processes in step: the child reports on fromChild whether it got the
    // lock, then holds it until a byte or end of file comes on toChild.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // Only the ends it uses, so that it ends when the test does, whatever
        // the test met.
        close(toChild[1]);
        close(fromChild[0]);
        const int fd = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'L' : 'F';
        (void)!write(fromChild[1], &locked, 1);
        char go;
        (void)!read(toChild[0], &go, 1);
        _exit(0);
    }
    close(toChild[0]);
    // The parent has to drop its copy of the writing end, or the read below would never see end of
    // file if the child died without reporting.
    close(fromChild[1]);
    char locked = 0;
    const ssize_t told = read(fromChild[0], &locked, 1);
    close(fromChild[0]);
    // The child is released and reaped before the assertions, since a failing ASSERT leaves the
    // test at once.
    if (told != 1 || locked != 'L') {
        close(toChild[1]);
        waitpid(holder, nullptr, 0);
    }
    ASSERT_EQ(told, 1);
    ASSERT_EQ(locked, 'L');

    PortEventTable table;
    CommSettings settings{};
    settings.BaudIndex = 6; // 9600
    settings.EightDataBits = 1;
    settings.ParityIndex = 2; // none
    CommLink link{};
    link.Settings = &settings;
    CSerialPort port(platform);
    PortUse use;
    EXPECT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Failed);
    // Copied to a local because EXPECT_EQ takes its arguments by reference, and a reference cannot
    // bind to a packed member.
    const HANDLE published = link.PortHandle; // a member of the packed host record
    EXPECT_EQ(published, nullptr) << "nothing published";
    EXPECT_EQ(CSerialPort::ProbePort(platform, "\\\\.\\COM1"), 2);

    (void)!write(toChild[1], "x", 1);
    int status = 0;
    // The lock goes only when the child's descriptors close, so the test waits for its exit;
    // opening straight after the write could still find the port held.
    waitpid(holder, &status, 0);
    close(toChild[1]);
    ASSERT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
    EXPECT_EQ(AnotherProcessOpens(slavePath), OtherOpen::Refused);
    CloseLinkPort(port, table, use);
}

} // namespace
