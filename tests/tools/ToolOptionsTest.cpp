// The command line: what each form gives, what is refused, and how the line
// options become the host's settings records.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/TagRecords.h"
#include "tests/tools/Words.h"
#include "tools/TagArgumentText.h"
#include "tools/ToolOptions.h"

namespace {

// Returns the command even when parsing was refused: the EXPECT marks the test failed but does not
// stop it. Callers therefore have to assert the size of a list before they index into it. Lines
// meant to be refused go to ParseToolArguments directly instead.
ToolCommand Parse(const std::string &line) {
    const ParsedCommandLine parsed = ParseToolArguments(Words(line));
    EXPECT_TRUE(parsed.ok) << line << ": " << parsed.error;
    return parsed.command;
}

// The reason is matched as a substring, so a row can pin a whole phrase or just the option name,
// which leaves the wording around it free to change.
struct RefusedCase {
    const char *line;
    const char *reason; // part of the message
};

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

// Checking the message as well as the flag matters: a line refused for some other mistake would
// pass on the flag alone, and the row would no longer cover the rule it was written for.
TEST_P(RefusedCommandLine, SaysWhy) {
    const ParsedCommandLine parsed = ParseToolArguments(Words(GetParam().line));
    EXPECT_FALSE(parsed.ok);
    EXPECT_NE(parsed.error.find(GetParam().reason), std::string::npos) << parsed.error;
}

// A row should hold a single mistake, or the parser may report a different one first. Several rows
// sit just past a limit: 126 registers where 1 to 125 are allowed, or 4x1-4x3000, which spans 3000
// elements against the 2048 a range may have. For --holes the rows cover element 0, a range across
// two areas (4x5-3x9), a backward range (4x9-4x5) and a trailing comma. An option that belongs to
// another command is refused with a hint naming that command.
const RefusedCase kRefused[] = {
    {"", "no command"},
    {"frob", "unknown command 'frob'"},
    {"poll 4x1", "needs --port"},
    {"poll -p /dev/null -b 500000 4x1", "bad value '500000' for --baud"},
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
    {"poll --port /dev/ttyS0 --line-rate 4x1", "unknown option --line-rate for 'poll' (an option of simulate)"},
    {"poll --port /dev/ttyS0 --stations 1 4x1", "unknown option --stations"},
    {"write --port /dev/ttyS0 4x1", "TAG=VALUE"},
    {"write --port /dev/ttyS0 4x1=", "no value"},
    {"poll --port /dev/ttyS0 -d 7 4x1", "Modbus RTU needs 8 data bits"},
    {"scan --port /dev/ttyS0 --data-bits 7", "Modbus RTU needs 8 data bits"},
    {"help frob", "help: unknown command 'frob'"},
    {"help poll write", "help takes one command"},
    {"write --port /dev/ttyS0 --interval 5 4x1=1", "unknown option --interval"},
    {"demo --passes 2", "--passes"},
    {"demo 4x1", "unexpected argument"},
    {"simulate --stations 1,248", "--stations"},
    {"simulate --stations 1,,2", "--stations"},
    {"simulate --zascii-stations 0", "--zascii-stations"},
    {"simulate --reply-delay 60001", "--reply-delay"},
    {"simulate --port /dev/ttyS0", "unknown option --port"},
    {"poll -p", "option -p needs a value"},
    {"poll -p /dev/ttyS0 -z 4x1", "unknown option -z for 'poll'"},
    {"poll -p /dev/ttyS0 -n 5 4x1", "unknown option -n for 'poll' (an option of demo)"},
    {"poll -p /dev/ttyS0 --format xml 4x1", "--format"},
    {"poll -p /dev/ttyS0 --station 1,,2 4x1", "--station"},
    {"poll -p /dev/ttyS0 4x1-3x5", "bad range '4x1-3x5'"},
    {"poll -p /dev/ttyS0 4x5-4x1", "bad range '4x5-4x1'"},
    {"poll -p /dev/ttyS0 4x1-4x3000", "more than 2048 elements"},
    {"poll -p /dev/ttyS0 4x1:short:float", "one type"},
    {"scan -p /dev/ttyS0 --stations 9-1", "--stations"},
    {"scan -p /dev/ttyS0 4x1 4x2", "one tag"},
    {"poll -p /dev/ttyS0 --word-order swapped 4x1", "--word-order swapped: WordOrder takes high-first or low-first"},
    {"poll -p /dev/ttyS0 --max-block-registers 0 4x1", "--max-block-registers 0: not a count of registers"},
    {"poll -p /dev/ttyS0 --max-block-registers 126 4x1", "1 to 125"},
    {"poll -p /dev/ttyS0 --hole-retry-ms -5 4x1", "--hole-retry-ms"},
    {"simulate --holes 4x0", "--holes"},
    {"simulate --holes 4x5-3x9", "--holes"},
    {"simulate --holes 4x9-4x5", "--holes"},
    {"simulate --holes 4x5,", "--holes"},
    {"simulate --holes 5x5", "--holes"},
    {"simulate --max-registers 0", "--max-registers"},
    {"simulate --max-registers 126", "--max-registers"},
    {"poll -p /dev/ttyS0 --holes 4x1 4x1", "unknown option --holes for 'poll' (an option of simulate)"},
};

// Without a name generator GoogleTest numbers these tests by row, so a row inserted in the middle
// renumbers the ones after it. Add new rows at the end if test filters refer to the numbers.
INSTANTIATE_TEST_SUITE_P(Table, RefusedCommandLine, ::testing::ValuesIn(kRefused));

// A poll line as it is typed, and what it gives: every option set, or the
// defaults with values written inline and the tag forms that need no type.
struct PollLineCase {
    // Becomes the suffix of the test name through the lambda at the instantiation, so it has to be
    // unique within the table and made of letters, digits or underscores.
    const char *name;
    const char *text;
    Protocol protocol;
    const char *port;
    uint32_t baud;
    int32_t dataBits;
    const char *parity;
    int32_t stopBits;
    bool rs485;
    int32_t timeoutMs;
    // Text and not a number, because --station also accepts a list such as 1,2.
    const char *station;
    uint32_t intervalMs;
    uint32_t count;
    bool trace;
    std::vector<std::pair<std::string, int16_t>> tags; // address and data type
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// PollLineCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const PollLineCase &c, std::ostream *os) {
    *os << c.text;
}

class PollLine : public ::testing::TestWithParam<PollLineCase> {};

TEST_P(PollLine, GivesTheCommand) {
    const PollLineCase &e = GetParam();
    const ToolCommand c = Parse(e.text);
    EXPECT_EQ(c.kind, CommandKind::Poll);
    EXPECT_EQ(c.protocol, e.protocol);
    EXPECT_EQ(c.line.port, e.port);
    EXPECT_EQ(c.line.baud, e.baud);
    EXPECT_EQ(c.line.dataBits, e.dataBits);
    EXPECT_EQ(c.line.parity, e.parity);
    EXPECT_EQ(c.line.stopBits, e.stopBits);
    EXPECT_EQ(c.line.rs485, e.rs485);
    EXPECT_EQ(c.line.timeoutMs, e.timeoutMs);
    EXPECT_EQ(c.station, e.station);
    EXPECT_EQ(c.intervalMs, e.intervalMs);
    EXPECT_EQ(c.count, e.count);
    EXPECT_EQ(c.trace, e.trace);
    // Fatal on purpose: the loop below indexes both lists with the same counter, and a shorter
    // c.tags would be read past its end.
    ASSERT_EQ(c.tags.size(), e.tags.size());
    for (size_t i = 0; i < e.tags.size(); ++i) {
        // The checks in the loop share their source lines, so the address is added to the failure
        // output to show which tag went wrong.
        SCOPED_TRACE(e.tags[i].first);
        EXPECT_EQ(c.tags[i].address, e.tags[i].first);
        EXPECT_EQ(c.tags[i].dataType, e.tags[i].second);
    }
}

// The initialisers are positional and follow the field order of PollLineCase. Neighbours such as
// intervalMs and count have the same type, so swapping them still compiles. The second row fixes
// the defaults: 9600 baud, 8 data bits, no parity, 1 stop bit, 1000 ms timeout, station 1,
// interval 1000 and count 1. It also fixes the types of untyped tags: 4x gives DT_SHORT, while 0x,
// 1X and commerror give DT_BIT. The tag 4x10,5 stays one tag with its count left in the address.
INSTANTIATE_TEST_SUITE_P(
    Lines, PollLine,
    ::testing::Values(
        PollLineCase{"EveryLineOption",
                     "poll --protocol zascii --port /dev/ttyUSB0 --baud 19200 --data-bits 7 --parity even "
                     "--stop-bits 2 --rs485 --timeout 250 --station 5 --interval 100 --count 3 --trace "
                     "RPARA12:float WPARA7",
                     Protocol::ZAscii,
                     "/dev/ttyUSB0",
                     19200,
                     7,
                     "even",
                     2,
                     true,
                     250,
                     "5",
                     100,
                     3,
                     true,
                     {{"RPARA12", DT_FLOAT}, {"WPARA7", DT_SHORT}}},
        PollLineCase{"DefaultsAndInlineValues",
                     "poll --port=COM3 4x10,5 0x1 1X7 commerror 3x1:BCD",
                     Protocol::Modbus,
                     "COM3",
                     9600,
                     8,
                     "none",
                     1,
                     false,
                     1000,
                     "1",
                     1000,
                     1,
                     false,
                     {{"4x10,5", DT_SHORT}, {"0x1", DT_BIT}, {"1X7", DT_BIT}, {"commerror", DT_BIT}, {"3x1", DT_BCD}}}),
    [](const ::testing::TestParamInfo<PollLineCase> &info) { return std::string(info.param.name); });

// A write word splits into address, optional type and value: 4x1:float=-2.5 gives 4x1, DT_FLOAT
// and "-2.5". The value stays as typed, so -0007 keeps its sign and leading zeros and is not
// reduced to -7 here.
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
    // The repeated 3 is dropped and the order of first mention is kept; the list is not sorted.
    EXPECT_EQ(s.modbusStations, (std::vector<int32_t>{3, 1}));
    // The word none gives an empty list, which is how a protocol is left without stations.
    EXPECT_TRUE(s.zasciiStations.empty());
    EXPECT_TRUE(s.lineRate);
    EXPECT_EQ(s.line.baud, 1200u);
    EXPECT_EQ(s.replyDelayMs, 15u);
    EXPECT_EQ(s.durationMs, 2000);
    EXPECT_EQ(s.device, "/dev/ttyUSB1");
    // Without --duration the value is -1, which keeps "not given" apart from any length of time
    // the user can ask for.
    EXPECT_EQ(Parse("simulate").durationMs, -1);
    EXPECT_TRUE(Parse("simulate").holes.empty());
    EXPECT_EQ(Parse("simulate").maxRegisters, 125u);
    const ToolCommand holed = Parse("simulate --holes 4x11-4X14,3x30,0x1-0x65536 --max-registers 16");
    // Holes are stored zero-based while tags count from 1: 4x11-4X14 becomes first 10, last 13,
    // both ends included. The area is stored as a number too: 3 for 4x, 2 for 3x and 0 for 0x. The
    // x may be typed in either case.
    ASSERT_EQ(holed.holes.size(), 3u);
    EXPECT_EQ(holed.holes[0].area, 3);
    EXPECT_EQ(holed.holes[0].first, 10);
    EXPECT_EQ(holed.holes[0].last, 13);
    // A single element is a range of one: 3x30 gives first and last both 29.
    EXPECT_EQ(holed.holes[1].area, 2);
    EXPECT_EQ(holed.holes[1].first, 29);
    EXPECT_EQ(holed.holes[1].last, 29);
    EXPECT_EQ(holed.holes[2].area, 0);
    // 65536 is the highest element number, so the largest zero-based value is 65535 and still fits
    // in 16 bits unsigned.
    EXPECT_EQ(holed.holes[2].last, 65535);
    EXPECT_EQ(holed.maxRegisters, 16u);
    const ToolCommand options =
        Parse("poll -p /dev/ttyS0 --word-order low-first --max-block-registers 16 --hole-retry-ms 0 4x1");
    // These options are not turned into typed fields. They are passed on as Name=value texts in
    // the order typed, with the port option's own spelling: --word-order becomes WordOrder. A
    // retry time of 0 is accepted, whereas the refused table has -5.
    EXPECT_EQ(options.portOptions,
              (std::vector<std::string>{"WordOrder=low-first", "MaxBlockRegisters=16", "HoleRetryMs=0"}));

    const ToolCommand d = Parse("demo --passes 4 --trace");
    EXPECT_EQ(d.kind, CommandKind::Demo);
    EXPECT_EQ(d.passes, 4u);
    EXPECT_TRUE(d.trace);

    EXPECT_EQ(Parse("--help").kind, CommandKind::Help);
    // This poll has no tag and would be refused without -h, so a request for help has to win over
    // the check for required arguments.
    EXPECT_EQ(Parse("poll --port x -h").kind, CommandKind::Help);
}

TEST(CommandLine, RangesStationsAndTheEndOfOptions) {
    // The range expands to one tag per element, so 2:4x1-4x3:float gives three tags and 0x7 after
    // the end of options makes four. A count of 0 is accepted here, while -1 is in the refused
    // table.
    const ToolCommand c = Parse("poll -p /dev/pts/3 -a 1,2 -c 0 -i 50 -f json -x 2:4x1-4x3:float -- 0x7");
    EXPECT_EQ(c.line.port, "/dev/pts/3");
    EXPECT_EQ(c.station, "1,2");
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.intervalMs, 50u);
    EXPECT_EQ(c.format, OutputFormat::Json);
    EXPECT_TRUE(c.hex);
    ASSERT_EQ(c.tags.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c.tags[i].stationText, "2");
        EXPECT_EQ(c.tags[i].address, "4x" + std::to_string(i + 1));
        // The text is rebuilt for the single element, with the station prefix and type of the
        // range repeated, so a tag can be shown on its own instead of as 2:4x1-4x3:float.
        EXPECT_EQ(c.tags[i].text, "2:4x" + std::to_string(i + 1) + ":float");
        EXPECT_EQ(c.tags[i].dataType, DT_FLOAT);
    }
    EXPECT_EQ(c.tags[3].address, "0x7");
    EXPECT_EQ(c.tags[3].dataType, DT_BIT);
    // A tag without a station prefix keeps an empty stationText even though -a was given; the
    // command-wide 1,2 stays in c.station and is not copied into the tag.
    EXPECT_TRUE(c.tags[3].stationText.empty());

    // After "--" a word that looks like an option is a tag (which the driver
    // then refuses), and options may follow tags before it.
    const ToolCommand late = Parse("poll 4x1 --port /dev/pts/3 -t 250 -- -t");
    // The same word plays both parts in this line: the first -t is the timeout option and takes
    // 250, the second comes after -- and becomes a tag.
    EXPECT_EQ(late.line.timeoutMs, 250);
    ASSERT_EQ(late.tags.size(), 2u);
    EXPECT_EQ(late.tags[1].address, "-t");

    const ToolCommand scan = Parse("scan -p /dev/pts/3 --stations 1-3,7 -t 100");
    EXPECT_EQ(scan.kind, CommandKind::Scan);
    // Unlike the simulator's stations, the scan list stays as text. It is still checked while
    // parsing, since 9-1 is refused in the table above.
    EXPECT_EQ(scan.scanStations, "1-3,7");
    // Scan does without a tag, where poll is refused for having none.
    EXPECT_TRUE(scan.tags.empty());
}

TEST(CommandLine, HelpPerCommandAndVersion) {
    const ToolCommand help = Parse("write -h");
    EXPECT_EQ(help.kind, CommandKind::Help);
    EXPECT_EQ(help.helpFor, CommandKind::Write);
    const std::string writeUsage = UsageText(CommandKind::Write);
    EXPECT_NE(writeUsage.find("usage: veltramor write"), std::string::npos);
    EXPECT_NE(writeUsage.find("-p, --port DEVICE"), std::string::npos);
    // The usage of one command must leave out options that command refuses; write with --interval
    // is a row in the refused table.
    EXPECT_EQ(writeUsage.find("--interval"), std::string::npos) << "poll's option in write's help";
    EXPECT_EQ(Parse("--version").kind, CommandKind::Version);
    // As with -h, the version request is honoured although this poll has neither a port nor a tag.
    EXPECT_EQ(Parse("poll -V").kind, CommandKind::Version);
    // "help COMMAND" is that command's help; "help" alone the global one.
    for (const auto &[line, kind] :
         std::vector<std::pair<std::string, CommandKind>>{{"help poll", CommandKind::Poll},
                                                          {"help scan", CommandKind::Scan},
                                                          {"help simulate", CommandKind::Simulate},
                                                          {"help", CommandKind::Help}}) {
        const ToolCommand asked = Parse(line);
        EXPECT_EQ(asked.kind, CommandKind::Help) << line;
        // For plain help the expected helpFor is CommandKind::Help itself, which stands for the
        // global text and not for a particular command.
        EXPECT_EQ(asked.helpFor, kind) << line;
    }
    // 7 data bits stay for Z-ASCII and for the simulator.
    EXPECT_EQ(Parse("poll -P zascii -p /dev/ttyS0 -d 7 -a 5 RPARA1").line.dataBits, 7);
    EXPECT_EQ(Parse("simulate -d 7").line.dataBits, 7);
}

// Collects the option names from the usage text and looks them up in the manual page, so an option
// added to the usage but forgotten in the page fails here. The page is roff source, where a hyphen
// is written \-, so --data-bits has to be searched for as \-\-data\-bits.
TEST(ManualPage, ListsEveryOptionOfTheUsage) {
    const std::string usage = UsageText();
    const std::string page = ManualPage();
    size_t at = 0;
    int options = 0;
    while ((at = usage.find("--", at)) != std::string::npos) {
        size_t end = at + 2;
        // The cast is needed because std::isalnum has undefined behaviour for negative values,
        // which a plain char can hold.
        while (end < usage.size() && (std::isalnum(static_cast<unsigned char>(usage[end])) || usage[end] == '-'))
            ++end;
        std::string name = usage.substr(at + 2, end - at - 2);
        // Moves on before the empty-name test below; otherwise the continue for a bare -- would
        // find the same place again and loop forever.
        at = end;
        if (name.empty())
            continue; // "[--]"
        // Counts occurrences, not distinct names: an option mentioned twice in the usage counts
        // twice.
        ++options;
        std::string escaped;
        for (char ch : name)
            escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(page.find("\\-\\-" + escaped), std::string::npos) << name;
    }
    // Guards against a hollow pass: if the usage text were empty or the scan found nothing, the
    // loop would check nothing and the test would still succeed.
    EXPECT_GT(options, 20);
    // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
    // test.
    EXPECT_EQ(page.rfind(".TH VELTRAMOR 1", 0), 0u);
}

// The position in the array is the index the host's settings record uses, so the order matters as
// much as the values: 9600 is 6 and 19200 is 8, the same numbers the SettingsRecord cases expect.
// A rate outside the table gives -1.
TEST(HostTables, BaudRatesByIndex) {
    const uint32_t rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                              19200, 38400, 56000, 57600, 115200, 128000, 256000};
    // The bound repeats the length of rates by hand; a rate added to the array needs it raised
    // too, or the new entry goes unchecked.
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
    // The capital letter shows that case is ignored. The next check shows that abbreviations are
    // not accepted.
    EXPECT_EQ(ParityIndexFor("Space"), 4);
    EXPECT_EQ(ParityIndexFor("n"), -1);
}

// The host's settings record made from the line options: all set, or all left as they are.
struct SettingsCase {
    const char *name;
    LineOptions line;
    // Given to MakeCommSettings as a separate argument; the record carries a port number, whereas
    // the port in LineOptions is a device name.
    int32_t port;
    uint32_t baudIndex;
    // A flag and not a count: 8 data bits give 1, 7 give 0. twoStopBits works the same way, with 1
    // for two stop bits and 0 for one.
    int32_t eightDataBits;
    int32_t twoStopBits;
    int32_t parityIndex;
    int32_t directionMode;
    int32_t timeoutMs;
};

void PrintTo(const SettingsCase &c, std::ostream *os) {
    *os << c.name;
}

// Each value set here differs from the LineOptions default, so a setting that MakeCommSettings
// failed to carry over would show up as a mismatch. The port name is left alone because the record
// takes its port from the other argument.
LineOptions EveryLineSetting() {
    LineOptions line;
    line.baud = 19200;
    line.dataBits = 7;
    line.parity = "even";
    line.stopBits = 2;
    line.rs485 = true;
    line.timeoutMs = 300;
    return line;
}

class SettingsRecord : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsRecord, FromTheOptions) {
    const SettingsCase &e = GetParam();
    const CommSettings settings = MakeCommSettings(e.line, e.port);
    EXPECT_EQ(settings.Port, e.port);
    EXPECT_EQ(settings.BaudIndex, e.baudIndex);
    EXPECT_EQ(settings.EightDataBits, e.eightDataBits);
    EXPECT_EQ(settings.TwoStopBits, e.twoStopBits);
    EXPECT_EQ(settings.ParityIndex, e.parityIndex);
    EXPECT_EQ(settings.DirectionMode, e.directionMode);
    EXPECT_EQ(settings.TimeoutMs, e.timeoutMs);
}

// Read in field order, the first row expects port 2, baud index 8 for 19200, not eight data bits,
// two stop bits, parity index 1 for even, direction mode 1 for RS-485 and 300 ms.
INSTANTIATE_TEST_SUITE_P(Options, SettingsRecord,
                         ::testing::Values(SettingsCase{"EverySetting", EveryLineSetting(), 2, 8, 0, 1, 1, 1, 300},
                                           SettingsCase{"Defaults", LineOptions(), 0, 6, 1, 0, 2, 0, 1000}),
                         [](const ::testing::TestParamInfo<SettingsCase> &info) {
                             return std::string(info.param.name);
                         });

// The name given for a type has to be one the lookup accepts again. The lookup ignores case, and
// an unknown name gives 0, unlike the index lookups above, which give -1.
TEST(DataTypeNames, RoundTrip) {
    for (int16_t type : {DT_BIT, DT_SHORT, DT_WORD, DT_BCD, DT_LONG, DT_FLOAT})
        EXPECT_EQ(DataTypeForName(DataTypeName(type)), type);
    EXPECT_EQ(DataTypeForName("FLOAT"), DT_FLOAT);
    EXPECT_EQ(DataTypeForName("int"), 0);
}

} // namespace

namespace {

// The line searches: sniff and scan take auto, scan also lists; the other
// commands one setting only.
TEST(CommandLine, SearchedAndListedLineSettings) {
    const ToolCommand sniff =
        Parse("sniff -p /dev/pts/3 -b auto --parity auto --pcap line.pcap -f json --duration 500");
    EXPECT_EQ(sniff.kind, CommandKind::Sniff);
    EXPECT_TRUE(sniff.autoBaud);
    EXPECT_TRUE(sniff.autoParity);
    EXPECT_EQ(sniff.pcapPath, "line.pcap");
    EXPECT_EQ(sniff.durationMs, 500);
    // When an option is repeated the last one counts. The later -b 19200 must also clear the flag
    // set by auto, or the search would still run despite the fixed rate.
    const ToolCommand fixed = Parse("sniff -p /dev/pts/3 -b auto -b 19200 --parity even -P zascii");
    EXPECT_FALSE(fixed.autoBaud);
    EXPECT_EQ(fixed.line.baud, 19200u);
    EXPECT_EQ(fixed.line.parity, "even");
    EXPECT_EQ(fixed.protocol, Protocol::ZAscii);

    const ToolCommand scan = Parse("scan -p /dev/pts/3 -b 9600,19200 --parity none,even --probe 3x5:word");
    // Lists keep the order typed.
    EXPECT_EQ(scan.baudList, (std::vector<uint32_t>{9600, 19200}));
    EXPECT_EQ(scan.parityList, (std::vector<std::string>{"none", "even"}));
    // Tells a timeout the user typed from the default value, which the number in line.timeoutMs
    // cannot do by itself.
    EXPECT_FALSE(scan.timeoutGiven);
    // The tag given with --probe lands in the same list as a positional one. That is why --probe
    // 4x1 4x2 is refused below as more than one tag.
    ASSERT_EQ(scan.tags.size(), 1u);
    EXPECT_EQ(scan.tags[0].address, "3x5");
    EXPECT_TRUE(Parse("scan -p /dev/pts/3 -b auto -t 300").timeoutGiven);
    EXPECT_TRUE(Parse("scan -p /dev/pts/3 --parity auto").autoParity);

    // One bad entry refuses the whole list, as in 9600,12, and so does an empty one after a
    // trailing comma. For commands that take a single setting, both auto and a list are refused.
    const struct {
        const char *line;
        const char *reason;
    } refused[] = {
        {"poll -p /dev/ttyS0 -b auto 4x1", "--baud"},
        {"poll -p /dev/ttyS0 -b 9600,19200 4x1", "--baud"},
        {"poll -p /dev/ttyS0 --parity none,even 4x1", "--parity"},
        {"scan -p /dev/ttyS0 -b 9600,12", "--baud"},
        {"scan -p /dev/ttyS0 -b 9600,", "--baud"},
        {"scan -p /dev/ttyS0 --parity even,sometimes", "--parity"},
        {"scan -p /dev/ttyS0 --probe 4x1 4x2", "one tag"},
        {"sniff", "sniff needs --port DEVICE"},
        {"sniff -p /dev/ttyS0 4x1", "unexpected argument '4x1'"},
        {"sniff -p /dev/ttyS0 -t 100", "unknown option -t for 'sniff'"},
        {"sniff -p /dev/ttyS0 --pcap", "needs a value"},
        {"simulate -b auto", "--baud"},
    };
    for (const auto &line : refused) {
        const ParsedCommandLine parsed = ParseToolArguments(Words(line.line));
        EXPECT_FALSE(parsed.ok) << line.line;
        EXPECT_NE(parsed.error.find(line.reason), std::string::npos) << line.line << ": " << parsed.error;
    }
}

TEST(RegisterNumbers, AreTheTagsTheyMean) {
    // The first digit is the area and the rest the element: 40001 is area 4, element 0001, so 4x1.
    // Five digits reach element 9999, and six are needed for elements up to 65536, as in 465536.
    // Rows set either address or reason, or just address when the text is accepted; the null
    // pointer marks the outcome not expected.
    const struct {
        const char *typed;
        const char *address; // null: refused
        const char *reason;
    } cases[] = {
        {"40001", "4x1", nullptr},
        {"400001", "4x1", nullptr},
        {"30001", "3x1", nullptr},
        {"10001", "1x1", nullptr},
        {"00001", "0x1", nullptr},
        {"49999", "4x9999", nullptr},
        {"465536", "4x65536", nullptr},
        {"065536", "0x65536", nullptr},
        {"4x1", "4x1", nullptr}, // no register number: left alone
        {"40000", nullptr, "element 0 is out of range"},
        {"465537", nullptr, "element 65537 is out of range"},
        {"4001", nullptr, "too few digits"},
        {"4000001", nullptr, "too many digits"},
        {"20001", nullptr, "no area 2"},
        {"900001", nullptr, "no area 9"},
    };
    for (const auto &c : cases) {
        std::string address;
        std::string error;
        const bool ok = TranslateRegisterNumber(c.typed, &address, &error);
        EXPECT_EQ(ok, c.address != nullptr) << c.typed << ": " << error;
        // The null test is needed even though the mismatch was already reported above: that check
        // does not stop the test, and comparing a std::string with a null pointer is undefined
        // behaviour. The reason is guarded below for the same cause.
        if (ok && c.address != nullptr) {
            EXPECT_EQ(address, c.address) << c.typed;
        }
        if (!ok && c.reason != nullptr) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            // The message has to quote the number as typed, so that it can be found on a line with
            // several tags.
            EXPECT_NE(error.find(std::string("'") + c.typed + "'"), std::string::npos) << error;
        }
    }
}

TEST(RegisterNumbers, WorkWithStationsTypesCountsAndRanges) {
    const ToolCommand poll = Parse("poll -p /dev/null 2:400001:float 40010,5 00001-00003");
    // One typed register, one register with a count and a range of three make five tags. The count
    // does not expand: 40010,5 stays a single tag, 4x10,5, while 00001-00003 becomes 0x1 to 0x3.
    ASSERT_EQ(poll.tags.size(), 5u);
    EXPECT_EQ(poll.tags[0].stationText, "2");
    EXPECT_EQ(poll.tags[0].address, "4x1");
    EXPECT_EQ(poll.tags[0].dataType, DT_FLOAT);
    EXPECT_EQ(poll.tags[1].stationText, "");
    EXPECT_EQ(poll.tags[1].address, "4x10,5");
    EXPECT_EQ(poll.tags[2].address, "0x1");
    EXPECT_EQ(poll.tags[2].dataType, DT_BIT); // the coil's default type
    EXPECT_EQ(poll.tags[4].address, "0x3");
    // Four digits and more are no station: 40001:float is a register with a type.
    const ToolCommand typed = Parse("poll -p /dev/null 40001:float");
    ASSERT_EQ(typed.tags.size(), 1u);
    EXPECT_EQ(typed.tags[0].address, "4x1");
    EXPECT_EQ(typed.tags[0].dataType, DT_FLOAT);
    const ToolCommand write = Parse("write -p /dev/null 40005=7");
    ASSERT_EQ(write.tags.size(), 1u);
    // The value is split off before the number is translated, so 40005=7 gives address 4x5 and
    // value text 7.
    EXPECT_EQ(write.tags[0].address, "4x5");
    EXPECT_EQ(write.tags[0].valueText, "7");
    const ParsedCommandLine refused = ParseToolArguments(Words("poll -p /dev/null 40000"));
    EXPECT_FALSE(refused.ok);
    // The same refusal as in the table above, seen through the whole command line: the parser
    // stops there and does not hand the bad address on as a tag.
    EXPECT_NE(refused.error.find("register number '40000': element 0 is out of range"), std::string::npos)
        << refused.error;
}

} // namespace
