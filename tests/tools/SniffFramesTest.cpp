// The monitor's frame splitting and pairing over recorded byte streams: one
// table of streams (clean traffic, noise, a lost byte, bursts across frame
// boundaries, a missing reply, exceptions), each checked as the rows sniff
// shows for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/ModbusFrame.h"
#include "tools/SniffPairing.h"
#include "zascii/ZAsciiFrame.h"
#include "zascii/ZAsciiInstrument.h"

namespace {

// The frame is taken by value, so the CRC is appended to a copy and the caller's bytes stay as
// they were.
ByteString WithCrc(ByteString frame) {
    AppendCrc(frame);
    return frame;
}

// Frames as a master and its stations put them on the line.
const ByteString kRead = BuildReadRequest(1, 3, 0, 2);                    // 4x1-4x2
// The third byte counts the data bytes. 0xFF38 is 65336 unsigned, and 65336 - 65536 gives the -200
// shown in the rows.
const ByteString kReadReply = WithCrc({1, 3, 4, 0x00, 0x64, 0xFF, 0x38}); // 100, -200
const ByteString kReadStation2 = BuildReadRequest(2, 4, 9, 1);            // 3x10
const ByteString kReadStation2Reply = WithCrc({2, 4, 2, 0x01, 0x2C});     // 300
// Address 19 on the line is shown as 4x20, since the shown numbers start at 1. A station answers a
// single write by echoing it, so this constant serves as request and as reply.
const ByteString kWrite = BuildWriteSingle(1, 6, 19, 0xFFFB);             // 4x20 = -5
const ByteString kWriteOther = BuildWriteSingle(1, 6, 19, 7);             // 4x20 = 7
const ByteString kWriteCoil = BuildWriteSingle(1, 5, 4, 0xFF00);          // 0x5 = 1
// 70000 is 1 * 65536 + 4464, and the high word goes into the lower register, hence the values 1
// and 4464.
const ByteString kWritePair = BuildWritePair(1, 29, 70000);               // 4x30-4x31 = 1 4464
const ByteString kWritePairReply = WithCrc({1, 16, 0, 29, 0, 2});
const ByteString kReadCoils = BuildReadRequest(1, 1, 0, 10);       // 0x1-0x10
// Coils are packed from the lowest bit up: 0x05 sets the first and third coil, and 0x02 in the
// second byte sets the tenth. The six bits left over are padding.
const ByteString kReadCoilsReply = WithCrc({1, 1, 2, 0x05, 0x02}); // 1 0 1 0 0 0 0 0 0 1
const ByteString kBadAddress = BuildReadRequest(1, 3, 9202, 1);    // 4x9203
// 0x83 is function 3 with the top bit set, followed by the exception code. The frame carries no
// address, so a row can name the register only by way of the request.
const ByteString kException = WithCrc({1, 0x83, 2});

// A stream as a recording: frames with the quiet before them, each byte a
// character time (1 ms) after the one before.
class Recording {
public:
    // After a frame, now already stands 1 ms past its last byte, so the distance from that byte to
    // the next frame's first one is quietMs + 1. The timing tests below count on this.
    Recording &Frame(const ByteString &bytes, double quietMs = 20) {
        now += quietMs;
        for (uint8_t byte : bytes) {
            stream.push_back(TimedByte{byte, now});
            now += 1;
        }
        return *this;
    }
    // 3 ms is less than the 3.5 characters of silence that part Modbus frames at 9600 baud (3.5 *
    // 11 / 9600 s, about 4 ms), so noise follows the frame before it without a proper gap.
    Recording &Noise(const ByteString &bytes) { return Frame(bytes, 3); }
    // Bytes handed over in bursts of `size`, all at the time the burst's last
    // byte arrived: an adapter that joins the end of one frame to the next.
    Recording &InBursts(size_t size) {
        // This rewrites the times of the bytes recorded so far, so it belongs at the end of the
        // chain; frames added later would keep their own times. The last burst may be shorter, and
        // size must not be 0, or the loop would not advance. With size 5, the second burst holds
        // the last three bytes of an 8-byte request and the first two of its reply, all at the
        // time of the latter.
        for (size_t start = 0; start < stream.size(); start += size) {
            const size_t end = std::min(stream.size(), start + size);
            for (size_t i = start; i < end; ++i)
                stream[i].timeMs = stream[end - 1].timeMs;
        }
        return *this;
    }
    // The reference lives only as long as the recording. Called on a temporary, it has to be
    // copied or used up within the same expression, as the cases and tests here do.
    const std::vector<TimedByte> &Stream() const { return stream; }

private:
    std::vector<TimedByte> stream;
    // Time in ms at which the next byte would arrive if no quiet were added.
    double now = 0;
};

// A row as a user reads it: direction, station, check and detail.
std::string RowOf(const SniffEvent &event) {
    // The kind is looked at before the role, so an event for a missing reply reads "none" whatever
    // role its frame has.
    std::string dir;
    if (event.kind == SniffEvent::Kind::NoReply)
        dir = "none";
    else if (event.frame.role == FrameRole::Request)
        dir = "request";
    else if (event.frame.role == FrameRole::Reply)
        dir = event.paired ? "reply" : "unpaired reply";
    else
        dir = "noise";
    std::string row = dir;
    // A negative station means that none is known, as for noise, and the row then leaves the
    // number out.
    if (event.frame.station >= 0)
        row += " " + std::to_string(event.frame.station);
    // Only a check worth noticing is shown, such as [bad] or [no checksum]. A good frame needs no
    // mark, and for noise the row's first word already says it.
    if (event.kind == SniffEvent::Kind::Frame && event.frame.check != FrameCheck::Good &&
        event.frame.check != FrameCheck::Noise)
        row += std::string(" [") + FrameCheckName(event.frame.check) + "]";
    if (!event.detail.empty())
        row += ": " + event.detail;
    return row;
}

// Runs the recording through both stages: SplitFrames cuts the bytes into frames, and PairFrames
// joins replies to requests and adds events for missing replies. The rate is fixed at 9600, which
// all the stream cases share.
std::vector<std::string> RowsOf(Protocol protocol, const std::vector<TimedByte> &stream) {
    std::vector<std::string> rows;
    for (const SniffEvent &event : PairFrames(protocol, SplitFrames(protocol, 9600, stream)))
        rows.push_back(RowOf(event));
    return rows;
}

// One recorded stream and the rows expected for it. The name also becomes the test's name once its
// other characters are replaced by underscores, so names must still differ after that.
struct StreamCase {
    const char *name;
    Protocol protocol;
    std::vector<TimedByte> stream;
    std::vector<std::string> rows;
};

// Three cases share these rows, with the same bytes at different arrival times: how the adapter
// groups the bytes must not change what is shown.
const std::vector<std::string> kCleanRows = {
    "request 1: 4x1-4x2",
    "reply 1: 4x1-4x2 = 100 -200",
    "request 1: 4x20 = -5",
    "reply 1: 4x20 = -5 written",
    "request 1: 4x30-4x31 = 1 4464",
    "reply 1: 4x30-4x31 written",
    "request 1: 0x1-0x10",
    "reply 1: 0x1-0x10 = 1 0 1 0 0 0 0 0 0 1",
    "request 1: 0x5 = 1",
    "reply 1: 0x5 = 1 written",
    "request 2: 3x10",
    "reply 2: 3x10 = 300",
};

Recording CleanTraffic() {
    Recording recording;
    // kWrite goes in twice on purpose: the second copy is the station's echo, and the rows expect
    // it as the reply. The same holds for kWriteCoil below.
    recording.Frame(kRead).Frame(kReadReply).Frame(kWrite).Frame(kWrite).Frame(kWritePair).Frame(kWritePairReply);
    recording.Frame(kReadCoils).Frame(kReadCoilsReply).Frame(kWriteCoil).Frame(kWriteCoil);
    recording.Frame(kReadStation2).Frame(kReadStation2Reply);
    return recording;
}

// Shortens a copy by one byte and leaves the CRC alone, so the length no longer fits the frame's
// byte count. The index must lie inside the frame.
ByteString WithoutByte(ByteString frame, size_t at) {
    frame.erase(frame.begin() + static_cast<long>(at));
    return frame;
}

// Keeps the length and spoils only the content: byte 4 of kReadReply turns from 0x64 to 0x74, and
// the CRC at the end no longer matches.
ByteString WithFlippedBit(ByteString frame, size_t at) {
    frame[at] ^= 0x10;
    return frame;
}

std::vector<uint8_t> Text(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The reply builders take a parsed request, so the frame's own text is parsed back. This keeps
// each reply in step with the request it answers.
ZAsciiRequest Parsed(const ZAsciiFrame &frame) {
    ZAsciiRequest request;
    size_t consumed = 0;
    ParseZAsciiRequest(frame.text.data(), frame.text.size(), &request, &consumed);
    return request;
}

const ZAsciiFrame kZRead = BuildReadFrame(0, 5, 0, 12);       // RPARA12
const ZAsciiFrame kZWrite = BuildWriteFrame(0, 5, 1, 7, 345); // WPARA7 = 345
const ZAsciiFrame kZReadStx = BuildReadFrame(1, 6, 1, 3);     // WPARA3, STX and ETX

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    cases.push_back({"clean traffic", Protocol::Modbus, CleanTraffic().Stream(), kCleanRows});
    cases.push_back({"clean traffic in bursts of 5 across frames", Protocol::Modbus,
                     CleanTraffic().InBursts(5).Stream(), kCleanRows});
    // A burst size above the stream's length gives all bytes one arrival time, so frame boundaries
    // can be found only from the contents.
    cases.push_back(
        {"clean traffic in one burst", Protocol::Modbus, CleanTraffic().InBursts(1000).Stream(), kCleanRows});
    // The noise 0x01 0x03 looks like the start of a read at station 1, yet the real request behind
    // it must still be found. Noise between a request and its reply must not break the pair
    // either.
    cases.push_back({"noise before, between and after frames",
                     Protocol::Modbus,
                     Recording()
                         .Noise({0xFF, 0xFE})
                         .Frame(kRead)
                         .Noise({0x00})
                         .Frame(kReadReply)
                         .Noise({0x01, 0x03})
                         .Frame(kReadStation2)
                         .Frame(kReadStation2Reply)
                         .Noise({0xFF})
                         .Stream(),
                     {"noise: 2 bytes outside any frame", "request 1: 4x1-4x2", "noise: 1 byte outside any frame",
                      "reply 1: 4x1-4x2 = 100 -200", "noise: 2 bytes outside any frame", "request 2: 3x10",
                      "reply 2: 3x10 = 300", "noise: 1 byte outside any frame"}});
    // The shortened reply has 8 bytes, but its byte count still asks for 9, which would take in
    // the first byte of the next request. As all 33 bytes share one arrival time, no gap helps:
    // the splitter has to give up the 8 bytes and find the request right behind them.
    cases.push_back({"a reply that lost a byte, in a burst with the next request",
                     Protocol::Modbus,
                     Recording()
                         .Frame(kRead)
                         .Frame(WithoutByte(kReadReply, 4))
                         .Frame(kRead, 0)
                         .Frame(kReadReply)
                         .InBursts(64)
                         .Stream(),
                     {"request 1: 4x1-4x2", "noise: 8 bytes outside any frame", "none 1: no reply to 4x1-4x2",
                      "request 1: 4x1-4x2", "reply 1: 4x1-4x2 = 100 -200"}});
    // With its length intact the frame is still recognised as a reply, but a bad check must not
    // answer the request, which is reported as unanswered when the next request arrives.
    cases.push_back(
        {"a reply with a flipped bit",
         Protocol::Modbus,
         Recording().Frame(kRead).Frame(WithFlippedBit(kReadReply, 4)).Frame(kRead).Frame(kReadReply).Stream(),
         {"request 1: 4x1-4x2", "unpaired reply 1 [bad]", "none 1: no reply to 4x1-4x2", "request 1: 4x1-4x2",
          "reply 1: 4x1-4x2 = 100 -200"}});
    cases.push_back({"a missing reply, then the next station",
                     Protocol::Modbus,
                     Recording().Frame(kRead).Frame(kReadStation2).Frame(kReadStation2Reply).Stream(),
                     {"request 1: 4x1-4x2", "none 1: no reply to 4x1-4x2", "request 2: 3x10", "reply 2: 3x10 = 300"}});
    // A single write and its reply look the same on the line, so only the open request tells them
    // apart. The value 7 is no echo of -5 and therefore starts a new request; the second 7 matches
    // it and is the reply.
    cases.push_back({"a write repeated after no reply is a request again",
                     Protocol::Modbus,
                     Recording().Frame(kWrite).Frame(kWriteOther).Frame(kWriteOther).Stream(),
                     {"request 1: 4x20 = -5", "none 1: no reply to 4x20 = -5", "request 1: 4x20 = 7",
                      "reply 1: 4x20 = 7 written"}});
    // No later request closes the last one here, so the end of the recording has to report the
    // missing reply.
    cases.push_back(
        {"the last request of the recording has no reply",
         Protocol::Modbus,
         Recording().Frame(kRead).Frame(kReadReply).Frame(kReadStation2).Stream(),
         {"request 1: 4x1-4x2", "reply 1: 4x1-4x2 = 100 -200", "request 2: 3x10", "none 2: no reply to 3x10"}});
    // The request has 8 bytes, so bursts of 7 put its last CRC byte together with the whole
    // exception reply.
    cases.push_back({"an exception reply",
                     Protocol::Modbus,
                     Recording().Frame(kBadAddress).Frame(kException).InBursts(7).Stream(),
                     {"request 1: 4x9203", "reply 1: 4x9203: exception 02 (illegal data address)"}});
    // Only 5 of the reply's 9 bytes are there. The end of the stream must release them as noise
    // instead of holding them back for the rest, and the noise row comes before the missing reply.
    cases.push_back({"a cut frame at the end",
                     Protocol::Modbus,
                     Recording().Frame(kRead).Frame(ByteString(kReadReply.begin(), kReadReply.begin() + 5)).Stream(),
                     {"request 1: 4x1-4x2", "noise: 5 bytes outside any frame", "none 1: no reply to 4x1-4x2"}});

    const std::string readReply = BuildReadReply(Parsed(kZRead), "30.5");
    const std::string ack = BuildWriteAcknowledgement(Parsed(kZWrite));
    const std::string stxReply = BuildReadReply(Parsed(kZReadStx), "-12");
    // The bursts of 9 again run across frame ends. The request to station 6 reads a WPARA value,
    // so its reply shows that value, while the reply to the write at station 5 is only an
    // acknowledgement.
    cases.push_back({"Z-ASCII read and write",
                     Protocol::ZAscii,
                     Recording()
                         .Frame(Text(kZRead.text))
                         .Frame(Text(readReply))
                         .Frame(Text(kZWrite.text))
                         .Frame(Text(ack))
                         .Frame(Text(kZReadStx.text))
                         .Frame(Text(stxReply))
                         .InBursts(9)
                         .Stream(),
                     {"request 5: RPARA12", "reply 5: RPARA12 = 30.5", "request 5: WPARA7 = 345",
                      "reply 5: WPARA7 = 345 acknowledged", "request 6: WPARA3", "reply 6: WPARA3 = -12"}});
    const std::string noChecksum = BuildReadReply(Parsed(kZRead), "30.5", false);
    std::string badChecksum = readReply;
    // The new last character differs whatever the old one was: '0' becomes '1' and anything else
    // becomes '0'. The reply is thus sure to be altered.
    badChecksum[badChecksum.size() - 1] = badChecksum.back() == '0' ? '1' : '0';
    // A reply without a checksum still answers its request, while one with a wrong checksum does
    // not. The second request follows the reply without a checksum at once, so no quiet marks
    // where that reply ends.
    cases.push_back({"Z-ASCII replies without and with a wrong checksum, noise, no reply",
                     Protocol::ZAscii,
                     Recording()
                         .Noise(Text("xx"))
                         .Frame(Text(kZRead.text))
                         .Frame(Text(noChecksum))
                         .Frame(Text(kZRead.text), 0)
                         .Frame(Text(badChecksum))
                         .Frame(Text(kZWrite.text))
                         .Stream(),
                     {"noise: 2 bytes outside any frame", "request 5: RPARA12", "reply 5 [no checksum]: RPARA12 = 30.5",
                      "request 5: RPARA12", "unpaired reply 5 [bad]", "none 5: no reply to RPARA12",
                      "request 5: WPARA7 = 345", "none 5: no reply to WPARA7 = 345"}});
    return cases;
}

class SniffStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SniffStreams, SplitsAndPairsAsRecorded) {
    const StreamCase &streamCase = GetParam();
    // Whole lists are compared, so an extra, missing or misplaced row fails the case as well as a
    // wrong text.
    EXPECT_EQ(RowsOf(streamCase.protocol, streamCase.stream), streamCase.rows);
}

INSTANTIATE_TEST_SUITE_P(Recorded, SniffStreams, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<StreamCase> &info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "clean traffic" becomes "clean_traffic". The cast is needed because
                             // std::isalnum is undefined for negative char values.
                             std::string name;
                             for (const char *c = info.param.name; *c != 0; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(SniffTiming, GapAndTurnRoundFromTheBytesArrivalTimes) {
    // Request bytes at 20..27 ms, reply at 42..50 ms, next request at 1051.
    const std::vector<SniffEvent> events =
        PairFrames(Protocol::Modbus,
                   SplitFrames(Protocol::Modbus, 9600,
                               Recording().Frame(kRead).Frame(kReadReply, 14).Frame(kReadStation2, 1000).Stream()));
    // The fourth event is the missing reply to the last request. A wrong count must stop the test
    // before the events are indexed.
    ASSERT_EQ(events.size(), 4u);
    // -1 stands for no value: the first frame has none before it to measure from.
    EXPECT_DOUBLE_EQ(events[0].gapMs, -1);
    // The reply's first byte at 42 less the request's last byte at 27 gives 15, which is both the
    // gap and the turn-round.
    EXPECT_DOUBLE_EQ(events[1].gapMs, 15);
    EXPECT_DOUBLE_EQ(events[1].turnRoundMs, 15);
    // 1051 - 50 is 1001. This frame is a request, so it has a gap but no turn-round.
    EXPECT_DOUBLE_EQ(events[2].gapMs, 1001);
    EXPECT_DOUBLE_EQ(events[2].turnRoundMs, -1);
}

TEST(SniffTiming, AFrameStillComingIsWaitedForThenGivenUp) {
    auto splitter = MakeFrameSplitter(Protocol::Modbus, 9600);
    // The five bytes include the byte count, from which the full length of 9 follows: 3 bytes of
    // header, 4 of data and 2 of CRC.
    for (size_t i = 0; i < 5; ++i)
        splitter->Push(kReadReply[i], 0);
    splitter->Idle(50); // within 9 characters and the slack: still coming
    EXPECT_TRUE(splitter->Take().empty());
    for (size_t i = 5; i < kReadReply.size(); ++i)
        splitter->Push(kReadReply[i], 60);
    // Take hands over the finished frames and keeps none back for the next call, which is why the
    // count is 1 again further down.
    std::vector<LineFrame> frames = splitter->Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].check, FrameCheck::Good);

    for (size_t i = 0; i < 5; ++i)
        splitter->Push(kReadReply[i], 100);
    // A character is 11 bits, so it lasts 11000 / 9600 ms, about 1.15. Nine of them take about
    // 10.3 ms, and with the slack and 1 ms more the wait is just over.
    splitter->Idle(100 + 9 * 11000.0 / 9600 + kFrameSlackMs + 1);
    frames = splitter->Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].check, FrameCheck::Noise);
    EXPECT_EQ(frames[0].bytes.size(), 5u);
}

TEST(SniffSummary, CountsTurnRoundsAndLastValuesPerStation) {
    FramePairer pairer(Protocol::Modbus);
    // Each turn-round is the quiet given plus 1 ms, so station 1 gets 11, 31, 21 and 6. The write
    // stays open until the request to station 2 closes it.
    const Recording recording = Recording()
                                    .Frame(kRead)
                                    .Frame(kReadReply, 10)
                                    .Frame(kRead)
                                    .Frame(WithCrc({1, 3, 4, 0x00, 0x65, 0x00, 0x02}), 30)
                                    .Frame(kRead)
                                    .Frame(kReadReply, 20)
                                    .Frame(kBadAddress)
                                    .Frame(kException, 5)
                                    .Frame(kWrite)
                                    .Frame(kReadStation2);
    for (const LineFrame &frame : SplitFrames(Protocol::Modbus, 9600, recording.Stream()))
        pairer.Add(frame);
    // The request to station 2 is the last frame, and Finish is what counts it as unanswered.
    pairer.Finish();
    const auto &stations = pairer.Stations();
    ASSERT_EQ(stations.count(1), 1u);
    const StationSummary &one = stations.at(1);
    EXPECT_EQ(one.requests, 5u);
    // The exception counts as a reply too: three reads and one exception make 4, and the
    // unanswered write is the fifth request.
    EXPECT_EQ(one.replies, 4u);
    EXPECT_EQ(one.exceptions, 1u);
    EXPECT_EQ(one.noReplies, 1u);
    EXPECT_EQ(one.latestTurnRoundsMs.size(), 4u);
    EXPECT_DOUBLE_EQ(one.turnRoundMinMs, 6);
    // In order the times are 6, 11, 21 and 31. With an even count the upper of the two middle
    // values is taken, not their mean of 16.
    EXPECT_DOUBLE_EQ(one.MedianTurnRoundMs(), 21);
    EXPECT_DOUBLE_EQ(one.turnRoundMaxMs, 31);
    // The write got no reply: the value stays the one read last.
    const std::map<std::pair<std::string, int32_t>, std::string> values{{{"4x", 1}, "100"}, {{"4x", 2}, "-200"}};
    // The second read gave 101 and 2, and the third put 100 and -200 back. The exception and the
    // unanswered -5 for 4x20 leave no entry.
    EXPECT_EQ(one.lastValues, values);
    EXPECT_EQ(stations.at(2).noReplies, 1u);
}

TEST(SniffSummary, KeepsTheExtremesOfAllTurnRoundsAndTheMedianOfTheLatest) {
    StationSummary summary;
    // These two values are pushed out of the kept list by the tens that follow, so the minimum and
    // maximum must be held apart from the list.
    summary.AddTurnRound(50);
    summary.AddTurnRound(0.5);
    for (size_t i = 0; i < StationSummary::kKeptTurnRounds; ++i)
        summary.AddTurnRound(10);
    EXPECT_EQ(summary.latestTurnRoundsMs.size(), StationSummary::kKeptTurnRounds);
    EXPECT_DOUBLE_EQ(summary.turnRoundMinMs, 0.5);
    EXPECT_DOUBLE_EQ(summary.turnRoundMaxMs, 50);
    EXPECT_DOUBLE_EQ(summary.MedianTurnRoundMs(), 10);
    // One more than half of the kept values become 20, so the median is 20 whichever middle value
    // is taken.
    for (size_t i = 0; i < StationSummary::kKeptTurnRounds / 2 + 1; ++i)
        summary.AddTurnRound(20);
    EXPECT_DOUBLE_EQ(summary.MedianTurnRoundMs(), 20);
}

} // namespace
