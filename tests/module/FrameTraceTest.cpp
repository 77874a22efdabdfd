// The frame trace of a port (TraceFile): its lines as the Modbus driver
// writes them on the simulated platform's virtual clock, the outcome and its
// cause for each kind of reply, the turn-over to PATH.1, and a trace that
// cannot be written, which is told once and fails no call.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "modbus/ModbusFrame.h"
#include "serial/FrameTrace.h"
#include "serial/LineNotes.h"
#include "serial/PortOptions.h"
#include "tests/modbus/ModbusSlaveModel.h"
#include "tests/modbus/ModbusTag.h"
#include "tests/module/SimulatedLineSetup.h"
#include "tests/module/TestDrivers.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kStation = 1;

// Appends a CRC worked out over the bytes passed in, so that a frame made or changed by hand
// passes the CRC check and the driver judges the changed field instead. A frame that already
// carries a CRC must lose those two bytes first.
Bytes WithCrc(Bytes frame) {
    ByteString withCrc(frame.begin(), frame.end());
    AppendCrc(withCrc);
    return Bytes(withCrc.begin(), withCrc.end());
}

// A file that does not exist gives an empty string, not an error; the turn-over test relies on
// this to tell that there is no PATH.1.
std::string FileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The line ends are dropped, and a final newline adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The options every port of these tests gets, and the notes told.
PortOptions traceOptions;
// Ignores the port number and hands out the global as it stands, so a test has to change
// traceOptions before Open().
PortOptions TraceOptions(int32_t) {
    return traceOptions;
}
std::vector<std::string> notes;
void KeepNote(const std::string &note) {
    notes.push_back(note);
}
SimulatedPlatform *clockSource = nullptr;
// The simulated clock counts milliseconds and the trace wants microseconds: a Now() of 120 becomes
// 120000. clockSource must point at a live platform before anything is traced.
int64_t VirtualMicros() {
    return static_cast<int64_t>(clockSource->Now()) * 1000;
}

// What the device makes of its answer.
using Spoil = std::function<Bytes(const Bytes &answer)>;

// Wires a driver to a simulated port whose device answers through the slave model and then through
// spoil. The driver is declared after sim, table and link, so it is destroyed before them.
class FrameTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char directory[] = "/tmp/veltramor-trace-XXXXXX";
        ASSERT_NE(::mkdtemp(directory), nullptr);
        folder = directory;
        path = folder + "/com1.trace";
        // The options are global, so without this an earlier test's echo or size limit would carry
        // over.
        traceOptions = PortOptions{};
        traceOptions.traceFile = path;
        notes.clear();
        clockSource = &sim;
        SetTraceClock(&VirtualMicros);
        SetPortOptionsSource(&TraceOptions);
        SetLineNoteSink(&KeepNote);
        com1 = SimulatedPlatform::ComName(1);
        // Reads spoil when a request arrives, not now, so a test can still replace it after SetUp.
        sim.AttachPort(com1, [this](const SimulatedPlatform::Frame &frame) {
            const ByteString answer = slave.Answer(ByteString(frame.bytes.begin(), frame.bytes.end()));
            const Bytes spoiled = spoil(Bytes(answer.begin(), answer.end()));
            // The answer starts 20 ms after the request, with no gap between its bytes; the time
            // checks on the RX lines count on these 20 ms.
            sim.ScheduleBytes(com1, frame.time + 20, spoiled, 0);
        });
        driver.UsePortTable(table);
        driver.SetPort(std::make_unique<CSerialPort>(sim));
        settings = LineTestSettings(100, 0);
        link.Settings = &settings;
    }

    // The port is closed before the platform is asked for leftovers, and both trace files are
    // removed before the folder, since rmdir takes only an empty one. A missing PATH.1 does no
    // harm here.
    void TearDown() override {
        driver.ClosePort(0);
        SetPortOptionsSource(nullptr);
        SetLineNoteSink(nullptr);
        SetTraceClock(nullptr);
        EXPECT_EQ(PlatformLeftovers(sim), "");
        std::remove(path.c_str());
        std::remove((path + ".1").c_str());
        ::rmdir(folder.c_str());
    }

    // A failed ASSERT leaves only this helper, not the test that called it.
    void Open() { ASSERT_EQ(driver.OpenPort(&link), 1); }

    // A read of 4x1 after the pass that takes the tag in.
    int32_t Read() {
        int32_t station = kStation;
        TagAddress tag = MakeTag(3, 1, DT_SHORT);
        TagValue value{};
        // Only the first Read() of a test makes two calls. The result of the extra one is ignored,
        // and it puts no request into the trace.
        if (!learned) {
            driver.ReadTag(&station, &tag, &value);
            learned = true;
        }
        return driver.ReadTag(&station, &tag, &value);
    }

    SimulatedPlatform sim;
    std::string com1;
    std::string folder;
    std::string path;
    ModbusSlaveModel slave{kStation};
    Spoil spoil = [](const Bytes &answer) { return answer; };
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    StandaloneModbusDriver driver;
    bool learned = false;
};

TEST_F(FrameTraceTest, EachLineHasTheTimeThePortAndWhatHappened) {
    // 0x002A travels high byte first and shows up as 00 2A in the reply below.
    slave.holdingRegisters[0] = 0x002A;
    Open();
    const uint64_t start = sim.Now();
    ASSERT_EQ(Read(), 1);

    // Written when the call ended.
    const std::vector<std::string> lines = Lines(FileText(path));
    // At least the request, one piece of the reply and the outcome; the reply may take several
    // lines.
    ASSERT_GE(lines.size(), 3u) << FileText(path);
    std::istringstream first(lines.front());
    int64_t sentUs = 0;
    first >> sentUs;
    EXPECT_GE(sentUs, static_cast<int64_t>(start) * 1000);
    // The line's own time is put back into the expected text, so the rest is compared exactly:
    // station 1, function 3, address 0 (which is 4x1), one register, then the CRC.
    EXPECT_EQ(lines.front(), std::to_string(sentUs) + " COM1 TX 01 03 00 00 00 01 84 0A");
    // The reply in the pieces the port handed over, each with the time it came in.
    std::string received;
    int64_t previous = sentUs;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        int64_t micros = 0;
        std::string port, what;
        fields >> micros >> port >> what;
        EXPECT_EQ(port, "COM1");
        EXPECT_EQ(what, "RX") << lines[i];
        // With the request at 500000, the first piece may come no earlier than 520000 and the next
        // no earlier than 530000.
        EXPECT_GE(micros, previous + 10000 * (i == 1 ? 2 : 1)) << "the reply came 20 ms after the request";
        previous = micros;
        std::string byte;
        // Joining the pieces makes the check independent of where the port split the reply.
        while (fields >> byte)
            received += (received.empty() ? "" : " ") + byte;
    }
    EXPECT_EQ(received, "01 03 02 00 2A 39 9B");
    std::istringstream last(lines.back());
    int64_t judgedUs = 0;
    std::string rest;
    last >> judgedUs;
    std::getline(last, rest);
    EXPECT_EQ(rest, " COM1 OK");
    EXPECT_GE(judgedUs, previous);
    EXPECT_LE(judgedUs, static_cast<int64_t>(sim.Now()) * 1000);
}

struct OutcomeCase {
    const char *name;
    Spoil spoil;
    const char *outcome;
};

void PrintTo(const OutcomeCase &c, std::ostream *out) {
    *out << c.name;
}

class FrameTraceOutcome : public FrameTraceTest, public ::testing::WithParamInterface<OutcomeCase> {};

// The port name before the outcome and the newline after it pin the whole text, so a longer
// outcome that merely starts the same does not pass. The call's own result is not checked, as the
// table holds good and bad replies.
TEST_P(FrameTraceOutcome, NamesTheCause) {
    spoil = GetParam().spoil;
    Open();
    Read();
    const std::string text = FileText(path);
    EXPECT_NE(text.find(std::string(" COM1 ") + GetParam().outcome + "\n"), std::string::npos) << text;
}

const OutcomeCase kOutcomes[] = {
    {"Answered", [](const Bytes &a) { return a; }, "OK"},
    {"Silent", [](const Bytes &) { return Bytes{}; }, "FAIL no reply"},
    {"Exception",
     [](const Bytes &) {
         // 0x83 is function 3 with the top bit set, the mark of an exception reply; 02 is its
         // code.
         return WithCrc({kStation, 0x83, 0x02});
     },
     "EXCEPTION exception 02 (illegal data address)"},
    {"OtherStation",
     [](const Bytes &a) {
         // The old CRC is cut off and a new one made, so the station is the only thing wrong.
         Bytes other(a.begin(), a.end() - 2);
         other[0] = 7;
         return WithCrc(other);
     },
     "FAIL other station 7"},
    {"BadCrc",
     [](const Bytes &a) {
         Bytes bad = a;
         // One flipped bit in the last CRC byte; the data stays right.
         bad.back() ^= 0x01;
         return bad;
     },
     "FAIL bad CRC"},
    {"Cut", [](const Bytes &a) { return Bytes(a.begin(), a.begin() + 4); }, "FAIL cut reply"},
    {"WrongByteCount",
     [](const Bytes &) {
         // The CRC is right, but four data bytes stand for two registers where the request asked
         // for one.
         return WithCrc({kStation, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
     },
     "FAIL wrong byte count"},
    {"TwoAnswers",
     [](const Bytes &a) {
         Bytes two = a;
         two.insert(two.end(), a.begin(), a.end());
         return two;
     },
     "FAIL two answers"},
};

INSTANTIATE_TEST_SUITE_P(Replies, FrameTraceOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<OutcomeCase> &info) { return info.param.name; });

TEST_F(FrameTraceTest, ThrowingAwayAnEarlierAnswerIsTraced) {
    Open();
    Read();
    // These bytes are already waiting when the second read begins, so it has to drop them before
    // sending.
    sim.QueueBytes(com1, {0xAA, 0xBB, 0xCC}); // the late end of something
    Read();
    EXPECT_NE(FileText(path).find(" COM1 DROP 3 bytes\n"), std::string::npos) << FileText(path);
}

TEST_F(FrameTraceTest, AnEchoReadBackIsShownAsSuchAndAMismatchNamed) {
    traceOptions.echo = true;
    bool spoilEcho = false;
    // Takes the place of the fixture's device, so spoil has no effect in this test. The echo is
    // due at once, the answer 20 ms later.
    sim.SetDevice(com1, [&](const SimulatedPlatform::Frame &frame) {
        Bytes echo = frame.bytes;
        if (spoilEcho)
            echo[2] ^= 0x40;
        sim.ScheduleBytes(com1, frame.time, echo, 0);
        const ByteString answer = slave.Answer(ByteString(frame.bytes.begin(), frame.bytes.end()));
        sim.ScheduleBytes(com1, frame.time + 20, Bytes(answer.begin(), answer.end()), 0);
    });
    Open();
    ASSERT_EQ(Read(), 1);
    std::string text = FileText(path);
    EXPECT_NE(text.find(" COM1 ECHO 01 03 00 00 00 01 84 0A\n"), std::string::npos) << text;
    // The echo begins 01 03 00 00, while the reply has its byte count 02 in third place, so this
    // text can only come from an echo logged as RX.
    EXPECT_EQ(text.find(" COM1 RX 01 03 00 00"), std::string::npos) << "the echo is no piece of the reply\n" << text;
    // The device captured this flag by reference, so it counts from the next request on: the third
    // byte turns from 00 into 40. The proper answer still follows, yet the read must fail.
    spoilEcho = true;
    EXPECT_EQ(Read(), 0);
    text = FileText(path);
    EXPECT_NE(text.find(" COM1 ECHO 01 03 40 00 00 01 84 0A\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" COM1 FAIL echo mismatch"), std::string::npos) << text;
}

TEST_F(FrameTraceTest, AnElementTheDeviceRefusesIsNoted) {
    spoil = [](const Bytes &) { return WithCrc({kStation, 0x83, 0x02}); };
    Open();
    Read();
    EXPECT_NE(FileText(path).find(" COM1 NOTE station 1 refuses 4x1 alone; asked for again in 600000 ms\n"),
              std::string::npos)
        << FileText(path);
}

TEST_F(FrameTraceTest, ADemotionIsNoted) {
    traceOptions.demoteAfterFailures = 2;
    traceOptions.demotionMs = 30000;
    spoil = [](const Bytes &) { return Bytes{}; };
    Open();
    Read();
    // The second failure in a row reaches the limit of 2 set above.
    Read();
    EXPECT_NE(FileText(path).find(" COM1 NOTE station 1 demoted for 30000 ms\n"), std::string::npos) << FileText(path);
}

TEST_F(FrameTraceTest, TurnsOverToDotOneOnceItWouldGrowPastItsSize) {
    // Even without its times a read adds some 70 bytes (request, reply, outcome), so 200 reads
    // write over 14000 and the file turns over more than once.
    traceOptions.traceMaxBytes = 4096;
    Open();
    for (int i = 0; i < 200; ++i)
        Read();
    const std::string current = FileText(path);
    const std::string older = FileText(path + ".1");
    ASSERT_FALSE(older.empty()) << "no turn-over";
    EXPECT_LE(current.size(), 4096u);
    EXPECT_LE(older.size(), 4096u);
    // Whole lines on either side of the turn, and the newest in the file itself.
    EXPECT_EQ(older.back(), '\n');
    EXPECT_EQ(current.back(), '\n');
    const std::vector<std::string> olderLines = Lines(older);
    const std::vector<std::string> currentLines = Lines(current);
    // stoll stops at the space after the time, so this compares microseconds: the older file must
    // end before the current one starts.
    EXPECT_LT(std::stoll(olderLines.back()), std::stoll(currentLines.front()));
    EXPECT_EQ(currentLines.back().substr(currentLines.back().size() - 3), " OK");
}

TEST_F(FrameTraceTest, AnUnwritableTraceIsToldOnceAndTheCallsGoOn) {
    // The parent folder does not exist, so opening fails whatever rights the test runs with.
    traceOptions.traceFile = folder + "/no such folder/com1.trace";
    slave.holdingRegisters[0] = 7;
    Open();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Read(), 1);
    // Five reads, one note: the failure is not told again with each call.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("no such folder/com1.trace"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("cannot be opened"), std::string::npos) << notes[0];
}

TEST(FrameBytesText, HexThenTextWhereTheBytesAreText) {
    const Bytes modbus = {0x01, 0x03, 0x00, 0x0A};
    EXPECT_EQ(FrameBytesText(modbus.data(), modbus.size()), "01 03 00 0A");
    // Control characters are shown by name inside the quotes, and two spaces part the text from
    // the hex. The Modbus bytes above get no text at all.
    const std::string zascii = ":001RW00012,1\r\nA1";
    EXPECT_EQ(FrameBytesText(reinterpret_cast<const uint8_t *>(zascii.data()), zascii.size()),
              "3A 30 30 31 52 57 30 30 30 31 32 2C 31 0D 0A 41 31  \":001RW00012,1<CR><LF>A1\"");
}

} // namespace
