// The fault campaign on the simulated platform's virtual clock: each row of
// the campaign's table, for both drivers, with the fixed and with the framed
// exchange, against the tool's simulator. Every call gets its verdict from
// CheckedCalls: a read that succeeds hands out what the simulator held when it
// answered this call's request, a write that succeeds is held by it, a failure
// is reported with its code, and every call ends within its bound. The port
// is left with no request pending and no handle open or misused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "serial/PortOptions.h"
#include "tests/module/CheckedCalls.h"
#include "tests/module/CheckedDevice.h"
#include "tests/module/FaultCampaign.h"
#include "tests/module/SimulatedLineSetup.h"
#include "tests/module/TestDrivers.h"
#include "tools/simulator/LineSimulator.h"

namespace {

using campaign::AnswerFault;
using campaign::CallCheck;
using campaign::CampaignRow;
using campaign::CheckedCalls;
using campaign::Element;
using campaign::RowKind;

// Long enough that a late answer can come after the framed exchange's wait
// for the first byte (the time-out and the longest reply's 140 ms on the
// line) and still before twice the time-out.
constexpr uint32_t kTimeoutMs = 300;
constexpr uint32_t kLateMs = kTimeoutMs + 200;
constexpr int32_t kModbusStation = 1;
constexpr int32_t kZAsciiStation = 5;

struct CampaignCase {
    const CampaignRow *row;
    bool zascii;
    bool framed;
};

std::vector<CampaignCase> Cases() {
    std::vector<CampaignCase> cases;
    for (const CampaignRow &row : campaign::CampaignRows()) {
        for (bool zascii : {false, true}) {
            if (zascii && !row.zascii)
                continue;
            for (bool framed : {false, true})
                cases.push_back(CampaignCase{&row, zascii, framed});
        }
    }
    return cases;
}

class FaultCampaign : public ::testing::TestWithParam<CampaignCase> {
protected:
    void SetUp() override {
        if (GetParam().framed)
            SetPortOptionsSource(&FramedExchangeOptions);
        devices.Modbus().AddStation(kModbusStation);
        devices.ZAscii().AddStation(kZAsciiStation);
        sim.AttachPort(com1);
        device.Attach(sim, com1);
        if (GetParam().zascii)
            driver = std::make_unique<StandaloneZAsciiDriver>();
        else
            driver = std::make_unique<StandaloneModbusDriver>();
        driver->UsePortTable(table);
        driver->SetPort(std::make_unique<CSerialPort>(sim));
        settings = LineTestSettings(kTimeoutMs);
        link.Settings = &settings;
        ASSERT_EQ(driver->OpenPort(&link), 1);
    }

    void TearDown() override {
        SetPortOptionsSource(nullptr);
        driver->ClosePort(0);
        driver.reset();
        EXPECT_EQ(PlatformLeftovers(sim), "");
    }

    const CampaignRow &Row() const { return *GetParam().row; }
    bool ZAscii() const { return GetParam().zascii; }

    // The element a call reads or writes: an exception row's refused one.
    Element Target(bool write) const {
        if (ZAscii())
            return Element{true, kZAsciiStation, write ? 7 : 12};
        if (Row().kind == RowKind::Exception)
            return Element{false, kModbusStation, Row().trigger.modbusWire};
        return Element{false, kModbusStation, write ? 1 : 0};
    }

    TagAddress TagOf(const Element &element, bool write) const {
        return element.zascii ? CheckedCalls::ParameterTag(write, element.number)
                              : CheckedCalls::HoldingRegisterTag(static_cast<uint16_t>(element.number));
    }

    void Arm() {
        switch (Row().kind) {
        case RowKind::Answer:
            device.ChooseFaults([this](uint64_t) { return Row().fault; });
            break;
        case RowKind::PortFault:
            sim.InjectFault(Row().op, 1);
            break;
        case RowKind::ReadNeverEnds:
            sim.InjectFault(SimulatedPlatform::Op::ReadFile, 1, SimulatedPlatform::kPendForever);
            break;
        case RowKind::Exception:
            break; // the element itself is refused
        }
    }

    void Disarm() {
        device.ChooseFaults(nullptr);
        sim.ClearFaults();
    }

    // One call with its verdict; `faulty` when the row's fault is armed for it.
    void Call(bool write, int index) {
        const bool faulty = Row().everyCall || index % 2 == 0;
        if (faulty)
            Arm();
        const Element element = Target(write);
        const CallCheck check =
            write ? calls.Write(*driver, sim, TagOf(element, true), element, static_cast<int16_t>(500 + index))
                  : calls.Read(*driver, sim, TagOf(element, false), element, true);
        Disarm();
        const std::string what = std::string(write ? "write " : "read ") + std::to_string(index);
        EXPECT_TRUE(check.Passed()) << what << ": " << check.detail << "\nthe last requests:\n"
                                    << device.RecentExchanges();
        if (faulty && Row().mustFail) {
            EXPECT_FALSE(check.succeeded) << what << " succeeded although every answer to it was spoiled";
        }
        const bool recovered = !faulty && Row().fault != AnswerFault::Trickle;
        if (recovered) {
            EXPECT_TRUE(check.succeeded) << what << ": the line did not recover from the fault of the call before";
        }
        (check.succeeded ? succeeded : failed) += 1;
    }

    // A port fault while the port opens: the open succeeds or fails cleanly,
    // and once the fault is gone the port opens and serves again.
    void OpenWithFault() {
        // The answer to the last call may still be on its way; a port opened
        // anew knows nothing of that call's failure (see ReopenedPort below).
        sim.Advance(2 * kLateMs);
        driver->ClosePort(0);
        sim.InjectFault(Row().op, 1);
        const int32_t opened = driver->OpenPort(&link);
        sim.ClearFaults();
        EXPECT_TRUE(opened == 0 || opened == 1);
        if (opened == 0) {
            EXPECT_NE(driver->Error().GetCode(0), 0) << "a failed open without a code";
        }
        driver->ClosePort(0);
        EXPECT_EQ(sim.OpenHandleCount(), 0u) << "a failed open left a handle open";
        ASSERT_EQ(driver->OpenPort(&link), 1);
        const Element element = Target(false);
        const CallCheck check = calls.Read(*driver, sim, TagOf(element, false), element, true);
        EXPECT_TRUE(check.Passed()) << check.detail << "\nthe last requests:\n" << device.RecentExchanges();
        EXPECT_TRUE(check.succeeded) << "no read after the port opened again";
    }

    SimulatedPlatform sim;
    const std::string com1 = SimulatedPlatform::ComName(1);
    simulator::LineSimulator devices;
    campaign::CheckedDevice device{devices, {kLateMs, kLateMs}};
    CheckedCalls calls{device, kTimeoutMs};
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    std::unique_ptr<CDeviceDriver> driver;
    int succeeded = 0;
    int failed = 0;
};

TEST_P(FaultCampaign, EveryCallRightOrFailedAndBounded) {
    if (!ZAscii()) {
        // The first pass takes the tags in, sends nothing and has no value to
        // give; the calls after it each ask the device.
        for (bool write : {false, true}) {
            if (write && Target(true).number == Target(false).number)
                break; // one element for both: taken in already
            int32_t station = kModbusStation;
            TagAddress tag = TagOf(Target(write), false);
            TagValue value{};
            const uint64_t before = device.Requests();
            EXPECT_EQ(driver->ReadTag(&station, &tag, &value), 0) << "a first read";
            EXPECT_EQ(driver->Error().GetCode(0), ERR_READ);
            EXPECT_EQ(device.Requests(), before) << "a first read sent a request";
        }
    }
    int index = 0;
    for (int round = 0; round < 3; ++round) {
        Call(false, index++);
        Call(true, index++);
        Call(false, index++);
    }
    if (Row().kind == RowKind::Answer && Row().fault == AnswerFault::None) {
        EXPECT_EQ(failed, 0);
    }
    if (Row().kind == RowKind::PortFault)
        OpenWithFault();
}

// Found by the campaign: a port closed right after a failed exchange, then
// an open that meets a failing ReadFile, then a good open. The late answer to
// the request before the close arrives in the first exchange after the open;
// the framed exchange took it for this request's answer, so the read reported
// the value of the request before as good. The line's recovery now outlives
// the port's opens.
TEST(ReopenedPort, RecoversFromTheFailureBeforeTheClose) {
    SetPortOptionsSource(&FramedExchangeOptions);
    SimulatedPlatform sim;
    const std::string com1 = SimulatedPlatform::ComName(1);
    simulator::LineSimulator devices;
    devices.Modbus().AddStation(kModbusStation);
    campaign::CheckedDevice device{devices, {kLateMs, kLateMs}};
    CheckedCalls calls{device, kTimeoutMs};
    sim.AttachPort(com1);
    device.Attach(sim, com1);
    PortEventTable table;
    StandaloneModbusDriver driver;
    driver.UsePortTable(table);
    driver.SetPort(std::make_unique<CSerialPort>(sim));
    CommSettings settings = LineTestSettings(kTimeoutMs);
    CommLink link{};
    link.Settings = &settings;
    ASSERT_EQ(driver.OpenPort(&link), 1);
    const Element element{false, kModbusStation, 0};
    const TagAddress tag = CheckedCalls::HoldingRegisterTag(0);
    calls.Read(driver, sim, tag, element); // taken in
    sim.InjectFault(SimulatedPlatform::Op::ReadFile, 1);
    EXPECT_FALSE(calls.Read(driver, sim, tag, element, true).succeeded); // its answer is still coming
    sim.ClearFaults();
    driver.ClosePort(0);
    sim.InjectFault(SimulatedPlatform::Op::ReadFile, 1);
    driver.OpenPort(&link);
    sim.ClearFaults();
    driver.ClosePort(0);
    ASSERT_EQ(driver.OpenPort(&link), 1);
    const CallCheck check = calls.Read(driver, sim, tag, element, true);
    EXPECT_TRUE(check.Passed()) << check.detail << "\n" << device.RecentExchanges();
    driver.ClosePort(0);
    SetPortOptionsSource(nullptr);
}

// Found by the soak run: noise right after a request ends its exchange early
// (the reply is the noise, rejected). The next exchange's recovery waited for
// the time-out's quiet from its own start, not from the failed request, so
// the failed request's answer, 190 ms after it at a time-out of 100 ms (before
// twice the time-out), arrived alone in the next exchange's wait and was taken
// for that request's answer, with the value of the request before. The
// recovery now also lasts until the time-out and the guard have passed since
// the failed request.
TEST(RecoveryAfterNoise, ThrowsAwayAnAnswerBeforeTwiceTheTimeout) {
    SimulatedPlatform sim;
    const std::string com1 = SimulatedPlatform::ComName(1);
    simulator::LineSimulator devices;
    devices.Modbus().AddStation(kModbusStation);
    constexpr uint32_t kShortTimeoutMs = 100;
    campaign::CheckedDevice device{devices, {kShortTimeoutMs + 20, 2 * kShortTimeoutMs - 10}};
    CheckedCalls calls{device, kShortTimeoutMs};
    sim.AttachPort(com1);
    device.Attach(sim, com1);
    PortEventTable table;
    StandaloneModbusDriver driver;
    driver.UsePortTable(table);
    driver.SetPort(std::make_unique<CSerialPort>(sim));
    CommSettings settings = LineTestSettings(kShortTimeoutMs, 0);
    CommLink link{};
    link.Settings = &settings;
    ASSERT_EQ(driver.OpenPort(&link), 1);
    const Element element{false, kModbusStation, 0};
    const TagAddress tag = CheckedCalls::HoldingRegisterTag(0);
    calls.Read(driver, sim, tag, element); // taken in
    ASSERT_TRUE(calls.Read(driver, sim, tag, element, true).succeeded);
    device.ChooseFaults([](uint64_t) { return AnswerFault::SlowerThanTimeout; });
    sim.ScheduleBytes(com1, sim.Now() + 10, std::vector<uint8_t>(4, 0x5A), 10); // noise after the request
    EXPECT_FALSE(calls.Read(driver, sim, tag, element, true).succeeded);
    const CallCheck check = calls.Read(driver, sim, tag, element, true);
    EXPECT_TRUE(check.Passed()) << check.detail << "\n" << device.RecentExchanges();
    driver.ClosePort(0);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultCampaign, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CampaignCase> &info) {
                             return info.param.row->name + (info.param.zascii ? "_ZAscii" : "_Modbus") +
                                    (info.param.framed ? "_Framed" : "");
                         });

} // namespace
