// RS-485 direction control by the port itself (Rs485=kernel or toggle): the
// port takes RTS over at the open and gives it back at the last close, the
// exchanges then make no RTS call of their own, and a port that refuses is
// driven by the exchanges as always, told once. On the simulated platform
// through its record of calls; over a pseudo-terminal, which has no RS-485
// mode, the refusal for real.
#include "serial/Exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "serial/LineNotes.h"
#include "serial/PortSharing.h"
#include "serial/platform/PosixPlatform.h"
#include "tests/serial/PtyPair.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

using Op = SimulatedPlatform::Op;
using Bytes = std::vector<uint8_t>;

const std::string kCom1 = SimulatedPlatform::ComName(1);
const Bytes kRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};

PortOptions testOptions;
PortOptions TestOptions(int32_t) {
    return testOptions;
}

std::vector<std::string> notes;
void KeepNote(const std::string &note) {
    notes.push_back(note);
}

// The options and the note sink of one test, put back afterwards.
class OptionsAndNotes {
public:
    explicit OptionsAndNotes(Rs485Control control, uint32_t beforeMs = 0,
                             uint32_t afterMs = PortOptions{}.rtsAfterSendMs) {
        testOptions = PortOptions{};
        testOptions.rs485 = control;
        testOptions.rtsBeforeSendMs = beforeMs;
        testOptions.rtsAfterSendMs = afterMs;
        notes.clear();
        SetPortOptionsSource(&TestOptions);
        SetLineNoteSink(&KeepNote);
    }
    ~OptionsAndNotes() {
        SetPortOptionsSource(nullptr);
        SetLineNoteSink(nullptr);
    }
};

struct DirectionCase {
    const char *name;
    Rs485Control control;
    int16_t directionMode;
    bool portRefuses;
    // What follows: whether the port was asked at all, whether it drives RTS,
    // how many RTS escapes one exchange makes.
    bool portAsked;
    bool portDrives;
    size_t rtsEscapes;
};

void PrintTo(const DirectionCase &c, std::ostream *out) {
    *out << c.name;
}

const DirectionCase kDirectionCases[] = {
    {"RtsByTheDriver", Rs485Control::Rts, 1, false, false, false, 2},
    {"KernelMode", Rs485Control::Kernel, 1, false, true, true, 0},
    {"KernelModeDirectionTwo", Rs485Control::Kernel, 2, false, true, true, 0},
    {"ToggleMode", Rs485Control::Toggle, 1, false, true, true, 0},
    {"KernelRefusedFallsBack", Rs485Control::Kernel, 1, true, true, false, 2},
    {"ToggleRefusedFallsBack", Rs485Control::Toggle, 2, true, true, false, 2},
    {"NoDirectionControlNoPortMode", Rs485Control::Kernel, 0, false, false, false, 0},
};

class Rs485ControlTest : public ::testing::TestWithParam<DirectionCase> {
protected:
    Rs485ControlTest() {
        sim.AttachPort(kCom1, [this](const SimulatedPlatform::Frame &frame) {
            sim.ScheduleBytes(kCom1, frame.time + 20, {0x01, 0x03, 0x00});
        });
        settings.BaudIndex = 6;
        settings.EightDataBits = 1;
        settings.ParityIndex = 2;
        settings.DirectionMode = GetParam().directionMode;
        link.Settings = &settings;
    }

    ExchangeLine Line() {
        ExchangeLine line{port, settings.DirectionMode, 1000};
        line.state = SharedLineState(table, use);
        return line;
    }

    SimulatedPlatform sim;
    PortEventTable table;
    CSerialPort port{sim};
    PortUse use;
    CommSettings settings{};
    CommLink link{};
};

TEST_P(Rs485ControlTest, ThePortDrivesRtsOnlyWhereItTookItOver) {
    const DirectionCase &c = GetParam();
    OptionsAndNotes options(c.control, 3, 7);
    if (c.portRefuses)
        sim.InjectFault(Op::SetCommRs485, 1, ERROR_INVALID_FUNCTION, ObservedPlatform::kEveryCall);

    ASSERT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
    const auto &asked = sim.Rs485Changes(kCom1);
    EXPECT_EQ(sim.CallCount(Op::SetCommRs485), c.portAsked ? 1u : 0u);
    ASSERT_EQ(asked.size(), c.portAsked && !c.portRefuses ? 1u : 0u);
    if (!asked.empty()) {
        EXPECT_EQ(asked[0].mode.control, c.control);
        EXPECT_EQ(asked[0].mode.delayBeforeSendMs, 3u);
        EXPECT_EQ(asked[0].mode.delayAfterSendMs, 7u);
    }
    EXPECT_EQ(SharedLineState(table, use)->portDrivesRts, c.portDrives);
    EXPECT_EQ(notes.size(), c.portRefuses ? 1u : 0u);
    if (c.portRefuses) {
        EXPECT_NE(notes[0].find(std::string("Rs485=") + Rs485ControlName(c.control)), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find("COM1"), std::string::npos) << notes[0];
    }

    sim.ClearCalls();
    Bytes data = kRequest;
    EXPECT_EQ(RunPolledExchange(Line(), data), ExchangeStatus::Ok);
    EXPECT_EQ(sim.CallCount(Op::EscapeCommFunction), c.rtsEscapes);
    EXPECT_EQ(sim.RtsChanges(kCom1).size(), c.rtsEscapes);
    // The driver waits out the request's last character and its hold; it
    // waits for nothing while the port turns the line round.
    if (c.rtsEscapes > 0) {
        EXPECT_GE(sim.CallCount(Op::SleepMicros), 2u);
    } else {
        EXPECT_EQ(sim.CallCount(Op::SleepMicros), 0u);
    }

    CloseLinkPort(port, table, use);
    // The port is left a plain port: its own control taken back at the close.
    ASSERT_EQ(asked.size(), c.portDrives ? 2u : (c.portAsked && !c.portRefuses ? 1u : 0u));
    if (c.portDrives) {
        EXPECT_EQ(asked.back().mode.control, Rs485Control::Rts);
    }
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, Rs485ControlTest, ::testing::ValuesIn(kDirectionCases),
                         [](const ::testing::TestParamInfo<DirectionCase> &info) { return info.param.name; });

class Rs485KernelModeTest : public Rs485ControlTest {};

TEST_P(Rs485KernelModeTest, IsToldOncePerPortAcrossOpens) {
    OptionsAndNotes options(Rs485Control::Kernel);
    sim.InjectFault(Op::SetCommRs485, 1, ERROR_INVALID_FUNCTION, ObservedPlatform::kEveryCall);
    for (int open = 0; open < 3; ++open) {
        ASSERT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
        EXPECT_FALSE(SharedLineState(table, use)->portDrivesRts);
        CloseLinkPort(port, table, use);
    }
    EXPECT_EQ(sim.CallCount(Op::SetCommRs485), 3u);
    EXPECT_EQ(notes.size(), 1u);
}

TEST_P(Rs485KernelModeTest, TheDriversOwnHoldIsNoDelayOfThePort) {
    OptionsAndNotes options(Rs485Control::Kernel);
    ASSERT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
    ASSERT_EQ(sim.Rs485Changes(kCom1).size(), 1u);
    EXPECT_EQ(sim.Rs485Changes(kCom1)[0].mode.delayBeforeSendMs, 0u);
    EXPECT_EQ(sim.Rs485Changes(kCom1)[0].mode.delayAfterSendMs, 0u);
    CloseLinkPort(port, table, use);
}

INSTANTIATE_TEST_SUITE_P(Direction, Rs485KernelModeTest, ::testing::Values(kDirectionCases[1]),
                         [](const ::testing::TestParamInfo<DirectionCase> &) { return "KernelMode"; });

// A pseudo-terminal has no RS-485 mode: the termios platform passes on its
// refusal, and the port is driven by the exchanges, which go on working.
TEST(Rs485OverPtyTest, TheRefusalIsRealAndTheDriverDrivesRts) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    PosixCommPlatform platform;
    platform.MapPort(1, pty.path);

    const HANDLE handle = platform.CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    Rs485Mode kernel;
    kernel.control = Rs485Control::Kernel;
    EXPECT_FALSE(platform.SetCommRs485(handle, &kernel));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION)); // ENOTTY
    Rs485Mode toggle;
    toggle.control = Rs485Control::Toggle;
    EXPECT_FALSE(platform.SetCommRs485(handle, &toggle));
    EXPECT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    const Rs485Mode plain;
    EXPECT_TRUE(platform.SetCommRs485(handle, &plain)); // nothing to take back
    ASSERT_TRUE(platform.CloseHandle(handle));

    OptionsAndNotes options(Rs485Control::Kernel);
    PortEventTable table;
    CSerialPort port(platform);
    PortUse use;
    CommSettings settings{};
    settings.BaudIndex = 6;
    settings.EightDataBits = 1;
    settings.ParityIndex = 2;
    settings.DirectionMode = 1;
    CommLink link{};
    link.Settings = &settings;
    ASSERT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("Rs485=kernel refused"), std::string::npos) << notes[0];
    EXPECT_FALSE(SharedLineState(table, use)->portDrivesRts);

    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x38, 0x5B};
    // The device answers once the whole request is there.
    std::thread device([&] {
        Bytes got;
        for (int round = 0; round < 200 && got.size() < kRequest.size(); ++round) {
            pollfd wait{pty.master, POLLIN, 0};
            if (::poll(&wait, 1, 10) > 0) {
                uint8_t chunk[16];
                const ssize_t n = ::read(pty.master, chunk, sizeof chunk);
                if (n > 0)
                    got.insert(got.end(), chunk, chunk + n);
            }
        }
        if (got == kRequest)
            WriteAll(pty.master, reply.data(), reply.size());
    });
    Bytes data = kRequest;
    ExchangeLine line{port, 1, 500};
    line.state = SharedLineState(table, use);
    const ExchangeStatus status = RunPolledExchange(line, data);
    device.join();
    EXPECT_EQ(status, ExchangeStatus::Ok);
    EXPECT_EQ(data, reply);
    CloseLinkPort(port, table, use);
}

} // namespace
