// The scenario table over a real pseudo-terminal: the driver opens "\\.\COM1"
// through the termios platform, and an instrument thread on the master side
// answers each request frame in the reply form.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "serial/platform/PosixPlatform.h"
#include "tests/module/TestDrivers.h"
#include "tests/serial/PtyPair.h"
#include "tests/zascii/ZAsciiScenarios.h"

namespace {

// An instrument on the master side of a pseudo-terminal.
class PtyInstrument {
public:
    // The thread starts in the body, when the members, including the stop flag it polls, are
    // already constructed. Without a master descriptor no thread is started, which is why the
    // destructor checks joinable().
    PtyInstrument() {
        if (pty.master >= 0)
            thread = std::thread([this] { Serve(); });
    }

    // Raising the flag ends Serve() after its current round, and the join must come before the
    // members are destroyed, because the thread still uses the descriptor and the instrument until
    // then.
    ~PtyInstrument() {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    const std::string &SlavePath() const { return pty.path; }
    ScriptedInstrument &Instrument() { return instrument; }

private:
    void Serve() {
        // Bytes are collected across reads, since a read from a terminal may end in the middle of
        // a frame or hold more than one.
        std::string pending;
        while (!stop) {
            pollfd fd{pty.master, POLLIN, 0};
            // The 10 ms limit brings the loop back to the stop flag while the line is idle, so the
            // destructor never waits long for the join.
            if (::poll(&fd, 1, 10) <= 0 || (fd.revents & POLLIN) == 0)
                continue;
            char buffer[256];
            const ssize_t got = ::read(pty.master, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            pending.append(buffer, static_cast<size_t>(got));
            const size_t used = ScanZAsciiRequests(pending.data(), pending.size(),
                                                   [this](const ZAsciiRequest &, std::string_view frame) {
                                                       const std::string answer = instrument.Answer(std::string(frame));
                                                       WriteAll(pty.master, answer.data(), answer.size());
                                                   });
            // Only the bytes the scan has dealt with are dropped; the start of an unfinished
            // request stays for the next read to complete.
            pending.erase(0, used);
        }
    }

    PtyPair pty;
    ScriptedInstrument instrument;
    std::atomic<bool> stop{false};
    std::thread thread;
};

constexpr int32_t kPtyTimeoutMs = 200;

class ZAsciiPty : public ::testing::Test {
protected:
    // The slave path is mapped to port 1 before OpenPort, because the driver asks for COM1 and the
    // platform must already know which device that is. A failed ASSERT here makes the framework
    // skip the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_FALSE(pty.SlavePath().empty());
        platform.MapPort(1, pty.SlavePath());
        driver.UsePortTable(table);
        driver.SetPort(std::make_unique<CSerialPort>(platform));
        settings.Port = 0;      // COM1
        settings.BaudIndex = 6; // 9600
        settings.EightDataBits = 1;
        settings.TwoStopBits = 0;
        settings.ParityIndex = 2; // none
        settings.DirectionMode = 0;
        settings.TimeoutMs = kPtyTimeoutMs;
        link.Settings = &settings;
        ASSERT_EQ(driver.OpenPort(&link), 1) << driver.GetLastErrorText();
    }

    void TearDown() override { driver.ClosePort(0); }

    // Members are destroyed in reverse order, so the driver goes first and the terminal with its
    // instrument thread goes last.
    PtyInstrument pty;
    PosixCommPlatform platform;
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    StandaloneZAsciiDriver driver;
};

class ZAsciiPtyScenario : public ZAsciiPty, public ::testing::WithParamInterface<ZAsciiScenario> {};

// Each row runs on a fixture of its own. Rows with frameMode 0 write no MODE and rely on the
// framing a new driver starts with.
TEST_P(ZAsciiPtyScenario, EndsAsExpected) {
    RunScenario(driver, pty.Instrument(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ZAsciiPtyScenario, ::testing::ValuesIn(ZAsciiScenarios()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZAsciiPty, ModeSwitchesTheFramingOnTheLine) {
    int32_t station = 3;
    TagAddress tag = Tag(ZASCII_AREA_WPARA, 40, DT_FLOAT);
    TagValue value = ZeroValue();
    TagAddress mode = tag;
    mode.Area = ZASCII_AREA_MODE;
    mode.DataType = DT_SHORT;
    TagValue modeValue = value;

    pty.Instrument().Script("2.25", {});
    for (int32_t framing : {1, 0}) {
        modeValue.ShortValue = framing;
        ASSERT_EQ(driver.WriteTag(&station, &mode, &modeValue), 1);
        // Reset before each read, so the second round cannot pass on the 2.25 left by the first.
        value.FloatValue = 0;
        ASSERT_EQ(driver.ReadTag(&station, &tag, &value), 1) << "framing " << framing;
        EXPECT_FLOAT_EQ(value.FloatValue, 2.25f);
    }
    const std::vector<std::string> requests = pty.Instrument().Requests();
    // Two reads and two MODE writes give two requests, since a MODE write sends nothing.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].front(), '\x02');
    EXPECT_EQ(requests[1].front(), ':');
}

} // namespace
