// A line that echoes each request (Echo=on): the exchange reads the request
// back and compares it before it waits for the reply. An echo device on the
// simulated platform: the exact echo, a changed byte (a collision), a late
// echo, none at all; and the Modbus write to a dead device, whose own echo
// is a valid write response.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modbus/ModbusFrame.h"
#include "serial/Exchange.h"
#include "serial/PortOptions.h"
#include "serial/PortSharing.h"
#include "tests/modbus/ModbusTag.h"
#include "tests/module/SimulatedLineSetup.h"
#include "tests/module/TestDrivers.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kCom1 = SimulatedPlatform::ComName(1);
const Bytes kRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const Bytes kReply = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B};
constexpr uint32_t kTimeoutMs = 100;

PortOptions echoOptions;
PortOptions EchoOptions(int32_t) {
    return echoOptions;
}

struct EchoCase {
    const char *name;
    bool echoOption;
    // What the line sends back first: the request itself, with a byte
    // changed, later than the time-out, or nothing.
    enum { Exact, ChangedByte, Late, None } echo;
    ExchangeStatus status;
};

void PrintTo(const EchoCase &c, std::ostream *out) {
    *out << c.name;
}

class EchoExchangeTest : public ::testing::TestWithParam<std::tuple<EchoCase, ReplyEnd>> {
protected:
    void SetUp() override {
        const EchoCase &c = Case();
        echoOptions = PortOptions{};
        echoOptions.echo = c.echoOption;
        echoOptions.replyEnd = std::get<1>(GetParam());
        SetPortOptionsSource(&EchoOptions);
        sim.AttachPort(kCom1, [this, c](const SimulatedPlatform::Frame &frame) {
            Bytes echo = frame.bytes;
            uint64_t at = frame.time;
            if (c.echo == EchoCase::ChangedByte)
                echo[3] ^= 0x10;
            if (c.echo == EchoCase::Late)
                at += kTimeoutMs + 50;
            if (c.echo != EchoCase::None)
                sim.ScheduleBytes(kCom1, at, echo, 0);
            sim.ScheduleBytes(kCom1, frame.time + 20, kReply, 1);
        });
        settings = LineTestSettings(kTimeoutMs, 0);
        link.Settings = &settings;
        ASSERT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
    }
    void TearDown() override {
        CloseLinkPort(port, table, use);
        SetPortOptionsSource(nullptr);
        EXPECT_EQ(PlatformLeftovers(sim), "");
    }
    const EchoCase &Case() const { return std::get<0>(GetParam()); }

    ExchangeStatus Run(Bytes &data) {
        ExchangeLine line{port, 0, kTimeoutMs};
        line.state = SharedLineState(table, use);
        line.options = line.state->options;
        if (std::get<1>(GetParam()) == ReplyEnd::Frame)
            return RunFramedExchange(line, data, framing);
        return RunPolledExchange(line, data);
    }

    // A Modbus reply of 7 bytes is complete.
    struct SevenBytes final : ReplyFraming {
        uint32_t MoreNeeded(const uint8_t *, size_t size) const override {
            return size >= 7 ? 0 : static_cast<uint32_t>(7 - size);
        }
    } framing;

    SimulatedPlatform sim;
    PortEventTable table;
    CSerialPort port{sim};
    PortUse use;
    CommSettings settings{};
    CommLink link{};
};

TEST_P(EchoExchangeTest, TheEchoIsCheckedAndIsNoPartOfTheReply) {
    Bytes data = kRequest;
    const uint64_t start = sim.Now();
    EXPECT_EQ(Run(data), Case().status);
    if (Case().status == ExchangeStatus::Ok) {
        EXPECT_EQ(data, kReply);
    } else {
        EXPECT_TRUE(data.empty());
        // The failure is paid for like any other: the line recovers first.
        EXPECT_TRUE(SharedLineState(table, use)->pending);
        EXPECT_LE(sim.Now() - start, kTimeoutMs + 20) << "the echo is awaited within the time-out";
    }
}

const EchoCase kEchoCases[] = {
    {"ExactEcho", true, EchoCase::Exact, ExchangeStatus::Ok},
    {"ChangedByteIsACollision", true, EchoCase::ChangedByte, ExchangeStatus::EchoMismatch},
    {"LateEcho", true, EchoCase::Late, ExchangeStatus::EchoMismatch},
    {"NoEchoWhileTheOptionIsOn", true, EchoCase::None, ExchangeStatus::EchoMismatch},
    {"NoEchoNoOption", false, EchoCase::None, ExchangeStatus::Ok},
};

INSTANTIATE_TEST_SUITE_P(Lines, EchoExchangeTest,
                         ::testing::Combine(::testing::ValuesIn(kEchoCases),
                                            ::testing::Values(ReplyEnd::Quiet, ReplyEnd::Frame)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == ReplyEnd::Frame ? "_Framed" : "");
                         });

// A write of a single register to a station that is not there, on a line
// that echoes: the echo of a function 6 request is exactly the response a
// live station gives.
class DeadDeviceOnAnEchoingLine : public ::testing::TestWithParam<bool> {};

TEST_P(DeadDeviceOnAnEchoingLine, TheWriteFailsOnlyWithTheOption) {
    const bool echoOption = GetParam();
    echoOptions = PortOptions{};
    echoOptions.echo = echoOption;
    SetPortOptionsSource(&EchoOptions);
    SimulatedPlatform sim;
    sim.AttachPort(
        kCom1, [&](const SimulatedPlatform::Frame &frame) { sim.ScheduleBytes(kCom1, frame.time, frame.bytes, 0); });
    PortEventTable table;
    StandaloneModbusDriver driver;
    driver.UsePortTable(table);
    driver.SetPort(std::make_unique<CSerialPort>(sim));
    CommSettings settings = LineTestSettings(kTimeoutMs, 0);
    CommLink link{};
    link.Settings = &settings;
    ASSERT_EQ(driver.OpenPort(&link), 1);

    int32_t station = 9;
    TagAddress tag = MakeTag(3, 20, DT_SHORT);
    TagValue value{};
    value.ShortValue = 1234;
    const int32_t result = driver.WriteTag(&station, &tag, &value);
    if (echoOption) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(driver.Error().GetCode(0), ERR_WRITE);
    } else {
        // Without the option the echo passes for the dead station's answer.
        EXPECT_EQ(result, 1);
    }
    driver.ClosePort(0);
    SetPortOptionsSource(nullptr);
    EXPECT_EQ(PlatformLeftovers(sim), "");
}

INSTANTIATE_TEST_SUITE_P(EchoOption, DeadDeviceOnAnEchoingLine, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "EchoOn" : "EchoOff"; });

} // namespace
