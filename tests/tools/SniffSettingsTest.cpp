// Finding a line's rate and parity by listening. On a pseudo-terminal the
// rate is not physical, so the windows are recorded here: Modbus traffic
// sent at one setting is put on a line as bits and taken off it by a
// receiver at each candidate setting (sampling mid-bit, dropping characters
// with a parity or framing error, as the monitor's port does), and the search
// must settle on the setting the traffic was sent at.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "modbus/ModbusFrame.h"
#include "tools/SniffSettings.h"

namespace {

// How characters are put on the line: 8 data bits are fixed, and parity is "none", "even" or
// "odd". The receiver below checks a single stop bit whatever stopBits says.
struct CharacterFormat {
    uint32_t baud;
    std::string parity;
    int stopBits;
};

// Gives the bit that makes the number of ones even or odd. 0x03 has two ones, so it gets 0 for
// even and 1 for odd. Any text but "even" counts as odd, so callers must rule out "none" first.
int ParityBit(uint8_t value, const std::string &parity) {
    int ones = 0;
    for (int i = 0; i < 8; ++i)
        ones += (value >> i) & 1;
    return parity == "even" ? ones % 2 : 1 - ones % 2;
}

// The line's level over time: the times (ms) at which it changes.
class Line {
public:
    // Frames sent back to back in each, with `quietMs` between frames.
    Line(const std::vector<ByteString> &frames, const CharacterFormat &format, double quietMs) {
        const double bitMs = 1000.0 / format.baud;
        // Starts above 0 because Receive looks for a falling edge later than time 0; a first start
        // bit at 0 would be missed.
        double now = 1;
        for (const ByteString &frame : frames) {
            for (uint8_t value : frame) {
                // A character begins with a start bit of 0 and sends its data from the lowest bit
                // up. 0x01 with even parity becomes 0, 1, seven zeros, parity 1 and stop 1.
                std::vector<int> bits{0};
                for (int i = 0; i < 8; ++i)
                    bits.push_back((value >> i) & 1);
                if (format.parity != "none")
                    bits.push_back(ParityBit(value, format.parity));
                for (int i = 0; i < format.stopBits; ++i)
                    bits.push_back(1);
                for (int bit : bits) {
                    Level(now, bit);
                    now += bitMs;
                }
            }
            // The last stop bit left the line at 1, so quiet needs no change of level, only time.
            now += quietMs;
        }
    }

    // What a receiver at `format` takes off the line: each character at the
    // time of its stop bit; those with a parity or framing error left out.
    std::vector<TimedByte> Receive(const CharacterFormat &format) const {
        const double bitMs = 1000.0 / format.baud;
        std::vector<TimedByte> received;
        // Only edges after this time can start a character. Each pass moves it past the edge just
        // handled, which is what ends the loop.
        double from = 0;
        for (;;) {
            const auto fall = std::find_if(changes.begin(), changes.end(), [&](const Change &change) {
                return change.timeMs > from && change.level == 0;
            });
            if (fall == changes.end())
                break;
            const double start = fall->timeMs;
            // Samples in the middle of a bit, counted from the falling edge: bit 0 is the start
            // bit, 1 to 8 are data, and 9 is the parity or the stop bit.
            const auto sample = [&](double bit) { return LevelAt(start + (bit + 0.5) * bitMs); };
            // At a rate far below the sender's, a low pulse can be over before half a bit has
            // passed. At 1200 baud that is 0.42 ms, while a bit at 115200 lasts 0.009 ms.
            if (sample(0) != 0) { // a glitch, not a start bit
                from = start + 0.5 * bitMs;
                continue;
            }
            uint8_t value = 0;
            for (int i = 0; i < 8; ++i)
                value = static_cast<uint8_t>(value | (sample(1 + i) << i));
            // Position of the next bit to check. With parity, bit 9 is compared and the stop bit
            // is 10; without it, bit 9 is the stop bit.
            int next = 9;
            bool good = true;
            if (format.parity != "none")
                good = sample(next++) == ParityBit(value, format.parity);
            good = good && sample(next) == 1;
            // The search goes on from mid-stop, also after a bad character. The next start bit may
            // fall as soon as half a bit later and must not be skipped.
            from = start + (next + 0.5) * bitMs;
            if (good)
                received.push_back(TimedByte{value, from});
        }
        return received;
    }

private:
    struct Change {
        double timeMs;
        int level;
    };
    // Stores a change only when the level differs, so equal bits in a row make one entry. Calls
    // must come in order of time, since LevelAt does a binary search over the list.
    void Level(double timeMs, int level) {
        if (level != current)
            changes.push_back(Change{timeMs, level});
        current = level;
    }
    int LevelAt(double timeMs) const {
        // Finds the first change after the time asked for; the one before it set the level. At the
        // very moment of a change the new level counts, and before the first change the line is
        // idle at 1.
        const auto after = std::upper_bound(changes.begin(), changes.end(), timeMs,
                                            [](double time, const Change &change) { return time < change.timeMs; });
        return after == changes.begin() ? 1 : std::prev(after)->level;
    }

    std::vector<Change> changes;
    int current = 1;
};

ToolCommand Searching(bool autoBaud, bool autoParity) {
    ToolCommand command;
    command.autoBaud = autoBaud;
    command.autoParity = autoParity;
    return command;
}

ByteString WithCrc(ByteString frame) {
    AppendCrc(frame);
    return frame;
}

// A master polling two stations: a window's worth of requests and replies.
std::vector<ByteString> Traffic() {
    std::vector<ByteString> frames;
    // The pass number goes into the data, so the replies and writes differ from pass to pass and
    // their CRCs with them.
    for (int pass = 0; pass < 4; ++pass) {
        frames.push_back(BuildReadRequest(1, 3, 0, 4));
        frames.push_back(WithCrc({1, 3, 8, 0x03, 0xE8, 0x03, 0xE9, 0x12, 0x34, 0xAB, static_cast<uint8_t>(pass)}));
        frames.push_back(BuildReadRequest(7, 4, 100, 2));
        frames.push_back(WithCrc({7, 4, 4, 0x00, static_cast<uint8_t>(pass), 0xFF, 0x9C}));
        // The write is sent twice because the station's reply to it is an echo.
        frames.push_back(BuildWriteSingle(7, 6, 19, static_cast<uint16_t>(0x0100 + pass)));
        frames.push_back(BuildWriteSingle(7, 6, 19, static_cast<uint16_t>(0x0100 + pass)));
    }
    return frames;
}

// The parameter is the setting the traffic is sent at; the search itself is not told it.
class LineSettingSearch : public ::testing::TestWithParam<CharacterFormat> {};

TEST_P(LineSettingSearch, SettlesOnTheSettingTheTrafficWasSentAt) {
    const CharacterFormat sent = GetParam();
    const Line line(Traffic(), sent, 5);
    std::vector<std::string> tried;
    LineSetting found;
    // The first callback stands in for listening: it takes the same traffic off the line again at
    // each candidate setting. It asks for one stop bit even when two were sent, as the second
    // looks like an idle line. The other callback notes each setting once it is scored.
    const bool settled = FindLineSetting(
        Protocol::Modbus, SettingsToTry(Searching(true, true)),
        [&](const LineSetting &setting, std::vector<TimedByte> *sample) {
            *sample = line.Receive(CharacterFormat{setting.baud, setting.parity, 1});
            return true;
        },
        [&](const LineSetting &setting, const SettingScore &) { tried.push_back(SettingText(setting)); }, &found);
    ASSERT_TRUE(settled);
    EXPECT_EQ(SettingText(found), SettingText(LineSetting{sent.baud, sent.parity}));
    // The search must stop at the setting that fits, so the last one tried is the one found.
    EXPECT_EQ(tried.back(), SettingText(found));
}

// Without parity the traffic has two stop bits, so characters are 11 bits long in each of these
// formats, as Modbus RTU asks for.
INSTANTIATE_TEST_SUITE_P(Recorded, LineSettingSearch,
                         ::testing::Values(CharacterFormat{9600, "even", 1}, CharacterFormat{9600, "none", 2},
                                           CharacterFormat{19200, "odd", 1}, CharacterFormat{38400, "none", 2},
                                           CharacterFormat{115200, "even", 1}, CharacterFormat{4800, "odd", 1},
                                           CharacterFormat{1200, "none", 2}),
                         [](const ::testing::TestParamInfo<CharacterFormat> &info) {
                             return std::to_string(info.param.baud) + "_" + info.param.parity + "_" +
                                    std::to_string(info.param.stopBits) + "_stop_bits";
                         });

TEST(LineSettingSearch, TriesTheRatesAndParitiesGiven) {
    const auto texts = [](const ToolCommand &command) {
        std::vector<std::string> tried;
        for (const LineSetting &setting : SettingsToTry(command))
            tried.push_back(SettingText(setting));
        return tried;
    };
    // With the rate given and the parity left open, only the parities are gone through, at the
    // rate set on the line.
    ToolCommand command = Searching(false, true);
    command.line.baud = 19200;
    EXPECT_EQ(texts(command), (std::vector<std::string>{"19200 even", "19200 none", "19200 odd"}));
    command = Searching(false, false);
    // Lists are used in the order given, with all parities of one rate tried before the next rate.
    command.baudList = {9600, 38400};
    command.parityList = {"none", "even"};
    EXPECT_EQ(texts(command), (std::vector<std::string>{"9600 none", "9600 even", "38400 none", "38400 even"}));
    command = Searching(true, false);
    command.line.parity = "odd";
    // With only the rate left open, each of the 15 rates comes once, with the parity set on the
    // line.
    EXPECT_EQ(texts(command).size(), 15u);
    EXPECT_EQ(texts(command).front(), "9600 odd");
}

TEST(LineSettingSearch, AQuietOrNoisyLineFitsNoSetting) {
    LineSetting found;
    // Leaves the sample empty but still returns true, so a quiet line is a window without bytes
    // and not a failed read.
    const auto nothing = [](const LineSetting &, std::vector<TimedByte> *) { return true; };
    const auto noise = [](const LineSetting &, std::vector<TimedByte> *sample) {
        // As 37 is odd, the bytes run through all 256 values before they repeat: 11, 48, 85 and so
        // on. Nothing in them is built as a frame.
        for (int i = 0; i < 400; ++i)
            sample->push_back(TimedByte{static_cast<uint8_t>(i * 37 + 11), i * 1.0});
        return true;
    };
    const auto ignore = [](const LineSetting &, const SettingScore &) {};
    const std::vector<LineSetting> candidates = SettingsToTry(Searching(true, true));
    EXPECT_FALSE(FindLineSetting(Protocol::Modbus, candidates, nothing, ignore, &found));
    EXPECT_FALSE(FindLineSetting(Protocol::Modbus, candidates, noise, ignore, &found));
}

TEST(LineSettingSearch, AFewGoodFramesAmongMuchNoiseDoNotFit) {
    std::vector<TimedByte> sample;
    // Each 8-byte request is followed by 20 bytes of 0xFF, so 40 of the 56 bytes are noise. All
    // arrive at time 0, which leaves no gap to part them.
    for (const ByteString &frame : {BuildReadRequest(1, 3, 0, 1), BuildReadRequest(1, 3, 0, 1)}) {
        for (uint8_t byte : frame)
            sample.push_back(TimedByte{byte, 0});
        for (int i = 0; i < 20; ++i)
            sample.push_back(TimedByte{0xFF, 0});
    }
    const SettingScore score = ScoreSample(Protocol::Modbus, 9600, sample);
    EXPECT_EQ(score.goodFrames, 2u);
    // Both requests are found and counted as good, yet that alone is not enough: the noise around
    // them has to weigh against the setting.
    EXPECT_FALSE(SettingFits(score));
}

} // namespace
