// The module's drivers, obtained and driven as the tool drives them, talking
// to the simulated devices through the tracing wrapper on the simulated comm
// platform's virtual clock. One scenario runs across line configurations;
// the trace shows each request and each whole reply once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "serial/CommPlatform.h"
#include "tests/serial/support/SimulatedPlatform.h"
#include "tools/HostDriver.h"
#include "tools/HostPlatform.h"
#include "tools/PassSchedule.h"
#include "tools/TagPolling.h"
#include "tools/TagValueText.h"
#include "tools/TracingPlatform.h"
#include "tools/simulator/LineSimulator.h"
#include "tools/simulator/SimulatorFaults.h"

namespace {

struct LineConfiguration {
    const char *name;
    uint32_t replyDelayMs; // before the device starts answering
    uint32_t perByteMs;    // 0: the reply arrives at once
    int16_t directionMode; // 1: RTS raised around each request
    int32_t timeoutMs;
    uint32_t baud = 9600; // the line's rate, which the replies' pace must fit
};

const LineConfiguration kConfigurations[] = {
    {"Instant", 0, 0, 0, 200},
    {"Paced9600", 2, 1, 0, 200},
    {"SlowDeviceRs485", 120, 1, 1, 300},
    // Bytes slower than the driver's pieces: its reads wait for them.
    {"Line600Baud", 0, 17, 0, 300, 600},
};

struct ScenarioTag {
    Protocol protocol;
    const char *station;
    const char *tag;
    bool ok;
    const char *value; // after the Modbus driver's first pass
};

// The devices' pattern values as a host reads them.
const ScenarioTag kScenario[] = {
    {Protocol::Modbus, "1", "4x1", true, "1000"},
    {Protocol::Modbus, "1", "4x12:word", true, "1011"},
    {Protocol::Modbus, "1", "4x101:float", true, "21.5"},
    {Protocol::Modbus, "1", "4x105:bcd", true, "1234"},
    {Protocol::Modbus, "2", "3x103:long", true, "-100000"},
    {Protocol::Modbus, "2", "0x1", true, "1"},
    {Protocol::Modbus, "2", "1x1", true, "0"},
    {Protocol::Modbus, "1", "4x9001", false, ""}, // the station's reply fails its CRC
    {Protocol::Modbus, "4", "4x1", false, ""},    // nobody at station 4
    {Protocol::Modbus, "4", "COMMERROR", true, "1"},
    {Protocol::Modbus, "1", "COMMERROR", true, "0"},
    {Protocol::ZAscii, "5", "RPARA12:float", true, "30"},
    {Protocol::ZAscii, "5", "WPARA9003", false, ""}, // the instrument's checksum is wrong
};

class HostOnSimulator : public ::testing::TestWithParam<LineConfiguration> {
protected:
    void SetUp() override {
        devices.Modbus().AddStation(1);
        devices.Modbus().AddStation(2);
        devices.ZAscii().AddStation(5);
        const LineConfiguration &config = GetParam();
        sim.AttachPort(SimulatedPlatform::ComName(1), [this, config](const SimulatedPlatform::Frame &frame) {
            const std::vector<uint8_t> answer = devices.Answer(frame.bytes);
            if (!answer.empty())
                sim.ScheduleBytes(frame.port, frame.time + config.replyDelayMs, answer, config.perByteMs);
        });
        tracer = std::make_unique<TracingPlatform>(sim, &trace, &stop);
        SetDefaultCommPlatform(tracer.get());

        DriverModule module;
        std::string error;
        ASSERT_TRUE(LoadDriverModule(&module, &error)) << error;
        modbus = HostDriver::Create(module, Protocol::Modbus, &error);
        ASSERT_NE(modbus, nullptr) << error;
        zascii = HostDriver::Create(module, Protocol::ZAscii, &error);
        ASSERT_NE(zascii, nullptr) << error;

        LineOptions line;
        line.timeoutMs = config.timeoutMs;
        line.baud = config.baud;
        line.rs485 = config.directionMode == 1;
        settings = MakeCommSettings(line, 0);
        link.Settings = &settings;
        ASSERT_EQ(modbus->Driver().OpenPort(&link), 1) << modbus->TakeError();
        ASSERT_EQ(zascii->Driver().OpenPort(&link), 1) << zascii->TakeError();
    }

    void TearDown() override {
        if (zascii != nullptr)
            zascii->Driver().ClosePort(0);
        if (modbus != nullptr)
            modbus->Driver().ClosePort(0);
        zascii.reset();
        modbus.reset();
        SetDefaultCommPlatform(nullptr);
        EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
    }

    HostTag Tag(Protocol protocol, const char *station, const char *text) {
        HostDriver &driver = protocol == Protocol::Modbus ? *modbus : *zascii;
        std::vector<std::string> args{"poll", "--port", "x", text};
        const ParsedCommandLine parsed = ParseToolArguments(args);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        int32_t number = 0;
        std::string error;
        HostTag tag;
        EXPECT_TRUE(ParseHostStation(driver, station, &number, &error)) << error;
        EXPECT_TRUE(ParseHostTag(driver, station, number, parsed.command.tags.at(0), &tag, &error)) << error;
        return tag;
    }

    SimulatedPlatform sim;
    std::atomic<bool> stop{false};
    simulator::LineSimulator devices;
    std::ostringstream trace;
    std::unique_ptr<TracingPlatform> tracer;
    std::unique_ptr<HostDriver> modbus;
    std::unique_ptr<HostDriver> zascii;
    CommSettings settings{};
    CommLink link{};
};

TEST_P(HostOnSimulator, ScenarioReadsThePattern) {
    std::vector<HostTag> tags;
    for (const ScenarioTag &s : kScenario)
        tags.push_back(Tag(s.protocol, s.station, s.tag));
    ReadPass(tags); // the Modbus driver learns its tags
    const std::vector<TagReading> readings = ReadPass(tags);
    ASSERT_EQ(readings.size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(kScenario[i].tag);
        EXPECT_EQ(readings[i].ok, kScenario[i].ok) << readings[i].status;
        if (kScenario[i].ok)
            EXPECT_EQ(FormatTagValue(tags[i].dataType, readings[i].value), kScenario[i].value);
        else
            EXPECT_NE(readings[i].status.find("(device read error)"), std::string::npos) << readings[i].status;
    }
}

TEST_P(HostOnSimulator, WritesReachTheDevices) {
    HostTag holding = Tag(Protocol::Modbus, "2", "4x7:long");
    HostTag parameter = Tag(Protocol::ZAscii, "5", "WPARA7");
    TagValue value{};
    value.LongValue = -123456;
    EXPECT_TRUE(WriteHostTag(holding, value).ok);
    value.ShortValue = -12;
    EXPECT_TRUE(WriteHostTag(parameter, value).ok);
    EXPECT_EQ(devices.Modbus().Station(2)->holdingRegisters[6], 0xFFFE);
    EXPECT_EQ(devices.Modbus().Station(2)->holdingRegisters[7], 0x1DC0);
    EXPECT_EQ(devices.ZAscii().ValueText(5, 7), "-12");
    EXPECT_EQ(tracer->RequestsWritten(), 2u); // each confirmed at once
}

TEST_P(HostOnSimulator, TraceShowsEachFrameOnce) {
    std::vector<HostTag> tags{Tag(Protocol::Modbus, "1", "4x1,12")};
    ReadPass(tags);
    EXPECT_EQ(tracer->RequestsWritten(), 0u);
    const std::vector<TagReading> readings = ReadPass(tags);
    tracer->Flush();
    ASSERT_TRUE(readings[0].ok) << readings[0].status;
    EXPECT_EQ(tracer->RequestsWritten(), 1u);

    // One request for the block of 12 registers, and its 29-byte reply as one
    // frame although the driver reads it in pieces of at most 10 bytes.
    const std::string text = trace.str();
    EXPECT_NE(text.find("] TX 01 03 00 00 00 0C 45 CF\n"), std::string::npos) << text;
    const size_t rx = text.find("] RX 01 03 18 03 E8 03 E9");
    ASSERT_NE(rx, std::string::npos) << text;
    const std::string rxLine = text.substr(rx, text.find('\n', rx) - rx);
    EXPECT_EQ(rxLine.size(), std::string("] RX").size() + 29 * 3) << rxLine;
    EXPECT_EQ(text.find("RX", rx + 4), std::string::npos) << text;
    // On the slow line the driver's reads wait for bytes, and the wrapper
    // takes them from the completed request.
    if (GetParam().perByteMs > 10) {
        EXPECT_GT(sim.CallCount(SimulatedPlatform::Op::GetOverlappedResult), 0u);
    }
}

TEST_P(HostOnSimulator, TraceShowsZAsciiAsText) {
    std::vector<HostTag> tags{Tag(Protocol::ZAscii, "5", "RPARA12:float")};
    ReadPass(tags);
    tracer->Flush();
    const std::string text = trace.str();
    EXPECT_NE(text.find("\":005RW00012,1<CR><LF>A5\""), std::string::npos) << text;
    EXPECT_NE(text.find("\":005RS00012,30.0<CR><LF>31\""), std::string::npos) << text;
}

// Once a stop is requested (Ctrl-C), a read or write waiting for a silent
// station ends at once on the virtual clock instead of after its time-out,
// and the port is left with no request pending (TearDown checks the handles).
TEST_P(HostOnSimulator, StopEndsTheWaitForASilentStation) {
    std::vector<HostTag> silent{Tag(Protocol::Modbus, "4", "4x1"), Tag(Protocol::Modbus, "4", "4x2")};
    ReadPass(silent); // learned; nothing sent
    const DWORD start = sim.GetTickCount();
    int32_t station = silent[0].station;
    TagValue value{};
    EXPECT_EQ(modbus->Driver().ReadTag(&station, &silent[0].address, &value), 0);
    const DWORD waited = sim.GetTickCount() - start;
    EXPECT_GE(waited, static_cast<DWORD>(GetParam().timeoutMs)) << "without a stop the read waits out its time-out";

    stop.store(true);
    const DWORD stopped = sim.GetTickCount();
    EXPECT_EQ(modbus->Driver().ReadTag(&station, &silent[1].address, &value), 0);
    EXPECT_LT(sim.GetTickCount() - stopped, 20u);
    TagValue written{};
    written.ShortValue = 5;
    WriteHostTag(silent[1], written);
    EXPECT_LT(sim.GetTickCount() - stopped, 40u) << "every attempt of the write ends at once";
    EXPECT_EQ(tracer->RequestsWritten(), 2u + 3u);
    modbus->TakeError();
}

// Poll's passes on the virtual clock: each starts one interval after the
// start of the one before, whatever the pass took; a pass longer than the
// interval is followed at once.
TEST_P(HostOnSimulator, PassesStartEveryInterval) {
    const auto run = [this](std::vector<HostTag> &tags, uint32_t intervalMs) {
        ReadPass(tags); // learned
        PassSchedule schedule(intervalMs);
        std::vector<std::pair<uint64_t, uint64_t>> passes; // start, end
        for (int pass = 0; pass < 4; ++pass) {
            sim.Advance(schedule.WaitBeforeNextPass(static_cast<double>(sim.Now())));
            const uint64_t start = sim.Now();
            schedule.PassStarts(static_cast<double>(start));
            ReadPass(tags);
            passes.emplace_back(start, sim.Now());
        }
        return passes;
    };
    std::vector<HostTag> answered{Tag(Protocol::Modbus, "1", "4x1"), Tag(Protocol::Modbus, "2", "3x1"),
                                  Tag(Protocol::ZAscii, "5", "RPARA12")};
    const auto sampled = run(answered, 1000);
    for (size_t k = 1; k < sampled.size(); ++k) {
        EXPECT_GT(sampled[k - 1].second, sampled[k - 1].first) << "a pass takes time on the line";
        EXPECT_EQ(sampled[k].first - sampled[k - 1].first, 1000u) << "pass " << k;
    }
    // A silent station makes each pass longer than the interval.
    std::vector<HostTag> silent{Tag(Protocol::Modbus, "4", "4x1")};
    const auto late = run(silent, 50);
    for (size_t k = 1; k < late.size(); ++k) {
        EXPECT_GT(late[k - 1].second - late[k - 1].first, 50u);
        EXPECT_EQ(late[k].first, late[k - 1].second) << "pass " << k << " did not follow at once";
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, HostOnSimulator, ::testing::ValuesIn(kConfigurations),
                         [](const ::testing::TestParamInfo<LineConfiguration> &info) { return info.param.name; });

} // namespace
