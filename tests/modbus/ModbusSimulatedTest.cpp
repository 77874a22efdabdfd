// The driver with a real CSerialPort on the simulated platform: a slave model
// attached to "\\.\COM1" answers each request frame after a chosen delay, at
// a chosen pace, on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "modbus/CModbusDriver.h"
#include "modbus/ModbusFrame.h"
#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "tests/modbus/ModbusScenarios.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

class SimulatedModbusDriver : public CModbusDriver {
public:
    int32_t GetOwnerOffset() override { return 0; }
    int32_t CommError(int32_t station) const { return stationStatus[station].commError; }
};

struct LineTiming {
    const char *name;
    uint64_t answerDelayMs; // from the end of the request to the first byte of the answer
    uint32_t perByteMs;
    int32_t timeoutMs;
};

void PrintTo(const LineTiming &timing, std::ostream *os) {
    *os << timing.name;
}

class ModbusSimulatedLine : public ::testing::Test {
protected:
    void Open(int32_t timeoutMs) {
        com1 = SimulatedPlatform::ComName(1);
        sim.AttachPort(com1, [this](const SimulatedPlatform::Frame &frame) {
            const ByteString answer = slave.Answer(ByteString(frame.bytes.begin(), frame.bytes.end()));
            if (!answer.empty())
                sim.ScheduleBytes(frame.port, frame.time + answerDelayMs + extraDelayMs, answer, perByteMs);
            extraDelayMs = 0;
        });
        driver.UsePortTable(table);
        driver.SetPort(std::make_unique<CSerialPort>(sim));
        settings.Port = 0;       // COM1
        settings.BaudIndex = 12; // 115200
        settings.EightDataBits = 1;
        settings.ParityIndex = 2; // none
        settings.DirectionMode = 1;
        settings.TimeoutMs = timeoutMs;
        link.Settings = &settings;
        ASSERT_EQ(driver.OpenPort(&link), 1);
    }

    void TearDown() override {
        driver.ClosePort(0);
        EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
        EXPECT_EQ(sim.UnknownHandleUses(), 0u);
        EXPECT_FALSE(sim.HangDetected());
        EXPECT_EQ(sim.OpenHandleCount(), 0u);
    }

    int32_t Read(TagAddress tag, TagValue *value, int32_t station = kScenarioStation) {
        return driver.ReadTag(&station, &tag, value);
    }

    size_t Requests() const { return sim.Frames(com1).size(); }

    SimulatedPlatform sim;
    std::string com1;
    ModbusSlaveModel slave{kScenarioStation};
    uint64_t answerDelayMs = 20;
    uint64_t extraDelayMs = 0; // added to the next answer only
    uint32_t perByteMs = 1;
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    SimulatedModbusDriver driver;
};

class ModbusSimulatedScenario : public ModbusSimulatedLine,
                                public ::testing::WithParamInterface<std::tuple<ModbusScenario, LineTiming>> {};

TEST_P(ModbusSimulatedScenario, EndsAsOverTheScriptedExchange) {
    const ModbusScenario &scenario = std::get<0>(GetParam());
    const LineTiming &timing = std::get<1>(GetParam());
    answerDelayMs = timing.answerDelayMs;
    perByteMs = timing.perByteMs;
    scenario.setup(slave);
    for (const auto &fault : scenario.faults)
        slave.FaultAt(fault.first, fault.second);
    Open(timing.timeoutMs);
    RunScenario(driver, scenario, [this] { return Requests(); });
}

const LineTiming kTimings[] = {
    {"Prompt", 0, 0, 100},     {"Paced", 20, 1, 100},      {"SlowBytes", 5, 8, 100},
    {"LateStart", 85, 2, 100}, {"ShortTimeout", 3, 0, 10},
};

INSTANTIATE_TEST_SUITE_P(Table, ModbusSimulatedScenario,
                         ::testing::Combine(::testing::ValuesIn(ModbusScenarios()), ::testing::ValuesIn(kTimings)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST_F(ModbusSimulatedLine, SilenceSetsCommErrorAfterTheVirtualTimeout) {
    Open(200);
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    TagValue value{};
    ASSERT_EQ(Read(tag, &value, kSilentStation), 1);
    const uint64_t start = sim.Now();
    EXPECT_EQ(Read(tag, &value, kSilentStation), 0);
    const uint64_t elapsed = sim.Now() - start;
    EXPECT_EQ(driver.Error().GetCode(0), ERR_READ);
    // 21 polls of 10 ms, plus the write and the RTS hold.
    EXPECT_GE(elapsed, 210u);
    EXPECT_LT(elapsed, 260u);
    ASSERT_EQ(Read(MakeTag(4, 0, DT_BIT), &value, kSilentStation), 1);
    EXPECT_EQ(value.BitValue, 1);
    EXPECT_EQ(driver.CommError(kScenarioStation), 0);
}

TEST_F(ModbusSimulatedLine, AnAnswerAfterTheTimeoutIsNotTakenForTheNextBlock) {
    for (uint16_t i = 0; i < 40; ++i)
        slave.holdingRegisters[i] = static_cast<uint16_t>(0x200 + i);
    Open(100);
    // Two blocks of the same size, so that a late answer to one has the byte
    // count of the other.
    const TagAddress low = MakeTag(3, 1, DT_WORD);
    const TagAddress lowEnd = MakeTag(3, 3, DT_WORD);
    const TagAddress high = MakeTag(3, 31, DT_WORD);
    const TagAddress highEnd = MakeTag(3, 33, DT_WORD);
    TagValue value{};
    for (const TagAddress &tag : {low, lowEnd, high, highEnd})
        ASSERT_EQ(Read(tag, &value), 1);

    extraDelayMs = 150; // the low block's answer comes well after the time-out
    EXPECT_EQ(Read(low, &value), 0);
    EXPECT_EQ(driver.CommError(kScenarioStation), 1);

    ASSERT_EQ(Read(high, &value), 1);
    EXPECT_EQ(value.WordValue, 0x200 + 30) << "the late answer of the low block is no answer for the high one";
    EXPECT_EQ(driver.CommError(kScenarioStation), 0);
    ASSERT_EQ(Read(highEnd, &value), 1);
    EXPECT_EQ(value.WordValue, 0x200 + 32);
    EXPECT_EQ(Requests(), 2u);
}

// A time-out set shorter than the device needs: every read fails honestly,
// never with the answer to the request before it.
TEST_F(ModbusSimulatedLine, ADeviceSlowerThanTheTimeoutFailsEveryRead) {
    for (uint16_t i = 0; i < 40; ++i)
        slave.holdingRegisters[i] = static_cast<uint16_t>(0x300 + i);
    answerDelayMs = 150;
    Open(100);
    const TagAddress tags[] = {MakeTag(3, 1, DT_WORD), MakeTag(3, 31, DT_WORD)};
    TagValue value{};
    for (const TagAddress &tag : tags)
        ASSERT_EQ(Read(tag, &value), 1);
    for (int pass = 0; pass < 3; ++pass) {
        for (const TagAddress &tag : tags) {
            EXPECT_EQ(Read(tag, &value), 0) << "pass " << pass;
            EXPECT_EQ(driver.Error().GetCode(0), ERR_READ);
            EXPECT_EQ(driver.CommError(kScenarioStation), 1);
        }
    }
}

TEST_F(ModbusSimulatedLine, RtsFramesEveryRequest) {
    Open(100);
    TagValue value{};
    Read(MakeTag(0, 1, DT_BIT), &value);
    ASSERT_EQ(Read(MakeTag(0, 1, DT_BIT), &value), 1);
    const auto &frames = sim.Frames(com1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ByteString(frames[0].bytes.begin(), frames[0].bytes.end()), BuildReadRequest(1, FC_READ_COILS, 0, 1));
    const auto &rts = sim.RtsChanges(com1);
    ASSERT_EQ(rts.size(), 2u);
    EXPECT_TRUE(rts[0].raised);
    EXPECT_FALSE(rts[1].raised);
    // One character time at 115200 baud, then the 5 ms hold.
    EXPECT_GE(rts[1].time - frames[0].time, 5u + 1u);
    EXPECT_LE(rts[1].time - frames[0].time, 5u + 3u);
}

} // namespace

namespace {

// Station 0 is the broadcast: every device carries a write out and none
// answers it. The write goes out once and succeeds after the turn-round wait;
// a read of station 0 could never be answered and fails at once.
TEST_F(ModbusSimulatedLine, ABroadcastWriteGoesOutOnceAndAReadOfStationZeroFailsAtOnce) {
    Open(100);
    int32_t broadcast = 0;
    TagAddress tag = MakeTag(3, 1, DT_WORD);
    TagValue value{};
    value.WordValue = 77;
    const uint64_t start = sim.Now();
    ASSERT_EQ(driver.WriteTag(&broadcast, &tag, &value), 1);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_OK);
    ASSERT_EQ(Requests(), 1u);
    EXPECT_EQ(ByteString(sim.Frames(com1)[0].bytes.begin(), sim.Frames(com1)[0].bytes.end()),
              BuildWriteSingle(0, FC_WRITE_SINGLE_REGISTER, 0, 77));
    EXPECT_GE(sim.Now() - start, kBroadcastTurnaroundMs);
    EXPECT_LT(sim.Now() - start, kBroadcastTurnaroundMs + 20);

    EXPECT_EQ(driver.ReadTag(&broadcast, &tag, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_READ);
    EXPECT_EQ(Requests(), 1u) << "nothing is sent for a read no device answers";
}

// A value the host has not asked for in a long time is not handed out as the
// device's current value: its next read asks again.
TEST_F(ModbusSimulatedLine, ACachedValueOlderThanTenSecondsIsReadAgain) {
    slave.holdingRegisters[0] = 1;
    slave.holdingRegisters[1] = 2;
    Open(100);
    const TagAddress a = MakeTag(3, 1, DT_WORD);
    const TagAddress b = MakeTag(3, 2, DT_WORD);
    TagValue value{};
    Read(a, &value);
    Read(b, &value);
    ASSERT_EQ(Read(a, &value), 1); // fills a and b
    slave.holdingRegisters[1] = 3;
    sim.Advance(PortOptions{}.cacheMaxAgeMs - 1000);
    ASSERT_EQ(Read(b, &value), 1);
    EXPECT_EQ(Requests(), 1u) << "still within the bound";
    EXPECT_EQ(value.WordValue, 2);

    ASSERT_EQ(Read(a, &value), 1); // fills a and b again
    sim.Advance(PortOptions{}.cacheMaxAgeMs + 1);
    ASSERT_EQ(Read(b, &value), 1);
    EXPECT_EQ(Requests(), 3u);
    EXPECT_EQ(value.WordValue, 3);
}

// Steady polling of blocks costs one request per block per pass, as long as a
// pass takes less than the age bound.
TEST_F(ModbusSimulatedLine, SteadyPollingCostsOneRequestPerBlockPerPass) {
    Open(100);
    const TagAddress tags[] = {MakeTag(3, 1, DT_WORD), MakeTag(3, 5, DT_WORD), MakeTag(3, 40, DT_WORD),
                               MakeTag(0, 1, DT_BIT), MakeTag(0, 9, DT_BIT)};
    TagValue value{};
    for (const TagAddress &tag : tags)
        ASSERT_EQ(Read(tag, &value), 1);
    ASSERT_EQ(Requests(), 0u);
    for (int pass = 1; pass <= 5; ++pass) {
        for (const TagAddress &tag : tags)
            ASSERT_EQ(Read(tag, &value), 1);
        EXPECT_EQ(Requests(), 3u * pass) << "three blocks: 4x1..4x5, 4x40, 0x1..0x9";
        sim.Advance(1000);
    }
}

} // namespace

namespace {

PortOptions DemotingOptions(int32_t) {
    PortOptions options;
    options.demoteAfterFailures = 2;
    options.demotionMs = 5000;
    return options;
}

// A dead station on the line: after two failed exchanges its reads fail at
// once, without a request, until the demotion has run out; then one request
// probes it. The live station is read as before throughout.
TEST_F(ModbusSimulatedLine, ADeadStationIsDemotedAndProbedAgain) {
    SetPortOptionsSource(&DemotingOptions);
    Open(200);
    SetPortOptionsSource(nullptr);
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    TagValue value{};
    ASSERT_EQ(Read(tag, &value, kSilentStation), 1); // taken in
    ASSERT_EQ(Read(tag, &value), 1);
    for (int failure = 0; failure < 2; ++failure)
        EXPECT_EQ(Read(tag, &value, kSilentStation), 0);
    const size_t sent = Requests();
    const uint64_t start = sim.Now();
    EXPECT_EQ(Read(tag, &value, kSilentStation), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_READ);
    EXPECT_EQ(Requests(), sent) << "demoted: no request";
    EXPECT_LE(sim.Now() - start, 2u) << "and no wait (the clock reads move it by a millisecond each)";
    int32_t silent = kSilentStation;
    TagAddress commError = MakeTag(4, 0, DT_BIT);
    ASSERT_EQ(driver.ReadTag(&silent, &commError, &value), 1);
    EXPECT_EQ(value.BitValue, 1);
    int32_t station = kSilentStation;
    TagAddress coil = MakeTag(0, 1, DT_BIT);
    value.BitValue = 1;
    EXPECT_EQ(driver.WriteTag(&station, &coil, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_WRITE);
    EXPECT_EQ(Requests(), sent) << "writes too";

    ASSERT_EQ(Read(tag, &value), 1) << "the live station";
    EXPECT_EQ(Requests(), sent + 1);

    sim.Advance(5000);
    EXPECT_EQ(Read(tag, &value, kSilentStation), 0);
    EXPECT_EQ(Requests(), sent + 2) << "one probe after the demotion";
    EXPECT_EQ(Read(tag, &value, kSilentStation), 0);
    EXPECT_EQ(Requests(), sent + 2) << "the failed probe demotes it again";
}

TEST_F(ModbusSimulatedLine, WithoutTheOptionAStationIsNeverDemoted) {
    Open(50);
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    TagValue value{};
    ASSERT_EQ(Read(tag, &value, kSilentStation), 1);
    for (int failure = 0; failure < 5; ++failure)
        EXPECT_EQ(Read(tag, &value, kSilentStation), 0);
    EXPECT_EQ(Requests(), 5u);
}

PortOptions ShortCacheAge(int32_t) {
    PortOptions options;
    options.cacheMaxAgeMs = 100;
    return options;
}

TEST_F(ModbusSimulatedLine, TheCacheAgeComesFromThePortOptions) {
    SetPortOptionsSource(&ShortCacheAge);
    Open(100);
    SetPortOptionsSource(nullptr);
    const TagAddress a = MakeTag(3, 1, DT_WORD);
    const TagAddress b = MakeTag(3, 2, DT_WORD);
    TagValue value{};
    Read(a, &value);
    Read(b, &value);
    ASSERT_EQ(Read(a, &value), 1);
    sim.Advance(101);
    ASSERT_EQ(Read(b, &value), 1);
    EXPECT_EQ(Requests(), 2u);
}

} // namespace
