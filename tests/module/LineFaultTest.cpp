// One table of line faults, run on the simulated platform for both drivers.
// A device answers every request (its read values change with every answer,
// so that an answer taken for the wrong request shows), and a fault spoils
// every other answer, or every one. Whatever the line does:
// - a read that succeeds hands out the value the device sent in answer to
//   this call's request; otherwise the failure is reported;
// - a write that succeeds was carried out by the device; otherwise the
//   failure is reported;
// - every call returns within the bound the exchanges keep.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modbus/CModbusDriver.h"
#include "modbus/ModbusFrame.h"
#include "serial/CommLink.h"
#include "serial/Exchange.h"
#include "serial/PortEventTable.h"
#include "serial/PortOptions.h"
#include "tests/modbus/ModbusSlaveModel.h"
#include "tests/modbus/ModbusTag.h"
#include "tests/module/CheckedCalls.h"
#include "tests/module/SimulatedLineSetup.h"
#include "tests/module/TestDrivers.h"
#include "tests/serial/support/SimulatedPlatform.h"
#include "zascii/CZASCIIDriver.h"
#include "zascii/ZAsciiInstrument.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Protocol { Modbus, ZAscii };

enum class LineFault {
    None,
    LateBeforeTheNextRequest, // the answer comes after the time-out, before the next request
    LateAfterTheNextRequest,  // the answer comes just after the next request went out
    SlowerThanTheTimeout,     // every answer after the time-out
    NoiseBefore,
    NoiseInside,
    NoiseAfter,
    CutByAPause,   // the second half 200 ms after the first
    OtherStation,  // the answer names another station
    WrongFunction, // Modbus: another function code; Z-ASCII: another parameter
    Refusal,       // Modbus: an exception reply; Z-ASCII: no terminator
    BadCheck,      // the CRC or checksum is wrong
    OneByte,       // only the first byte
    NeverQuiet,    // the answer and then endless noise
    PortReadFails, // the port's read fails while the answer comes in
    ReadNeverEnds, // the port's read never completes
    // Besides the answer, the line carries the device's last read answer
    // over and over, a pause of repeatPauseMs between the copies (a device
    // or gateway stuck repeating it): already going when the request goes
    // out, or starting right after it.
    RepeatedOldFrame,
    RepeatedOldFrameAfterTheRequest,
};

struct FaultRow {
    const char *name;
    LineFault fault;
    bool everyAnswer;           // otherwise every other answer, from the first
    uint32_t repeatPauseMs = 0; // RepeatedOldFrame*
};

constexpr int32_t kTimeoutMs = 100;
constexpr uint8_t kStation = 1;
// How long a repeating line goes on after a request: past the exchange's
// bound, so that the copies also meet the recovery after a failure.
constexpr uint64_t kRepeatSpanMs = 300;

Bytes WithCrc(Bytes frame) {
    ByteString withCrc(frame.begin(), frame.end());
    AppendCrc(withCrc);
    return Bytes(withCrc.begin(), withCrc.end());
}

// A line that echoes every request (a two-wire adapter that hears itself),
// with Echo=on, beside the plain line.
enum class Echo { Off, On };

PortOptions lineOptions;
PortOptions LineOptions(int32_t) {
    return lineOptions;
}

class LineFaultTest : public ::testing::TestWithParam<std::tuple<FaultRow, Protocol, LineConfiguration, Echo>> {
protected:
    void SetUp() override {
        lineOptions = LineConfigurationOptions(std::get<2>(GetParam()));
        lineOptions.echo = Echoing();
        SetPortOptionsSource(&LineOptions);
        com1 = SimulatedPlatform::ComName(1);
        sim.AttachPort(com1, [this](const SimulatedPlatform::Frame &frame) { Answer(frame); });
        if (Modbus())
            driver = std::make_unique<StandaloneModbusDriver>();
        else
            driver = std::make_unique<StandaloneZAsciiDriver>();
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

    bool Modbus() const { return std::get<1>(GetParam()) == Protocol::Modbus; }
    bool Echoing() const { return std::get<3>(GetParam()) == Echo::On; }
    const FaultRow &Row() const { return std::get<0>(GetParam()); }

    bool Faulty(size_t index) const { return Row().everyAnswer || index % 2 == 0; }

    // The value the device reads out in answer to the request with this index.
    static int32_t ValueOfAnswer(size_t index) { return 1000 + static_cast<int32_t>(index); }

    // The device's proper answer to a request, carrying out writes.
    Bytes ProperAnswer(const Bytes &request, size_t index) {
        if (Modbus()) {
            slave.holdingRegisters[0] = static_cast<uint16_t>(ValueOfAnswer(index));
            const ByteString answer = slave.Answer(ByteString(request.begin(), request.end()));
            return Bytes(answer.begin(), answer.end());
        }
        ZAsciiRequest parsed;
        size_t consumed = 0;
        if (ParseZAsciiRequest(reinterpret_cast<const char *>(request.data()), request.size(), &parsed, &consumed) !=
            ZAsciiParse::Complete)
            return {};
        if (!parsed.read)
            zasciiWritten = parsed.value;
        const std::string text = AnswerZAsciiRequest(parsed, std::to_string(ValueOfAnswer(index)), ZAsciiFault::None);
        return Bytes(text.begin(), text.end());
    }

    // What the fault makes of an answer, for the faults that change its bytes.
    Bytes Spoiled(const Bytes &request, Bytes answer) {
        if (answer.empty())
            return answer;
        switch (Row().fault) {
        case LineFault::NoiseBefore:
            answer.insert(answer.begin(), {0xFF, 0xFE});
            return answer;
        case LineFault::NoiseInside:
            answer.insert(answer.begin() + static_cast<std::ptrdiff_t>(answer.size() / 2), 0x55);
            return answer;
        case LineFault::NoiseAfter:
            answer.insert(answer.end(), {0xFF, 0xFE});
            return answer;
        case LineFault::OtherStation:
            if (Modbus()) {
                answer.resize(answer.size() - 2);
                answer[0] = kStation + 1;
                return WithCrc(answer);
            }
            return ZAsciiAnswer(request, ZAsciiFault::WrongEcho);
        case LineFault::WrongFunction:
            if (Modbus()) {
                answer.resize(answer.size() - 2);
                answer[1] = static_cast<uint8_t>(answer[1] ^ 0x04);
                return WithCrc(answer);
            }
            return ZAsciiAnswer(request, ZAsciiFault::WrongEcho);
        case LineFault::Refusal:
            if (Modbus())
                return WithCrc({kStation, static_cast<uint8_t>(request[1] | 0x80), 0x04});
            return ZAsciiAnswer(request, ZAsciiFault::NoTerminator);
        case LineFault::BadCheck:
            if (Modbus()) {
                answer.back() = static_cast<uint8_t>(answer.back() ^ 0x01);
                return answer;
            }
            return ZAsciiAnswer(request, ZAsciiFault::BadChecksum);
        case LineFault::OneByte:
            return Bytes{answer[0]};
        case LineFault::NeverQuiet:
            answer.insert(answer.end(), 70000, 0x5A);
            return answer;
        default:
            return answer;
        }
    }

    Bytes ZAsciiAnswer(const Bytes &request, ZAsciiFault fault) {
        ZAsciiRequest parsed;
        size_t consumed = 0;
        ParseZAsciiRequest(reinterpret_cast<const char *>(request.data()), request.size(), &parsed, &consumed);
        const std::string text =
            AnswerZAsciiRequest(parsed, std::to_string(ValueOfAnswer(sim.Frames(com1).size() - 1)), fault);
        return Bytes(text.begin(), text.end());
    }

    bool IsRead(const Bytes &request) const {
        if (Modbus())
            return request.size() > 1 && request[1] >= 1 && request[1] <= 4;
        ZAsciiRequest parsed;
        size_t consumed = 0;
        return ParseZAsciiRequest(reinterpret_cast<const char *>(request.data()), request.size(), &parsed, &consumed) ==
                   ZAsciiParse::Complete &&
               parsed.read;
    }

    // Copies of the last read answer, one byte a millisecond, the pause
    // between them, from `first` (a time in the past: those bytes came while
    // the request was on the line) until the span ends.
    void Repeat(const Bytes &old, uint64_t requestTime, uint64_t first) {
        const uint64_t step = old.size() + Row().repeatPauseMs;
        for (uint64_t at = first; at < requestTime + kRepeatSpanMs; at += step)
            sim.ScheduleBytes(com1, at, old, 1);
    }

    void Answer(const SimulatedPlatform::Frame &frame) {
        if (Echoing())
            sim.ScheduleBytes(com1, frame.time, frame.bytes, 0); // heard back as it went out
        const size_t index = sim.Frames(com1).size() - 1;
        const Bytes proper = ProperAnswer(frame.bytes, index);
        const Bytes old = lastReadAnswer;
        if (IsRead(frame.bytes))
            lastReadAnswer = proper;
        const uint64_t prompt = frame.time + 20;
        if (!heldBack.empty()) {
            // The late answer to the request before lands just after this one went out.
            sim.ScheduleBytes(com1, frame.time + 5, heldBack, 1);
            heldBack.clear();
        }
        if (!Faulty(index) || proper.empty()) {
            sim.ScheduleBytes(com1, prompt, proper, 1);
            return;
        }
        switch (Row().fault) {
        case LineFault::LateBeforeTheNextRequest:
        case LineFault::SlowerThanTheTimeout:
            sim.ScheduleBytes(com1, frame.time + kTimeoutMs + 60, proper, 1);
            return;
        case LineFault::LateAfterTheNextRequest:
            heldBack = proper;
            return;
        case LineFault::CutByAPause: {
            const size_t half = proper.size() / 2;
            sim.ScheduleBytes(com1, prompt, Bytes(proper.begin(), proper.begin() + half), 1);
            sim.ScheduleBytes(com1, prompt + 200, Bytes(proper.begin() + half, proper.end()), 1);
            return;
        }
        case LineFault::PortReadFails:
            sim.InjectFault(SimulatedPlatform::Op::ReadFile, 1);
            sim.ScheduleBytes(com1, prompt, proper, 1);
            return;
        case LineFault::ReadNeverEnds:
            sim.InjectFault(SimulatedPlatform::Op::ReadFile, 1, SimulatedPlatform::kPendForever);
            sim.ScheduleBytes(com1, prompt, proper, 1);
            return;
        case LineFault::RepeatedOldFrame:
            // A copy is on the line as the request leaves: half of it came meanwhile.
            if (!old.empty())
                Repeat(old, frame.time, frame.time - old.size() / 2);
            sim.ScheduleBytes(com1, prompt, proper, 1);
            return;
        case LineFault::RepeatedOldFrameAfterTheRequest:
            if (!old.empty())
                Repeat(old, frame.time, frame.time + 1);
            sim.ScheduleBytes(com1, prompt, proper, 1);
            return;
        default:
            sim.ScheduleBytes(com1, prompt, Spoiled(frame.bytes, proper), 0);
            return;
        }
    }

    // The longest a call may take by the README: a read one exchange, a
    // write three (its attempts).
    uint64_t CallBound(int exchanges) const {
        const uint32_t longest =
            Modbus() ? CModbusDriver::LongestReplyFor(PortOptionsForPort(0)) : CZASCIIDriver::kLongestReply;
        // An echoing line's exchange also waits up to the time-out for the echo.
        const uint64_t echo = Echoing() ? kTimeoutMs + kExchangePollMs : 0;
        return exchanges * (campaign::ExchangeBoundMs(kTimeoutMs, longest, 9600) + echo);
    }

    void Read(int round) {
        int32_t station = kStation;
        TagAddress tag = Modbus() ? MakeTag(3, 1, DT_SHORT) : ZAsciiTag(0, 12);
        TagValue value{};
        const size_t before = sim.Frames(com1).size();
        const uint64_t start = sim.Now();
        const int32_t result = driver->ReadTag(&station, &tag, &value);
        const size_t after = sim.Frames(com1).size();
        EXPECT_LE(sim.Now() - start, CallBound(1)) << "read " << round;
        if (result != 1) {
            EXPECT_EQ(driver->Error().GetCode(0), ERR_READ) << "read " << round;
            ++failures;
            return;
        }
        ASSERT_EQ(after, before + 1) << "read " << round << " succeeded without its own request";
        EXPECT_EQ(value.ShortValue, ValueOfAnswer(before)) << "read " << round << ": a value the device did not send "
                                                           << "in answer to this request";
        ++goodReads;
    }

    void Write(int round) {
        int32_t station = kStation;
        TagAddress tag = Modbus() ? MakeTag(3, 2, DT_SHORT) : ZAsciiTag(1, 7);
        TagValue value{};
        value.ShortValue = 500 + round;
        const uint64_t start = sim.Now();
        const int32_t result = driver->WriteTag(&station, &tag, &value);
        EXPECT_LE(sim.Now() - start, CallBound(3)) << "write " << round;
        if (result != 1) {
            EXPECT_EQ(driver->Error().GetCode(0), ERR_WRITE) << "write " << round;
            ++failures;
            return;
        }
        const int32_t held = Modbus() ? slave.holdingRegisters[1] : zasciiWritten;
        EXPECT_EQ(held, value.ShortValue) << "write " << round << " reported done, but the device does not hold it";
        ++goodWrites;
    }

    static TagAddress ZAsciiTag(int16_t area, int32_t parameter) {
        TagAddress tag{};
        tag.Area = area;
        tag.Offset = parameter;
        tag.DataType = DT_SHORT;
        return tag;
    }

    SimulatedPlatform sim;
    std::string com1;
    ModbusSlaveModel slave{kStation};
    int32_t zasciiWritten = -1;
    Bytes heldBack;
    Bytes lastReadAnswer;
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    std::unique_ptr<CDeviceDriver> driver;
    int goodReads = 0;
    int goodWrites = 0;
    int failures = 0;
};

TEST_P(LineFaultTest, NoWrongValueNoFalseSuccessEveryCallBounded) {
    if (Modbus()) {
        TagValue value{};
        int32_t station = kStation;
        TagAddress tag = MakeTag(3, 1, DT_SHORT);
        ASSERT_EQ(driver->ReadTag(&station, &tag, &value), 0); // the first pass takes the tag in
    }
    for (int round = 0; round < 4; ++round) {
        Read(round);
        Write(round);
        Read(round);
    }
    if (Row().fault == LineFault::None) {
        EXPECT_EQ(failures, 0);
    } else if (!Row().everyAnswer) {
        // The clean answers in between still get through once the line recovered.
        EXPECT_GT(goodReads + goodWrites, 0);
    }
}

const FaultRow kRows[] = {
    {"None", LineFault::None, true},
    {"LateBeforeTheNextRequest", LineFault::LateBeforeTheNextRequest, false},
    {"LateAfterTheNextRequest", LineFault::LateAfterTheNextRequest, false},
    {"SlowerThanTheTimeout", LineFault::SlowerThanTheTimeout, true},
    {"NoiseBefore", LineFault::NoiseBefore, false},
    {"NoiseInside", LineFault::NoiseInside, false},
    {"NoiseAfter", LineFault::NoiseAfter, false},
    {"CutByAPause", LineFault::CutByAPause, false},
    {"OtherStation", LineFault::OtherStation, false},
    {"WrongFunction", LineFault::WrongFunction, false},
    {"Refusal", LineFault::Refusal, false},
    {"BadCheck", LineFault::BadCheck, false},
    {"OneByte", LineFault::OneByte, false},
    {"NeverQuiet", LineFault::NeverQuiet, false},
    {"PortReadFails", LineFault::PortReadFails, false},
    {"ReadNeverEnds", LineFault::ReadNeverEnds, false},
    // The pauses: shorter than the 3.5 characters that end a frame (4 ms at
    // 9600 8E1), just longer, shorter than the fixed exchange's quiet read,
    // longer than the time-out.
    {"RepeatedOldFrame2ms", LineFault::RepeatedOldFrame, false, 2},
    {"RepeatedOldFrame5ms", LineFault::RepeatedOldFrame, false, 5},
    {"RepeatedOldFrame20ms", LineFault::RepeatedOldFrame, false, 20},
    {"RepeatedOldFrame100ms", LineFault::RepeatedOldFrame, false, 100},
    {"RepeatedOldFrameAfterTheRequest2ms", LineFault::RepeatedOldFrameAfterTheRequest, false, 2},
};

INSTANTIATE_TEST_SUITE_P(Faults, LineFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values(Protocol::Modbus, Protocol::ZAscii),
                                            ::testing::ValuesIn(kLineConfigurations),
                                            ::testing::Values(Echo::Off, Echo::On)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Protocol::Modbus ? "_Modbus" : "_ZAscii") +
                                    LineConfigurationSuffix(std::get<2>(info.param)) +
                                    (std::get<3>(info.param) == Echo::On ? "_Echo" : "");
                         });

} // namespace
