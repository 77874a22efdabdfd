// The scenario table on the simulated platform: the driver opens "\\.\COM1"
// and a scripted instrument answers each frame written 20 ms after it left,
// on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "tests/module/TestDrivers.h"
#include "tests/serial/support/SimulatedPlatform.h"
#include "tests/zascii/ZAsciiScenarios.h"

namespace {

// Longer than the answer delay, so an answer that is sent at once starts within the time-out. The
// expected waits below are computed from this value, so changing it moves them too.
constexpr int32_t kTimeoutMs = 100;
constexpr uint64_t kAnswerDelayMs = 20;

class ZAsciiSimulated : public ::testing::Test {
protected:
    void SetUp() override {
        com1 = SimulatedPlatform::ComName(1);
        // Runs for each frame the driver writes. An empty answer, as for the Silent fault,
        // schedules nothing, so the driver runs into its time-out on the virtual clock.
        sim.AttachPort(com1, [this](const SimulatedPlatform::Frame &frame) {
            const std::string answer = instrument.Answer(std::string(frame.bytes.begin(), frame.bytes.end()));
            if (!answer.empty())
                sim.ScheduleBytes(frame.port, frame.time + kAnswerDelayMs,
                                  std::vector<uint8_t>(answer.begin(), answer.end()), 1);
        });
        driver.UsePortTable(table);
        driver.SetPort(std::make_unique<CSerialPort>(sim));
        settings.Port = 0;      // COM1
        settings.BaudIndex = 6; // 9600
        settings.EightDataBits = 1;
        settings.ParityIndex = 2; // none
        settings.TimeoutMs = kTimeoutMs;
        link.Settings = &settings;
        ASSERT_EQ(driver.OpenPort(&link), 1);
        sim.ClearCalls();
    }

    // The port is closed by hand before the checks, because the driver member is destroyed only
    // after TearDown and its handles would otherwise still count as open. The handle and hang
    // checks thus apply to every test and every scenario row of this fixture.
    void TearDown() override {
        driver.ClosePort(0);
        EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
        EXPECT_EQ(sim.UnknownHandleUses(), 0u);
        EXPECT_FALSE(sim.HangDetected());
        EXPECT_EQ(sim.OpenHandleCount(), 0u);
    }

    // Declared first and so destroyed last: the driver owns a CSerialPort that was built on this
    // platform.
    SimulatedPlatform sim;
    std::string com1;
    ScriptedInstrument instrument;
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    StandaloneZAsciiDriver driver;
};

class ZAsciiSimulatedScenario : public ZAsciiSimulated, public ::testing::WithParamInterface<ZAsciiScenario> {};

TEST_P(ZAsciiSimulatedScenario, EndsAsExpected) {
    const ZAsciiScenario &s = GetParam();
    // A failed ASSERT inside RunScenario returns from that function only, so the frame count below
    // is still checked.
    RunScenario(driver, instrument, s);
    // What the instrument parsed is exactly what went out on the line.
    EXPECT_EQ(sim.Frames(com1).size(), s.requests);
}

INSTANTIATE_TEST_SUITE_P(Table, ZAsciiSimulatedScenario, ::testing::ValuesIn(ZAsciiScenarios()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZAsciiSimulated, AnUnacknowledgedWriteTriesThreeTimesEachAfterTheLineRecovered) {
    int32_t station = 1;
    TagAddress write = Tag(ZASCII_AREA_WPARA, 12, DT_SHORT);
    TagValue value = ZeroValue();
    instrument.Script("", {ZAsciiFault::Silent, ZAsciiFault::Silent, ZAsciiFault::Silent});
    // Times are read from the simulator's clock, so the bounds below do not depend on the speed of
    // the machine.
    const uint64_t start = sim.Now();
    EXPECT_EQ(driver.WriteTag(&station, &write, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_WRITE);
    const std::vector<SimulatedPlatform::Frame> &frames = sim.Frames(com1);
    ASSERT_EQ(frames.size(), 3u);
    // Each attempt waits kTimeoutMs / 10 + 1 polls of 10 ms for a first byte
    // that never comes; the next one follows once the line has been quiet for
    // one more time-out, so that a late acknowledgement of an earlier attempt
    // is never taken for its own.
    const uint64_t wait = (kTimeoutMs / 10 + 1) * 10;
    // With a time-out of 100 ms, wait is (100 / 10 + 1) * 10 = 110 ms, so consecutive attempts lie
    // at least 210 ms apart, and the last two less than 230 ms.
    EXPECT_GE(frames[1].time - frames[0].time, wait + kTimeoutMs);
    EXPECT_GE(frames[2].time - frames[1].time, wait + kTimeoutMs);
    EXPECT_LT(frames[2].time - frames[1].time, wait + kTimeoutMs + 20);
    // Three waits and the two quiet periods between the attempts: 3 * 110 + 2 * 100 = 530 ms at
    // least.
    EXPECT_GE(sim.Now() - start, 3 * wait + 2 * kTimeoutMs);
}

TEST_F(ZAsciiSimulated, ALateEndOfAnEarlierReplyBecomesStaleBytesOfTheNext) {
    int32_t station = 1;
    TagAddress read = Tag(ZASCII_AREA_RPARA, 12, DT_SHORT);
    TagValue value = ZeroValue();
    instrument.Script("345", {});
    // Left in the input queue from before: the cut end of an earlier answer.
    const std::string stale = "0012,99\r\n";
    // Queued before the request goes out, so these bytes stand ahead of the real answer. They
    // carry a complete CR LF terminator and a number of their own, 99, and a driver that took them
    // for the reply would not deliver 345.
    sim.QueueBytes(com1, std::vector<uint8_t>(stale.begin(), stale.end()));
    ASSERT_EQ(driver.ReadTag(&station, &read, &value), 1);
    EXPECT_EQ(value.ShortValue, 345);
}

TEST_F(ZAsciiSimulated, ModeSwitchesTheFramingOnTheLineBothWays) {
    int32_t station = 1;
    TagAddress read = Tag(ZASCII_AREA_RPARA, 12, DT_SHORT);
    TagAddress mode = Tag(ZASCII_AREA_MODE, 0, DT_SHORT);
    TagValue value = ZeroValue();
    instrument.Script("1", {});
    // The sequence enters the STX framing, leaves it and enters it again, so both directions of
    // the switch are seen on the line.
    for (int32_t framing : {1, 0, 1}) {
        // Set anew in each round, because the same record serves both calls and the read leaves
        // the instrument's value, 1, in this slot.
        value.ShortValue = framing;
        ASSERT_EQ(driver.WriteTag(&station, &mode, &value), 1);
        ASSERT_EQ(driver.ReadTag(&station, &read, &value), 1);
    }
    const std::vector<SimulatedPlatform::Frame> &frames = sim.Frames(com1);
    // Three frames for six calls: the MODE writes put nothing on the line.
    ASSERT_EQ(frames.size(), 3u);
    // The two framings differ in the checksum as well. The characters from "001RW" to the last "1"
    // sum to 0x28A; adding ETX gives 0x28D, hence 8D, while CR and LF give 0x2A1, hence A1. The
    // start character is not counted.
    const std::string stx = std::string(1, '\x02') + "001RW00012,1" + '\x03' + "8D";
    EXPECT_EQ(std::string(frames[0].bytes.begin(), frames[0].bytes.end()), stx);
    EXPECT_EQ(std::string(frames[1].bytes.begin(), frames[1].bytes.end()), ":001RW00012,1\r\nA1");
    EXPECT_EQ(std::string(frames[2].bytes.begin(), frames[2].bytes.end()), stx);
}

// The simulator knows COM1, but OpenPort is never called. Both operations must then fail with
// their own error code, without hanging and without a frame on the line.
TEST(ZAsciiSimulatedNoPort, AWriteWithoutAnOpenPortFailsAfterThreeAttempts) {
    SimulatedPlatform sim;
    sim.AttachPort(SimulatedPlatform::ComName(1));
    PortEventTable table;
    StandaloneZAsciiDriver driver;
    driver.UsePortTable(table);
    driver.SetPort(std::make_unique<CSerialPort>(sim));
    int32_t station = 1;
    TagAddress write = Tag(ZASCII_AREA_RPARA, 12, DT_WORD);
    TagValue value = ZeroValue();
    EXPECT_EQ(driver.WriteTag(&station, &write, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_WRITE);
    // The read reuses the tag of the failed write; its ERR_READ must replace the ERR_WRITE left
    // from before.
    EXPECT_EQ(driver.ReadTag(&station, &write, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_READ);
    EXPECT_TRUE(sim.Frames(SimulatedPlatform::ComName(1)).empty());
    EXPECT_FALSE(sim.HangDetected());
}

} // namespace
