// The options file: what each port gets, and what a file that cannot be read
// as written leaves (the defaults, and one named problem per value).
#include "serial/PortOptionsFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// ForPort counts from zero, so ForPort(0) is COM1 and ForPort(2) is COM3. The values spelled out
// below pin the built-in defaults, which a comparison with PortOptions{} alone would let change
// unnoticed.
TEST(PortOptionsFileTest, NoFileOrAnEmptyOneGivesTheDefaults) {
    const PortOptionsFile file = PortOptionsFile::Parse("");
    EXPECT_TRUE(file.Problems().empty());
    EXPECT_TRUE(file.ForPort(0) == PortOptions{});
    EXPECT_EQ(file.ForPort(0).replyEnd, ReplyEnd::Quiet);
    EXPECT_EQ(file.ForPort(0).cacheMaxAgeMs, 10000);
    EXPECT_EQ(file.ForPort(0).recoveryGuardMs, -1);
    EXPECT_EQ(file.ForPort(0).planning, ReadPlanning::Fixed);
}

// The text also varies its form on purpose: comments after `;` and `#`, spaces around the equals
// sign, a blank line, a CRLF ending, and section names, keys and values in mixed case must all be
// read alike.
TEST(PortOptionsFileTest, APortSectionOverridesTheDefaultSection) {
    const PortOptionsFile file = PortOptionsFile::Parse("; commissioning, line 3\n"
                                                        "[default]\n"
                                                        "ReplyEnd = frame\n"
                                                        "InterRequestDelayMs=5   # slow repeaters\n"
                                                        "\n"
                                                        "[com3]\n"
                                                        "replyend=Quiet\n"
                                                        "DEMOTEAFTERFAILURES=2\r\n"
                                                        "DemotionMs=30000\n"
                                                        "RecoveryGuardMs=250\n"
                                                        "CacheMaxAgeMs=2000\n"
                                                        "RtsAfterSendMs=0\n"
                                                        "BaudRate=460800\n"
                                                        "Planning=Wide\n");
    // GoogleTest evaluates what is streamed here only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(file.Problems().empty()) << file.Problems().front();
    // COM1 has no section of its own, so it shows [default] on top of the built-in values:
    // ReplyEnd and the delay come from the file, the rest does not.
    const PortOptions com1 = file.ForPort(0);
    EXPECT_EQ(com1.replyEnd, ReplyEnd::Frame);
    EXPECT_EQ(com1.interRequestDelayMs, 5u);
    EXPECT_EQ(com1.demoteAfterFailures, 0u);
    const PortOptions com3 = file.ForPort(2);
    EXPECT_EQ(com3.replyEnd, ReplyEnd::Quiet);
    EXPECT_EQ(com3.interRequestDelayMs, 5u) << "from [default]";
    EXPECT_EQ(com3.demoteAfterFailures, 2u);
    EXPECT_EQ(com3.demotionMs, 30000u);
    EXPECT_EQ(com3.recoveryGuardMs, 250);
    EXPECT_EQ(com3.cacheMaxAgeMs, 2000);
    EXPECT_EQ(com3.rtsAfterSendMs, 0u);
    EXPECT_EQ(com1.rtsAfterSendMs, 5u) << "the default hold";
    EXPECT_EQ(com3.baudRate, 460800u);
    EXPECT_EQ(com1.baudRate, 0u) << "the host's rate";
    EXPECT_EQ(com3.planning, ReadPlanning::Wide);
    EXPECT_EQ(com1.planning, ReadPlanning::Fixed);
}

TEST(PortOptionsFileTest, TheLineOptionsOfAPort) {
    // The kernel mode set in [default] reaches COM1 alone, as both other ports set Rs485
    // themselves. The trace path has a space and backslashes in it and must come through
    // unchanged.
    const PortOptionsFile file = PortOptionsFile::Parse("[default]\n"
                                                        "Rs485=Kernel\n"
                                                        "RtsBeforeSendMs=2\n"
                                                        "[COM2]\n"
                                                        "Rs485=toggle\n"
                                                        "Echo=ON\n"
                                                        "TraceFile = C:\\Plant\\line 2.trace\n"
                                                        "TraceMaxBytes=65536\n"
                                                        "[COM3]\n"
                                                        "Rs485=rts\n"
                                                        "TraceMaxBytes=10\n");
    EXPECT_TRUE(file.Problems().empty()) << file.Problems().front();
    const PortOptions com1 = file.ForPort(0);
    EXPECT_EQ(com1.rs485, Rs485Control::Kernel);
    EXPECT_EQ(com1.rtsBeforeSendMs, 2u);
    EXPECT_TRUE(com1.traceFile.empty());
    EXPECT_EQ(com1.traceMaxBytes, PortOptions::kDefaultTraceMaxBytes);
    const PortOptions com2 = file.ForPort(1);
    EXPECT_EQ(com2.rs485, Rs485Control::Toggle);
    EXPECT_TRUE(com2.echo);
    EXPECT_FALSE(com1.echo);
    EXPECT_EQ(com2.traceFile, "C:\\Plant\\line 2.trace");
    EXPECT_EQ(com2.traceMaxBytes, 65536u);
    const PortOptions com3 = file.ForPort(2);
    EXPECT_EQ(com3.rs485, Rs485Control::Rts);
    // A size that is too small is raised to 4096 without a problem being named, while one that is
    // too large is refused, as the TraceTooLarge case below shows.
    EXPECT_EQ(com3.traceMaxBytes, 4096u) << "the smallest trace that rotates";
    EXPECT_TRUE(PortOptions{}.rs485 == Rs485Control::Rts && PortOptions{}.traceFile.empty());
}

// Device options for the port and for single stations: a station's own keys
// override the port's, other stations keep the port's.
TEST(PortOptionsFileTest, StationKeysOverrideThePortsDeviceOptions) {
    // A station's value is looked for in its own keys, then in the port's section, then in
    // [default], then among the built-in values. For station 7 on COM2 that gives 16 registers
    // from its own key, 256 bits and low-first from [COM2], and 3000 ms from its own key again.
    const PortOptionsFile file = PortOptionsFile::Parse("[default]\n"
                                                        "HoleRetryMs=0\n"
                                                        "MaxBlockRegisters=32\n"
                                                        "[COM2]\n"
                                                        "maxblockbits=256\n"
                                                        "WordOrder=LOW-FIRST\n"
                                                        "Station7.MaxBlockRegisters=16\n"
                                                        "station7.timeoutms=3000\n"
                                                        "Station12.WordOrder=high-first\n");
    EXPECT_TRUE(file.Problems().empty()) << file.Problems().front();
    const PortOptions com1 = file.ForPort(0);
    EXPECT_EQ(com1.holeRetryMs, 0u);
    // The Station7 keys stand under [COM2], so station 7 on COM1 keeps the 32 registers of
    // [default] and the built-in timeout and word order.
    EXPECT_EQ(com1.ForStation(7).maxBlockRegisters, 32u);
    EXPECT_EQ(com1.ForStation(7).timeoutMs, 0u);
    EXPECT_EQ(com1.ForStation(7).wordOrder, WordOrder::HighFirst);
    const PortOptions com2 = file.ForPort(1);
    const DeviceOptions seven = com2.ForStation(7);
    EXPECT_EQ(seven.maxBlockRegisters, 16u);
    EXPECT_EQ(seven.maxBlockBits, 256u);
    EXPECT_EQ(seven.timeoutMs, 3000u);
    EXPECT_EQ(seven.wordOrder, WordOrder::LowFirst);
    EXPECT_EQ(com2.ForStation(12).wordOrder, WordOrder::HighFirst);
    // Station 12 sets its word order and nothing else; its block size still comes from [default].
    EXPECT_EQ(com2.ForStation(12).maxBlockRegisters, 32u);
    EXPECT_EQ(com2.ForStation(3).wordOrder, WordOrder::LowFirst);
    EXPECT_TRUE(PortOptions{}.ForStation(7) == DeviceOptions{});
    EXPECT_EQ(PortOptions{}.holeRetryMs, 600000u);
}

// Each line that cannot be read keeps the default of what it meant to set,
// and is named once.
struct BadLineCase {
    const char *name;
    const char *text;
    const char *mentioned; // a part of the problem's text
};

// GoogleTest finds this through the namespace of the type, so it has to stay beside it. Without it
// a failing case would be shown as raw bytes instead of by its name.
void PrintTo(const BadLineCase &c, std::ostream *os) {
    *os << c.name;
}

class PortOptionsFileBadLine : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(PortOptionsFileBadLine, KeepsTheDefaultsAndSaysSoOnce) {
    const PortOptionsFile file = PortOptionsFile::Parse(std::string("[default]\n") + GetParam().text + "\n");
    // Has to be an ASSERT, as the checks below index the first problem.
    ASSERT_EQ(file.Problems().size(), 1u);
    EXPECT_NE(file.Problems()[0].find(GetParam().mentioned), std::string::npos) << file.Problems()[0];
    EXPECT_NE(file.Problems()[0].find("line 2"), std::string::npos) << file.Problems()[0];
    EXPECT_TRUE(file.ForPort(0) == PortOptions{});
    EXPECT_TRUE(file.ForPort(5) == PortOptions{});
}

// The numeric cases mostly sit one step outside a limit, such as 3600001 against 3600000, or 0 and
// 126 against 1 to 125, so a limit that moves by one is noticed. The expected texts are matched
// exactly, case included: section names are reported in lower case, so [COM257] is looked for as
// [com257]. A new case needs a unique name of letters, digits or underscores, since it becomes
// part of the test's name.
INSTANTIATE_TEST_SUITE_P(Lines, PortOptionsFileBadLine,
                         ::testing::Values(BadLineCase{"UnknownReplyEnd", "ReplyEnd=fast", "quiet or frame"},
                                           BadLineCase{"UnknownPlanning", "Planning=best", "fixed or wide"},
                                           BadLineCase{"NotANumber", "InterRequestDelayMs=abc", "InterRequestDelayMs"},
                                           BadLineCase{"Negative", "CacheMaxAgeMs=-1", "CacheMaxAgeMs=-1"},
                                           BadLineCase{"Fraction", "DemotionMs=1.5", "DemotionMs=1.5"},
                                           BadLineCase{"TooLong", "InterRequestDelayMs=3600001", "3600000"},
                                           BadLineCase{"HoldTooLong", "RtsAfterSendMs=1001", "RtsAfterSendMs"},
                                           BadLineCase{"NumberThenText", "RecoveryGuardMs=100ms", "timeout"},
                                           BadLineCase{"Empty", "DemoteAfterFailures=", "1000"},
                                           BadLineCase{"TooManyFailures", "DemoteAfterFailures=1001", "1000"},
                                           BadLineCase{"UnknownKey", "ReplyTimeoutMs=5", "no such option"},
                                           BadLineCase{"UnknownRs485", "Rs485=auto", "rts, kernel or toggle"},
                                           BadLineCase{"EchoYes", "Echo=yes", "on or off"},
                                           BadLineCase{"RtsDelayTooLong", "RtsBeforeSendMs=1001", "1000"},
                                           BadLineCase{"TraceTooLarge", "TraceMaxBytes=2147483648", "2147483647"},
                                           BadLineCase{"RateTooHigh", "BaudRate=4000001", "4000000 baud"},
                                           BadLineCase{"NoEquals", "ReplyEnd frame", "key=value"},
                                           BadLineCase{"UnknownSection", "[COM0]", "[com0]"},
                                           BadLineCase{"PortPastTheTable", "[COM257]", "[com257]"},
                                           BadLineCase{"HeadingNotClosed", "[COM3", "no section heading"},
                                           BadLineCase{"NoRegisters", "MaxBlockRegisters=0", "1 to 125"},
                                           BadLineCase{"TooManyRegisters", "MaxBlockRegisters=126", "1 to 125"},
                                           BadLineCase{"TooManyBits", "Station3.MaxBlockBits=2001", "1 to 2000"},
                                           BadLineCase{"UnknownWordOrder", "WordOrder=swapped", "high-first"},
                                           BadLineCase{"StationWordOrder", "Station3.WordOrder=", "low-first"},
                                           BadLineCase{"NoStationTimeout", "Station3.TimeoutMs=0", "1 to 60000"},
                                           BadLineCase{"PortTimeout", "TimeoutMs=500", "no such option"},
                                           BadLineCase{"StationZero", "Station0.WordOrder=low-first", "1 to 254"},
                                           BadLineCase{"StationPastTheRange", "Station255.TimeoutMs=5", "1 to 254"},
                                           BadLineCase{"StationWithoutKey", "Station7=5", "StationN.Key"},
                                           BadLineCase{"UnknownStationKey", "Station7.ReplyEnd=frame", "a station"},
                                           BadLineCase{"HoleRetryTooLong", "HoleRetryMs=86400001", "86400000"}),
                         [](const ::testing::TestParamInfo<BadLineCase> &info) {
                             return std::string(info.param.name);
                         });

// Where ports are device files a section may name the device; a port's
// names apply most general first, so the device's own section wins.
TEST(PortOptionsFileTest, ADevicePathNamesAPort) {
    const PortOptionsFile file = PortOptionsFile::Parse("[default]\nInterRequestDelayMs=5\n"
                                                        "[COM1]\nReplyEnd=frame\nDemotionMs=100\n"
                                                        "[/dev/ttyUSB0]\nDemotionMs=30000\nCacheMaxAgeMs=2000\n");
    EXPECT_TRUE(file.Problems().empty()) << file.Problems().front();
    // Later names override earlier ones key by key, not section by section: DemotionMs goes from
    // 100 to 30000, while ReplyEnd=frame from [COM1] stays because the device's section does not
    // set it.
    const PortOptions both = file.ForSections({"COM1", "/dev/ttyUSB0"});
    EXPECT_EQ(both.interRequestDelayMs, 5u);
    EXPECT_EQ(both.replyEnd, ReplyEnd::Frame);
    EXPECT_EQ(both.demotionMs, 30000u);
    EXPECT_EQ(both.cacheMaxAgeMs, 2000);
    const PortOptions device = file.ForSections({"/dev/ttyUSB0"});
    EXPECT_EQ(device.replyEnd, ReplyEnd::Quiet) << "[COM1] is another port's";
    EXPECT_EQ(device.demotionMs, 30000u);
    // A device without a section is no error; it gets [default] and the built-in values, here a
    // cache age of 10000.
    EXPECT_EQ(file.ForSections({"/dev/ttyUSB1"}).cacheMaxAgeMs, 10000);
    // Asking by port number does not bring in the device's section, so the 100 of [COM1] stands.
    EXPECT_EQ(file.ForPort(0).demotionMs, 100u);
}

TEST(PortOptionsFileTest, KeysBeforeAnySectionAndInUnknownSectionsAreIgnored) {
    const PortOptionsFile file = PortOptionsFile::Parse("ReplyEnd=frame\n[line3]\nReplyEnd=frame\n");
    // Three lines are unusable but two problems are expected, so not every ignored line adds one
    // of its own.
    EXPECT_EQ(file.Problems().size(), 2u);
    // ForPort(2) is COM3: the heading [line3] must not be taken for it because of its digit.
    EXPECT_EQ(file.ForPort(2).replyEnd, ReplyEnd::Quiet);
}

// What the text as a whole may be: the file is taken whole or not at all.
struct WholeTextCase {
    const char *name;
    // A std::string and not a char pointer, because the UTF-16 texts contain zero bytes.
    std::string text;
    bool used;             // its [COM1] section is applied
    const char *mentioned; // a part of the one problem's text; null: no problem
};

void PrintTo(const WholeTextCase &c, std::ostream *os) {
    *os << c.name;
}

const char kPortSection[] = "[COM1]\nReplyEnd=frame\n";

// Fills up with semicolons after the final newline, so the padding is one long comment and changes
// the size but no setting. `size` must be at least the 22 characters of kPortSection, or the
// subtraction would wrap round to a huge count.
std::string Padded(size_t size) {
    std::string text = kPortSection;
    text.append(size - text.size(), ';');
    return text;
}

class PortOptionsFileWholeText : public ::testing::TestWithParam<WholeTextCase> {};

TEST_P(PortOptionsFileWholeText, IsTakenWholeOrNotAtAll) {
    const PortOptionsFile file = PortOptionsFile::Parse(GetParam().text);
    if (GetParam().mentioned == nullptr) {
        EXPECT_TRUE(file.Problems().empty()) << file.Problems().front();
    } else {
        ASSERT_EQ(file.Problems().size(), 1u);
        EXPECT_NE(file.Problems()[0].find(GetParam().mentioned), std::string::npos) << file.Problems()[0];
    }
    // Quiet is the default, so Frame can only have come from the text's [COM1] section, and this
    // one value tells whether the text was used.
    EXPECT_EQ(file.ForPort(0).replyEnd, GetParam().used ? ReplyEnd::Frame : ReplyEnd::Quiet);
}

// The limit is tested from both sides: a text of exactly kLargestFile bytes is used, and one more
// byte has it refused as a whole. The UTF-16 texts are given their length of 6, since a string
// built from the bare literal would end at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortOptionsFileWholeText,
    ::testing::Values(WholeTextCase{"Utf8ByteOrderMark", std::string("\xEF\xBB\xBF") + kPortSection, true, nullptr},
                      WholeTextCase{"ExactlyTheLimit", Padded(PortOptionsFile::kLargestFile), true, nullptr},
                      // Cut at the limit, the file would still set ReplyEnd.
                      WholeTextCase{"OneBytePastTheLimit", Padded(PortOptionsFile::kLargestFile + 1), false, "64 KiB"},
                      WholeTextCase{"Utf16LittleEndian", std::string("\xFF\xFE[\0C\0", 6), false, "UTF-16"},
                      WholeTextCase{"Utf16BigEndian", std::string("\xFE\xFF\0[\0C", 6), false, "UTF-16"}),
    [](const ::testing::TestParamInfo<WholeTextCase> &info) { return std::string(info.param.name); });

// Settings appended later win over the file's for the ports they set, and
// leave the others to the file.
TEST(PortOptionsFileTest, AppendedSettingsWinOverTheFile) {
    PortOptionsFile file = PortOptionsFile::Parse("[default]\nReplyEnd=frame\nInterRequestDelayMs=5\n"
                                                  "[COM1]\nDemoteAfterFailures=3\n[COM2]\nDemotionMs=100\n");
    // Carries a bad key of its own: its problem must join the list of the file it is appended to,
    // while the good lines beside it still apply.
    file.Append(PortOptionsFile::Parse("[COM1]\nReplyEnd=quiet\nDemoteAfterFailures=1\nTypo=1\n"));
    ASSERT_EQ(file.Problems().size(), 1u);
    const PortOptions com1 = file.ForPort(0);
    // The appended [COM1] beats even a value that the file gave in [default], and
    // DemoteAfterFailures goes from the file's 3 to 1.
    EXPECT_EQ(com1.replyEnd, ReplyEnd::Quiet);
    EXPECT_EQ(com1.demoteAfterFailures, 1u);
    EXPECT_EQ(com1.interRequestDelayMs, 5u) << "from the file's [default]";
    // COM2 is not named in the appended text, so it keeps both the file's [default] and its own
    // section.
    const PortOptions com2 = file.ForPort(1);
    EXPECT_EQ(com2.replyEnd, ReplyEnd::Frame);
    EXPECT_EQ(com2.demotionMs, 100u);
}

} // namespace
