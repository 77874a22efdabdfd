// The driver with Planning=wide on the simulated platform: a slave model on
// "\\.\COM1" answers each request after a chosen delay, on the virtual clock.
// What goes on the wire, and what the host is handed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modbus/CModbusDriver.h"
#include "modbus/ModbusFrame.h"
#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "serial/PortOptions.h"
#include "tests/modbus/ModbusSlaveModel.h"
#include "tests/modbus/ModbusTag.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

constexpr uint8_t kStation = 1;

// The port's options while a test runs: the framed exchange and the wide
// planning, and what the test adds.
PortOptions portOptions;

PortOptions WideOptions(int32_t) {
    return portOptions;
}

class WideDriver : public CModbusDriver {
public:
    int32_t GetOwnerOffset() override { return 0; }
};

struct Request {
    uint8_t function;
    uint16_t start;
    uint16_t count;
    bool operator==(const Request &other) const {
        return function == other.function && start == other.start && count == other.count;
    }
};

void PrintTo(const Request &r, std::ostream *os) {
    *os << "fc" << int(r.function) << " " << r.start << "+" << r.count;
}

class ModbusWidePlanning : public ::testing::Test {
protected:
    void SetUp() override {
        portOptions = PortOptions{};
        portOptions.replyEnd = ReplyEnd::Frame;
        portOptions.planning = ReadPlanning::Wide;
        SetPortOptionsSource(&WideOptions);
    }

    void Open(int16_t baudIndex = 12) { // 12: 115200
        com1 = SimulatedPlatform::ComName(1);
        sim.AttachPort(com1, [this](const SimulatedPlatform::Frame &frame) {
            ByteString answer = slave.Answer(ByteString(frame.bytes.begin(), frame.bytes.end()));
            if (silent)
                answer.clear();
            if (!answer.empty())
                sim.ScheduleBytes(frame.port, frame.time + answerDelayMs, answer, 0);
        });
        driver.UsePortTable(table);
        driver.SetPort(std::make_unique<CSerialPort>(sim));
        settings.Port = 0;
        settings.BaudIndex = baudIndex;
        settings.EightDataBits = 1;
        settings.ParityIndex = 2;
        settings.TimeoutMs = 200;
        link.Settings = &settings;
        ASSERT_EQ(driver.OpenPort(&link), 1);
    }

    void TearDown() override {
        driver.ClosePort(0);
        SetPortOptionsSource(nullptr);
        EXPECT_EQ(sim.OpenHandleCount(), 0u);
        EXPECT_FALSE(sim.HangDetected());
    }

    int32_t Read(TagAddress tag, TagValue *value) {
        int32_t station = kStation;
        return driver.ReadTag(&station, &tag, value);
    }

    // The read requests written from frame `from` on.
    std::vector<Request> RequestsFrom(size_t from) const {
        std::vector<Request> requests;
        const auto &frames = sim.Frames(com1);
        for (size_t i = from; i < frames.size(); ++i) {
            const auto &b = frames[i].bytes;
            if (b.size() == 8)
                requests.push_back(
                    {b[1], static_cast<uint16_t>(b[2] << 8 | b[3]), static_cast<uint16_t>(b[4] << 8 | b[5])});
        }
        return requests;
    }

    // The host's first pass: each tag is taken in, and its read fails (no
    // value came from the device yet) without a request.
    void Learn(const std::vector<TagAddress> &tags) {
        const size_t before = sim.Frames(com1).size();
        for (const TagAddress &tag : tags) {
            TagValue value{};
            EXPECT_EQ(Read(tag, &value), 0);
            EXPECT_EQ(driver.Error().GetCode(0), ERR_READ);
        }
        EXPECT_EQ(sim.Frames(com1).size(), before) << "the first pass only learns the tags";
    }

    // Reads every tag once; each must succeed. Returns the requests it sent.
    std::vector<Request> Pass(const std::vector<TagAddress> &tags, std::vector<TagValue> *values = nullptr) {
        const size_t before = sim.Frames(com1).size();
        if (values)
            values->clear();
        for (const TagAddress &tag : tags) {
            TagValue value{};
            EXPECT_EQ(Read(tag, &value), 1) << "tag " << tag.Area << "x" << tag.Offset;
            if (values)
                values->push_back(value);
        }
        return RequestsFrom(before);
    }

    SimulatedPlatform sim;
    std::string com1;
    ModbusSlaveModel slave{kStation};
    uint64_t answerDelayMs = 1;
    bool silent = false;
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    WideDriver driver;
};

TEST_F(ModbusWidePlanning, ReadsRegistersAndPairsOfAnAreaInOneRequest) {
    for (uint16_t i = 0; i < 20; ++i)
        slave.holdingRegisters[i] = static_cast<uint16_t>(0x100 + i);
    slave.holdingRegisters[2] = 0x3F80; // 1.0f in 4x3..4x4
    slave.holdingRegisters[3] = 0x0000;
    Open();
    const std::vector<TagAddress> tags = {MakeTag(3, 1, DT_SHORT), MakeTag(3, 3, DT_FLOAT), MakeTag(3, 4, DT_WORD),
                                          MakeTag(3, 10, DT_WORD), MakeTag(3, 10, DT_LONG)};
    Learn(tags);
    std::vector<TagValue> values;
    for (int pass = 0; pass < 3; ++pass) {
        // One request over 4x1..4x11, the pair on 4x10..4x11 included.
        EXPECT_EQ(Pass(tags, &values), (std::vector<Request>{{FC_READ_HOLDING_REGISTERS, 0, 11}})) << "pass " << pass;
        EXPECT_EQ(values[0].ShortValue, 0x100);
        EXPECT_EQ(values[1].FloatValue, 1.0f);
        EXPECT_EQ(values[2].WordValue, 0x0000) << "4x4, the pair's second register";
        EXPECT_EQ(values[3].WordValue, 0x109);
        EXPECT_EQ(values[4].LongValue, 0x0109010A);
    }
}

TEST_F(ModbusWidePlanning, AGapIsReadThroughOnlyWhereThatCostsLessThanARequest) {
    Open(6); // 9600 baud: a request costs about as much as 9 registers in a gap
    const std::vector<TagAddress> tags = {MakeTag(2, 1, DT_WORD), MakeTag(2, 11, DT_WORD), MakeTag(2, 23, DT_FLOAT),
                                          MakeTag(2, 200, DT_WORD)};
    Learn(tags);
    // 4x1 and 4x11 (a gap of 9) share a request; 3x23 lies 11 further on.
    EXPECT_EQ(Pass(tags), (std::vector<Request>{{FC_READ_INPUT_REGISTERS, 0, 11},
                                                {FC_READ_INPUT_REGISTERS, 22, 2},
                                                {FC_READ_INPUT_REGISTERS, 199, 1}}));
}

TEST_F(ModbusWidePlanning, ASlowStationsTurnRoundIsMeasuredAndJoinsWiderGaps) {
    // At 115200 with the assumed 2 ms turn-round a request costs about 28
    // registers in a gap: 4x1 and 4x41 go apart. A station that takes 20 ms
    // to answer makes a request cost about 130: its first reply is timed,
    // and from the next request on they join.
    answerDelayMs = 20;
    Open();
    const std::vector<TagAddress> tags = {MakeTag(3, 1, DT_WORD), MakeTag(3, 41, DT_WORD)};
    Learn(tags);
    EXPECT_EQ(Pass(tags),
              (std::vector<Request>{{FC_READ_HOLDING_REGISTERS, 0, 1}, {FC_READ_HOLDING_REGISTERS, 0, 41}}));
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(Pass(tags), (std::vector<Request>{{FC_READ_HOLDING_REGISTERS, 0, 41}})) << "pass " << pass;
}

TEST_F(ModbusWidePlanning, APromptStationKeepsItsRequestsApart) {
    // A station that answers 1 ms after the request (an answer that began
    // while the request was still going out would make the exchange collect
    // until the line is quiet, which no prompt station does).
    answerDelayMs = 1;
    Open();
    const std::vector<TagAddress> tags = {MakeTag(3, 1, DT_WORD), MakeTag(3, 41, DT_WORD)};
    Learn(tags);
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(Pass(tags).size(), 2u) << "pass " << pass;
}

// The exchange after a failure first waits for the line to recover, far
// longer than any turn-round: that wait is no sample of the station.
TEST_F(ModbusWidePlanning, TheWaitAfterAFailureIsNotTakenForTheTurnRound) {
    answerDelayMs = 1;
    Open();
    const std::vector<TagAddress> tags = {MakeTag(3, 1, DT_WORD), MakeTag(3, 41, DT_WORD)};
    Learn(tags);
    Pass(tags);
    silent = true;
    TagValue value{};
    EXPECT_EQ(Read(tags[0], &value), 0);
    silent = false;
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(Pass(tags),
                  (std::vector<Request>{{FC_READ_HOLDING_REGISTERS, 0, 1}, {FC_READ_HOLDING_REGISTERS, 40, 1}}))
            << "pass " << pass;
}

TEST_F(ModbusWidePlanning, BitsAndLongBlocksGoPastTheFixedLimits) {
    for (uint32_t i = 0; i < 300; ++i)
        slave.coils[i] = static_cast<uint8_t>(i % 2 == 0);
    for (uint16_t i = 0; i < 125; ++i)
        slave.holdingRegisters[i] = static_cast<uint16_t>(7 * i);
    Open();
    std::vector<TagAddress> tags = {MakeTag(0, 1, DT_BIT), MakeTag(0, 151, DT_BIT), MakeTag(0, 250, DT_BIT)};
    for (int32_t e = 1; e <= 125; e += 6)
        tags.push_back(MakeTag(3, e, DT_WORD));
    tags.push_back(MakeTag(3, 125, DT_WORD));
    Learn(tags);
    std::vector<TagValue> values;
    // Gaps of 149 bits, a span of 250; registers 6 apart over 125: each one request.
    EXPECT_EQ(Pass(tags, &values),
              (std::vector<Request>{{FC_READ_COILS, 0, 250}, {FC_READ_HOLDING_REGISTERS, 0, 125}}));
    EXPECT_EQ(values[0].BitValue, 1);
    EXPECT_EQ(values[1].BitValue, 1);
    EXPECT_EQ(values[2].BitValue, 0);
    EXPECT_EQ(values.back().WordValue, 7 * 124);
}

TEST_F(ModbusWidePlanning, AFailedBlockHandsOutNeitherItsRegistersNorItsPairs) {
    Open();
    const TagAddress word = MakeTag(3, 1, DT_WORD);
    const TagAddress pair = MakeTag(3, 2, DT_FLOAT);
    const std::vector<TagAddress> tags = {word, pair};
    Learn(tags);
    Pass(tags); // the pair is now consumed as well
    slave.holdingRegisters[0] = 11;
    silent = true;
    TagValue value{};
    EXPECT_EQ(Read(word, &value), 0);
    EXPECT_EQ(driver.Error().GetCode(0), ERR_READ);
    silent = false;
    // The pair's value of the failed block never came: its read asks again.
    const size_t before = sim.Frames(com1).size();
    EXPECT_EQ(Read(pair, &value), 1);
    EXPECT_EQ(RequestsFrom(before), (std::vector<Request>{{FC_READ_HOLDING_REGISTERS, 0, 3}}));
    // ...and that request's register comes out once, without another request.
    EXPECT_EQ(Read(word, &value), 1);
    EXPECT_EQ(value.WordValue, 11);
    EXPECT_EQ(RequestsFrom(before).size(), 1u);
}

// Whether a request reads the register.
bool Covers(const Request &request, uint16_t address) {
    return address >= request.start && address < request.start + request.count;
}

TEST_F(ModbusWidePlanning, ReadsAroundTheHolesItLearns) {
    for (uint16_t i = 0; i < 10; ++i)
        slave.holdingRegisters[i] = static_cast<uint16_t>(100 + i);
    slave.missingHoldingRegisters = {2};
    Open();
    const TagAddress hole = MakeTag(3, 3, DT_WORD);
    const std::vector<TagAddress> served = {MakeTag(3, 1, DT_WORD), MakeTag(3, 5, DT_WORD), MakeTag(3, 7, DT_LONG)};
    std::vector<TagAddress> tags = served;
    tags.insert(tags.begin() + 1, hole);
    Learn(tags);
    TagValue value{};
    for (int pass = 0; pass < 4; ++pass) {
        const size_t before = sim.Frames(com1).size();
        EXPECT_EQ(Read(hole, &value), 0) << "pass " << pass;
        std::vector<TagValue> values;
        Pass(served, &values);
        EXPECT_EQ(values[0].WordValue, 100);
        EXPECT_EQ(values[1].WordValue, 104);
        EXPECT_EQ(values[2].LongValue, (106 << 16) | 107);
        const std::vector<Request> requests = RequestsFrom(before);
        if (pass == 0)
            continue; // the pass that learns the hole
        for (const Request &request : requests)
            EXPECT_FALSE(Covers(request, 2)) << "pass " << pass << ": a request over the hole";
        // 4x1, and 4x5..4x8 on the other side of it; the hole asks nothing.
        EXPECT_EQ(requests,
                  (std::vector<Request>{{FC_READ_HOLDING_REGISTERS, 0, 1}, {FC_READ_HOLDING_REGISTERS, 4, 4}}))
            << "pass " << pass;
    }
}

TEST_F(ModbusWidePlanning, KeepsToTheLimitAStationTeachesIt) {
    for (uint16_t i = 0; i < 70; ++i)
        slave.holdingRegisters[i] = static_cast<uint16_t>(300 + i);
    slave.maxReadRegisters = 16;
    Open();
    std::vector<TagAddress> tags;
    for (int32_t e = 1; e <= 61; e += 4)
        tags.push_back(MakeTag(3, e, DT_WORD));
    Learn(tags);
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<TagValue> values;
        const std::vector<Request> requests = Pass(tags, &values);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i].WordValue, 300 + 4 * i) << "pass " << pass << ", tag " << i;
        if (pass == 0)
            continue; // the pass that learns the limit: each refusal halves it
        for (const Request &request : requests)
            EXPECT_LE(request.count, 16) << "pass " << pass;
        EXPECT_LE(requests.size(), 5u) << "pass " << pass << ": the requests stay as long as the limit lets them";
    }
}

TEST_F(ModbusWidePlanning, KeepsToAStationsConfiguredLimit) {
    StationOverride own;
    own.station = kStation;
    own.maxBlockRegisters = 10;
    portOptions.stations.push_back(own);
    slave.maxReadRegisters = 10;
    Open();
    std::vector<TagAddress> tags;
    for (int32_t e = 1; e <= 40; e += 3)
        tags.push_back(MakeTag(3, e, DT_WORD));
    tags.push_back(MakeTag(3, 41, DT_FLOAT));
    Learn(tags);
    for (int pass = 0; pass < 3; ++pass) {
        const std::vector<Request> requests = Pass(tags);
        for (const Request &request : requests)
            EXPECT_LE(request.count, 10) << "pass " << pass;
        // Tags three apart: 4x1..4x10, 4x13..4x22, 4x25..4x34, 4x37..4x42.
        EXPECT_EQ(requests.size(), 4u) << "pass " << pass;
    }
}

TEST_F(ModbusWidePlanning, ATagWithItsOwnCountReadsWhatItNames) {
    Open();
    const std::vector<TagAddress> tags = {MakeTag(3, 1, DT_WORD), MakeTag(3, 100, DT_WORD, 3),
                                          MakeTag(3, 110, DT_FLOAT, 2)};
    Learn(tags);
    EXPECT_EQ(Pass(tags), (std::vector<Request>{{FC_READ_HOLDING_REGISTERS, 0, 1},
                                                {FC_READ_HOLDING_REGISTERS, 99, 3},
                                                {FC_READ_HOLDING_REGISTERS, 109, 3}}));
}

} // namespace
