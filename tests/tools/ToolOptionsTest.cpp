// The command line: what each form gives, what is refused, and how the line
// options become the host's settings records.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/TagRecords.h"
#include "tools/ToolOptions.h"

namespace {

std::vector<std::string> Split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

ToolCommand Parse(const std::string &line) {
    const ParsedCommandLine parsed = ParseToolArguments(Split(line));
    EXPECT_TRUE(parsed.ok) << line << ": " << parsed.error;
    return parsed.command;
}

struct RefusedCase {
    const char *line;
    const char *reason; // part of the message
};

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, SaysWhy) {
    const ParsedCommandLine parsed = ParseToolArguments(Split(GetParam().line));
    EXPECT_FALSE(parsed.ok);
    EXPECT_NE(parsed.error.find(GetParam().reason), std::string::npos) << parsed.error;
}

const RefusedCase kRefused[] = {
    {"", "no command"},
    {"frob", "unknown command 'frob'"},
    {"poll 4x1", "needs --port"},
    {"poll --port /dev/ttyS0", "at least one tag"},
    {"poll --port /dev/ttyS0 --baud 9601 4x1", "--baud"},
    {"poll --port /dev/ttyS0 --baud 0 4x1", "--baud"},
    {"poll --port /dev/ttyS0 --baud -9600 4x1", "--baud"},
    {"poll --port /dev/ttyS0 --data-bits 6 4x1", "--data-bits"},
    {"poll --port /dev/ttyS0 --parity ungerade 4x1", "--parity"},
    {"poll --port /dev/ttyS0 --stop-bits 1.5 4x1", "--stop-bits"},
    {"poll --port /dev/ttyS0 --timeout 10s 4x1", "--timeout"},
    {"poll --port /dev/ttyS0 --timeout 600001 4x1", "--timeout"},
    {"poll --port /dev/ttyS0 --protocol dnp3 4x1", "--protocol"},
    {"poll --port /dev/ttyS0 --count -1 4x1", "--count"},
    {"poll --port /dev/ttyS0 --interval", "needs a value"},
    {"poll --port /dev/ttyS0 4x1:double", "unknown data type 'double'"},
    {"poll --port /dev/ttyS0 4x1=5", "use write"},
    {"poll --port /dev/ttyS0 :float", "no tag address"},
    {"poll --port /dev/ttyS0 --rs485=yes 4x1", "takes no value"},
    {"poll --port /dev/ttyS0 --line-rate 4x1", "does not belong"},
    {"poll --port /dev/ttyS0 --stations 1 4x1", "unknown option --stations"},
    {"write --port /dev/ttyS0 4x1", "TAG=VALUE"},
    {"write --port /dev/ttyS0 4x1=", "no value"},
    {"write --port /dev/ttyS0 --interval 5 4x1=1", "unknown option --interval"},
    {"demo --passes 2", "--passes"},
    {"demo 4x1", "unexpected argument"},
    {"simulate --stations 1,248", "--stations"},
    {"simulate --stations 1,,2", "--stations"},
    {"simulate --zascii-stations 0", "--zascii-stations"},
    {"simulate --reply-delay 60001", "--reply-delay"},
    {"simulate --port /dev/ttyS0", "unknown option --port"},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusedCommandLine, ::testing::ValuesIn(kRefused));

TEST(CommandLine, PollWithEveryLineOption) {
    const ToolCommand c = Parse("poll --protocol zascii --port /dev/ttyUSB0 --baud 19200 --data-bits 7 "
                                "--parity even --stop-bits 2 --rs485 --timeout 250 --station 5 "
                                "--interval 100 --count 3 --trace RPARA12:float WPARA7");
    EXPECT_EQ(c.kind, CommandKind::Poll);
    EXPECT_EQ(c.protocol, Protocol::ZAscii);
    EXPECT_EQ(c.line.port, "/dev/ttyUSB0");
    EXPECT_EQ(c.line.baud, 19200u);
    EXPECT_EQ(c.line.dataBits, 7);
    EXPECT_EQ(c.line.parity, "even");
    EXPECT_EQ(c.line.stopBits, 2);
    EXPECT_TRUE(c.line.rs485);
    EXPECT_EQ(c.line.timeoutMs, 250);
    EXPECT_EQ(c.station, "5");
    EXPECT_EQ(c.intervalMs, 100u);
    EXPECT_EQ(c.count, 3u);
    EXPECT_TRUE(c.trace);
    ASSERT_EQ(c.tags.size(), 2u);
    EXPECT_EQ(c.tags[0].address, "RPARA12");
    EXPECT_EQ(c.tags[0].dataType, DT_FLOAT);
    EXPECT_EQ(c.tags[1].address, "WPARA7");
    EXPECT_EQ(c.tags[1].dataType, DT_SHORT);
}

TEST(CommandLine, DefaultsAndInlineValues) {
    const ToolCommand c = Parse("poll --port=COM3 4x10,5 0x1 1X7 commerror 3x1:BCD");
    EXPECT_EQ(c.protocol, Protocol::Modbus);
    EXPECT_EQ(c.line.port, "COM3");
    EXPECT_EQ(c.line.baud, 9600u);
    EXPECT_EQ(c.line.dataBits, 8);
    EXPECT_EQ(c.line.parity, "none");
    EXPECT_EQ(c.line.stopBits, 1);
    EXPECT_FALSE(c.line.rs485);
    EXPECT_EQ(c.line.timeoutMs, 1000);
    EXPECT_EQ(c.station, "1");
    EXPECT_EQ(c.count, 1u);
    ASSERT_EQ(c.tags.size(), 5u);
    EXPECT_EQ(c.tags[0].address, "4x10,5");
    EXPECT_EQ(c.tags[0].dataType, DT_SHORT);
    EXPECT_EQ(c.tags[1].dataType, DT_BIT);
    EXPECT_EQ(c.tags[2].dataType, DT_BIT);
    EXPECT_EQ(c.tags[3].dataType, DT_BIT);
    EXPECT_EQ(c.tags[4].dataType, DT_BCD);
}

TEST(CommandLine, WriteKeepsValueTexts) {
    const ToolCommand c = Parse("write --port /dev/pts/3 4x1:float=-2.5 0x3=1 WPARA2=-0007");
    ASSERT_EQ(c.tags.size(), 3u);
    EXPECT_EQ(c.tags[0].address, "4x1");
    EXPECT_EQ(c.tags[0].dataType, DT_FLOAT);
    EXPECT_EQ(c.tags[0].valueText, "-2.5");
    EXPECT_EQ(c.tags[1].dataType, DT_BIT);
    EXPECT_EQ(c.tags[2].valueText, "-0007");
}

TEST(CommandLine, SimulateAndDemoAndHelp) {
    const ToolCommand s = Parse("simulate --stations 3,1,3 --zascii-stations none --line-rate --baud 1200 "
                                "--reply-delay 15 --duration 2000 --device /dev/ttyUSB1");
    EXPECT_EQ(s.kind, CommandKind::Simulate);
    EXPECT_EQ(s.modbusStations, (std::vector<int32_t>{3, 1}));
    EXPECT_TRUE(s.zasciiStations.empty());
    EXPECT_TRUE(s.lineRate);
    EXPECT_EQ(s.line.baud, 1200u);
    EXPECT_EQ(s.replyDelayMs, 15u);
    EXPECT_EQ(s.durationMs, 2000);
    EXPECT_EQ(s.device, "/dev/ttyUSB1");
    EXPECT_EQ(Parse("simulate").durationMs, -1);

    const ToolCommand d = Parse("demo --passes 4 --trace");
    EXPECT_EQ(d.kind, CommandKind::Demo);
    EXPECT_EQ(d.passes, 4u);
    EXPECT_TRUE(d.trace);

    EXPECT_EQ(Parse("--help").kind, CommandKind::Help);
    EXPECT_EQ(Parse("poll --port x -h").kind, CommandKind::Help);
}

TEST(HostTables, BaudRatesByIndex) {
    const uint32_t rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                              19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int32_t index = 0; index < 15; ++index)
        EXPECT_EQ(BaudIndexFor(rates[index]), index) << rates[index];
    EXPECT_EQ(BaudIndexFor(230400), -1);
    EXPECT_EQ(BaudIndexFor(0), -1);
}

TEST(HostTables, ParityByIndex) {
    EXPECT_EQ(ParityIndexFor("odd"), 0);
    EXPECT_EQ(ParityIndexFor("even"), 1);
    EXPECT_EQ(ParityIndexFor("none"), 2);
    EXPECT_EQ(ParityIndexFor("mark"), 3);
    EXPECT_EQ(ParityIndexFor("Space"), 4);
    EXPECT_EQ(ParityIndexFor("n"), -1);
}

TEST(HostTables, SettingsRecordFromTheOptions) {
    LineOptions line;
    line.baud = 19200;
    line.dataBits = 7;
    line.parity = "even";
    line.stopBits = 2;
    line.rs485 = true;
    line.timeoutMs = 300;
    const CommSettings settings = MakeCommSettings(line, 2);
    EXPECT_EQ(settings.Port, 2);
    EXPECT_EQ(settings.BaudIndex, 8u);
    EXPECT_EQ(settings.EightDataBits, 0);
    EXPECT_EQ(settings.TwoStopBits, 1);
    EXPECT_EQ(settings.ParityIndex, 1);
    EXPECT_EQ(settings.DirectionMode, 1);
    EXPECT_EQ(settings.TimeoutMs, 300);

    const CommSettings plain = MakeCommSettings(LineOptions(), 0);
    EXPECT_EQ(plain.BaudIndex, 6u);
    EXPECT_EQ(plain.EightDataBits, 1);
    EXPECT_EQ(plain.TwoStopBits, 0);
    EXPECT_EQ(plain.ParityIndex, 2);
    EXPECT_EQ(plain.DirectionMode, 0);
}

TEST(DataTypeNames, RoundTrip) {
    for (int16_t type : {DT_BIT, DT_SHORT, DT_WORD, DT_BCD, DT_LONG, DT_FLOAT})
        EXPECT_EQ(DataTypeForName(DataTypeName(type)), type);
    EXPECT_EQ(DataTypeForName("FLOAT"), DT_FLOAT);
    EXPECT_EQ(DataTypeForName("int"), 0);
}

} // namespace
