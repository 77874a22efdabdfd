// The driver with a real CSerialPort on the simulated platform: a slave model
// attached to "\\.\COM1" answers each request frame after a chosen delay, at
// a chosen pace, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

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
    ASSERT_EQ(Read(tag, &value, kSilentStation), 0);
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
        ASSERT_EQ(Read(tag, &value), 0);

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
        ASSERT_EQ(Read(tag, &value), 0);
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
        ASSERT_EQ(Read(tag, &value), 0);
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
    ASSERT_EQ(Read(tag, &value, kSilentStation), 0); // taken in, no value yet
    ASSERT_EQ(Read(tag, &value), 0);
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
    ASSERT_EQ(Read(tag, &value, kSilentStation), 0);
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

namespace {

// Devices whose register maps have gaps, or that answer only short requests,
// on the virtual clock. Each case: the device, the tags of the host's list,
// and the requests of a steady pass once the driver has learned the device
// (the first pass takes the tags in, the second learns). Throughout, a read
// that succeeds hands out what the device holds, every read is at most two
// exchanges, and the tags on holes fail with code 5 without a request until
// HoleRetryMs has passed; then one request asks for each hole again.
struct Request {
    uint8_t function;
    uint16_t start;
    uint16_t quantity;
};

struct DeviceMapCase {
    const char *name;
    std::function<void(ModbusStation &)> device;
    std::vector<TagAddress> tags;
    std::vector<Request> steadyPass;
    std::vector<size_t> holes;      // the tags that fail once learned
    uint32_t maxBlockRegisters = 0; // the port option; 0: unset
};

void PrintTo(const DeviceMapCase &c, std::ostream *os) {
    *os << c.name;
}

constexpr uint32_t kHoleRetryMs = 5000;

uint32_t configuredRegisters = 0;

PortOptions DeviceMapOptions(int32_t) {
    PortOptions options;
    options.holeRetryMs = kHoleRetryMs;
    options.devices.maxBlockRegisters = configuredRegisters;
    return options;
}

std::vector<TagAddress> Words(int16_t area, std::initializer_list<int32_t> elements, int16_t type = DT_WORD) {
    std::vector<TagAddress> tags;
    for (int32_t element : elements)
        tags.push_back(MakeTag(area, element, type));
    return tags;
}

class ModbusDeviceMap : public ModbusSimulatedLine, public ::testing::WithParamInterface<DeviceMapCase> {
protected:
    void SetUp() override {
        for (uint32_t i = 0; i < 64; ++i) {
            slave.holdingRegisters[i] = static_cast<uint16_t>(0x4000 + i);
            slave.inputRegisters[i] = static_cast<uint16_t>(0x3000 + i);
            slave.coils[i] = static_cast<uint8_t>(i % 3 == 0);
        }
        GetParam().device(slave);
        configuredRegisters = GetParam().maxBlockRegisters;
        SetPortOptionsSource(&DeviceMapOptions);
        Open(100);
        SetPortOptionsSource(nullptr);
    }

    // What the device holds for the tag, as the driver must hand it out.
    uint32_t Held(const TagAddress &tag) const {
        const uint32_t e = static_cast<uint32_t>(tag.Offset) - 1;
        const auto &registers = tag.Area == 2 ? slave.inputRegisters : slave.holdingRegisters;
        switch (tag.DataType) {
        case DT_BIT:
            return tag.Area == 0 ? slave.coils[e] : slave.discreteInputs[e];
        case DT_LONG:
            return static_cast<uint32_t>(registers[e]) << 16 | registers[e + 1];
        default:
            return registers[e];
        }
    }

    // One pass over the tags; the requests it sent. Every read is checked.
    std::vector<Request> Pass(const std::string &name) {
        std::vector<Request> sent;
        for (size_t i = 0; i < GetParam().tags.size(); ++i) {
            TagAddress tag = GetParam().tags[i];
            TagValue value{};
            const size_t before = Requests();
            const int32_t result = Read(tag, &value);
            EXPECT_LE(Requests() - before, 2u) << name << ", tag " << i << ": at most two exchanges";
            for (size_t r = before; r < Requests(); ++r) {
                const auto &bytes = sim.Frames(com1)[r].bytes;
                sent.push_back(Request{bytes[1], static_cast<uint16_t>(bytes[2] << 8 | bytes[3]),
                                       static_cast<uint16_t>(bytes[4] << 8 | bytes[5])});
            }
            if (result == 1)
                EXPECT_EQ(SlotBits(value, tag.DataType), Held(tag)) << name << ", tag " << i;
            else
                EXPECT_EQ(driver.Error().GetCode(0), ERR_READ) << name << ", tag " << i;
            results.push_back(result);
        }
        return sent;
    }

    std::vector<int32_t> TakeResults() {
        std::vector<int32_t> taken;
        taken.swap(results);
        return taken;
    }

    std::vector<int32_t> results;
};

bool SameRequests(const std::vector<Request> &a, const std::vector<Request> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].function != b[i].function || a[i].start != b[i].start || a[i].quantity != b[i].quantity)
            return false;
    return true;
}

std::string Text(const std::vector<Request> &requests) {
    std::string text;
    for (const Request &r : requests)
        text +=
            " (" + std::to_string(r.function) + " " + std::to_string(r.start) + " " + std::to_string(r.quantity) + ")";
    return text;
}

TEST_P(ModbusDeviceMap, LearnsTheMapAndAsksForHolesOnlyAfterTheRetryTime) {
    const DeviceMapCase &c = GetParam();
    EXPECT_TRUE(Pass("taking in").empty());
    TakeResults();
    Pass("learning");
    TakeResults();
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<Request> sent = Pass("steady " + std::to_string(pass));
        EXPECT_TRUE(SameRequests(sent, c.steadyPass))
            << "steady pass " << pass << " sent" << Text(sent) << ", expected" << Text(c.steadyPass);
        const std::vector<int32_t> got = TakeResults();
        for (size_t i = 0; i < got.size(); ++i) {
            const bool hole = std::find(c.holes.begin(), c.holes.end(), i) != c.holes.end();
            EXPECT_EQ(got[i], hole ? 0 : 1) << "tag " << i << " in steady pass " << pass;
        }
        sim.Advance(1000);
    }
    if (c.holes.empty())
        return;
    // Past the retry time each hole is asked for once more, alone.
    sim.Advance(kHoleRetryMs);
    const std::vector<Request> retry = Pass("retry");
    EXPECT_EQ(retry.size(), c.steadyPass.size() + c.holes.size()) << Text(retry);
    TakeResults();
    EXPECT_TRUE(SameRequests(Pass("after the retry"), c.steadyPass));
    TakeResults();
    // Once the device has the element after all, it is read again.
    slave.missingCoils.clear();
    slave.missingHoldingRegisters.clear();
    slave.missingInputRegisters.clear();
    sim.Advance(kHoleRetryMs);
    Pass("mended");
    for (int32_t result : TakeResults())
        EXPECT_EQ(result, 1);
    Pass("after the mend");
    for (int32_t result : TakeResults())
        EXPECT_EQ(result, 1);
}

const DeviceMapCase kDeviceMaps[] = {
    {"NoHolesSeesTheSameRequests", [](ModbusStation &) {}, Words(3, {1, 2, 3, 4, 5}), {{3, 0, 5}}, {}},
    {"HoleAtTheStartOfABlock",
     [](ModbusStation &s) { s.missingHoldingRegisters = {0}; },
     Words(3, {1, 2, 3, 4, 5}),
     {{3, 1, 4}},
     {0}},
    {"HoleInsideABlock",
     [](ModbusStation &s) { s.missingHoldingRegisters = {2}; },
     Words(3, {1, 2, 3, 4, 5}),
     {{3, 0, 2}, {3, 3, 2}},
     {2}},
    {"HoleAtTheEndOfABlock",
     [](ModbusStation &s) { s.missingHoldingRegisters = {4}; },
     Words(3, {1, 2, 3, 4, 5}),
     {{3, 0, 4}},
     {4}},
    {"TwoHolesSideBySide",
     [](ModbusStation &s) {
         s.missingInputRegisters = {2, 3};
     },
     Words(2, {1, 2, 3, 4, 5, 6}),
     {{4, 0, 2}, {4, 4, 2}},
     {2, 3}},
    // Register 3 lies under the pair at 2; the pairs on either side are served.
    {"HoleUnderAPair",
     [](ModbusStation &s) { s.missingHoldingRegisters = {3}; },
     Words(3, {1, 3, 5}, DT_LONG),
     {{3, 0, 2}, {3, 4, 2}},
     {1}},
    {"HoleNextToBits",
     [](ModbusStation &s) { s.missingCoils = {9}; },
     Words(0, {1, 9, 10, 11, 20}, DT_BIT),
     {{1, 0, 9}, {1, 10, 10}},
     {2}},
    // A device that answers at most 4 registers: 03 to the block of 10 halves
    // the limit to 5, and the blocks formed anew under it ask for 4.
    {"ExceptionThreeHalvesTheLimit",
     [](ModbusStation &s) { s.maxReadRegisters = 4; },
     Words(3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
     {{3, 0, 4}, {3, 4, 4}, {3, 8, 2}},
     {}},
    // At most 3: halved to 5, then (03 to a block of 4) to 2; the walk forms
    // blocks of one below the limit, here single registers.
    {"ExceptionThreeHalvesTheLimitAgain",
     [](ModbusStation &s) { s.maxReadRegisters = 3; },
     Words(3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
     {{3, 0, 1}, {3, 1, 1}, {3, 2, 1}, {3, 3, 1}, {3, 4, 1}, {3, 5, 1}, {3, 6, 1}, {3, 7, 1}, {3, 8, 1}, {3, 9, 1}},
     {}},
    // The same device with its limit configured: no request is refused.
    {"ConfiguredLimitFormsTheBlocks",
     [](ModbusStation &s) { s.maxReadRegisters = 4; },
     Words(3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
     {{3, 0, 4}, {3, 4, 4}, {3, 8, 2}},
     {},
     4},
    {"ConfiguredLimitKeepsPairsWhole",
     [](ModbusStation &s) { s.maxReadRegisters = 4; },
     Words(3, {1, 3, 5}, DT_LONG),
     {{3, 0, 4}, {3, 4, 2}},
     {},
     4},
};

INSTANTIATE_TEST_SUITE_P(Devices, ModbusDeviceMap, ::testing::ValuesIn(kDeviceMaps),
                         [](const ::testing::TestParamInfo<DeviceMapCase> &info) {
                             return std::string(info.param.name);
                         });

// Exceptions that say nothing of the request (04 device failure, 06 busy)
// teach nothing: the read fails after one exchange, and the next pass asks for
// the same block again.
TEST_F(ModbusSimulatedLine, BusyAndDeviceFailureTeachNothing) {
    Open(100);
    const std::vector<TagAddress> tags = Words(3, {1, 2, 3});
    TagValue value{};
    for (TagAddress tag : tags)
        Read(tag, &value);
    slave.FaultAt(0, SlaveFault::BusyReply);
    slave.FaultAt(1, SlaveFault::DeviceFailureReply);
    for (int pass = 0; pass < 2; ++pass) {
        const size_t before = Requests();
        EXPECT_EQ(Read(tags[0], &value), 0);
        EXPECT_EQ(Requests(), before + 1) << "no second exchange";
    }
    for (size_t i = 0; i < tags.size(); ++i) {
        TagAddress tag = tags[i];
        ASSERT_EQ(Read(tag, &value), 1);
        EXPECT_EQ(Requests(), 3u) << "the whole block, as before";
    }
    const ByteString last(sim.Frames(com1).back().bytes.begin(), sim.Frames(com1).back().bytes.end());
    EXPECT_EQ(last, BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 0, 3));
    EXPECT_TRUE(driver.Knowledge().Learned().empty());
}

// With HoleRetryMs 0 a hole is never asked for again.
PortOptions NeverRetry(int32_t) {
    PortOptions options;
    options.holeRetryMs = 0;
    return options;
}

TEST_F(ModbusSimulatedLine, AHoleWithoutRetryIsNeverAskedForAgain) {
    slave.missingHoldingRegisters = {0};
    SetPortOptionsSource(&NeverRetry);
    Open(100);
    SetPortOptionsSource(nullptr);
    TagAddress tag = MakeTag(3, 1, DT_WORD);
    TagValue value{};
    Read(tag, &value);
    EXPECT_EQ(Read(tag, &value), 0);
    EXPECT_EQ(Requests(), 1u);
    ASSERT_EQ(driver.Knowledge().Holes(1, 3).size(), 1u);
    EXPECT_EQ(driver.Knowledge().Holes(1, 3)[0].probeAtMs, DeviceKnowledge::kNever);
    sim.Advance(48u * 3600 * 1000);
    EXPECT_EQ(Read(tag, &value), 0);
    EXPECT_EQ(Requests(), 1u);
    EXPECT_EQ(driver.CommError(1), 0) << "the refusal was the station's answer";
}

} // namespace

namespace {

// 32-bit values of devices that send the low word first, given for the port
// or for one station, read and written; the high-first default as it was.
struct WordOrderCase {
    const char *name;
    PortOptions (*options)(int32_t);
    bool lowFirst; // for station 1
};

void PrintTo(const WordOrderCase &c, std::ostream *os) {
    *os << c.name;
}

PortOptions PortLowFirst(int32_t) {
    PortOptions options;
    options.devices.wordOrder = WordOrder::LowFirst;
    return options;
}

PortOptions StationLowFirst(int32_t) {
    PortOptions options;
    StationOverride own;
    own.station = kScenarioStation;
    own.wordOrderSet = true;
    own.wordOrder = WordOrder::LowFirst;
    options.stations.push_back(own);
    return options;
}

PortOptions OtherStationLowFirst(int32_t) {
    PortOptions options = StationLowFirst(0);
    options.stations[0].station = kScenarioStation + 1;
    return options;
}

PortOptions PortLowStationHigh(int32_t) {
    PortOptions options = StationLowFirst(0);
    options.devices.wordOrder = WordOrder::LowFirst;
    options.stations[0].wordOrder = WordOrder::HighFirst;
    return options;
}

class ModbusWordOrder : public ModbusSimulatedLine, public ::testing::WithParamInterface<WordOrderCase> {};

TEST_P(ModbusWordOrder, PairsAreReadAndWrittenInTheDevicesOrder) {
    const bool low = GetParam().lowFirst;
    SetPortOptionsSource(GetParam().options);
    Open(100);
    SetPortOptionsSource(nullptr);
    slave.holdingRegisters[10] = 0x1234;
    slave.holdingRegisters[11] = 0x5678;
    slave.holdingRegisters[12] = 0x9ABC;
    slave.inputRegisters[0] = 0x0000; // 1.0f low word first
    slave.inputRegisters[1] = 0x3F80;
    const TagAddress pair = MakeTag(3, 11, DT_LONG);
    const TagAddress next = MakeTag(3, 12, DT_LONG);
    const TagAddress real = MakeTag(2, 1, DT_FLOAT);
    TagValue value{};
    for (TagAddress tag : {pair, next, real})
        Read(tag, &value);
    ASSERT_EQ(Read(pair, &value), 1);
    EXPECT_EQ(static_cast<uint32_t>(value.LongValue), low ? 0x56781234u : 0x12345678u);
    ASSERT_EQ(Read(next, &value), 1);
    EXPECT_EQ(static_cast<uint32_t>(value.LongValue), low ? 0x9ABC5678u : 0x56789ABCu);
    ASSERT_EQ(Read(real, &value), 1);
    if (low)
        EXPECT_EQ(value.FloatValue, 1.0f);
    else
        EXPECT_EQ(static_cast<uint32_t>(value.LongValue), 0x00003F80u);

    // A write: the registers in the device's order; the pair and the 16-bit
    // view of its registers read back as the device holds them.
    const TagAddress word = MakeTag(3, 11, DT_WORD);
    Read(word, &value);
    Read(next, &value); // fills the pair at 12
    Read(pair, &value);
    TagValue written{};
    written.LongValue = 0x11223344;
    const size_t before = Requests();
    int32_t station = kScenarioStation;
    TagAddress target = pair;
    ASSERT_EQ(driver.WriteTag(&station, &target, &written), 1);
    ASSERT_EQ(Requests(), before + 1);
    EXPECT_EQ(slave.holdingRegisters[10], low ? 0x3344 : 0x1122);
    EXPECT_EQ(slave.holdingRegisters[11], low ? 0x1122 : 0x3344);
    ASSERT_EQ(Read(pair, &value), 1);
    EXPECT_EQ(static_cast<uint32_t>(value.LongValue), 0x11223344u);
    ASSERT_EQ(Read(word, &value), 1);
    EXPECT_EQ(value.WordValue, low ? 0x3344 : 0x1122) << "the first register of the pair";
    EXPECT_EQ(Requests(), before + 1) << "from the cache, as the device holds them";
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ModbusWordOrder,
    ::testing::Values(WordOrderCase{"Default", nullptr, false}, WordOrderCase{"PortLowFirst", &PortLowFirst, true},
                      WordOrderCase{"StationLowFirst", &StationLowFirst, true},
                      WordOrderCase{"AnotherStationLowFirst", &OtherStationLowFirst, false},
                      WordOrderCase{"StationHighFirstOnALowFirstPort", &PortLowStationHigh, false}),
    [](const ::testing::TestParamInfo<WordOrderCase> &info) { return std::string(info.param.name); });

// One slow device on the line gets its own time-out; the others keep the link's.
PortOptions SilentStationWaitsLess(int32_t) {
    PortOptions options;
    StationOverride own;
    own.station = kSilentStation;
    own.timeoutMs = 50;
    options.stations.push_back(own);
    return options;
}

TEST_F(ModbusSimulatedLine, AStationsOwnTimeoutHoldsForItsExchangesOnly) {
    SetPortOptionsSource(&SilentStationWaitsLess);
    Open(400);
    SetPortOptionsSource(nullptr);
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    TagValue value{};
    Read(tag, &value, kSilentStation);
    uint64_t start = sim.Now();
    EXPECT_EQ(Read(tag, &value, kSilentStation), 0);
    EXPECT_GE(sim.Now() - start, 50u);
    EXPECT_LT(sim.Now() - start, 120u) << "its own 50 ms, not the link's 400";
    // The line recovers for the silent station's time-out, then station 1 is
    // answered after 350 ms, within the link's time-out.
    answerDelayMs = 350;
    Read(tag, &value);
    start = sim.Now();
    ASSERT_EQ(Read(tag, &value), 1);
    EXPECT_GE(sim.Now() - start, 350u);
}

} // namespace
