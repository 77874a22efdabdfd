// How the tool names what a device did with a request: from the request and
// the bytes that came back, as the statistics and the messages report it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "modbus/ModbusFrame.h"
#include "tools/ExchangeRecord.h"
#include "tools/PollStatistics.h"

namespace {

// Takes its own copy, so the CRC can be appended in place and the frames below written without
// one.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame) {
    AppendCrc(frame);
    return frame;
}

ExchangeRecord Exchange(std::vector<uint8_t> request, std::vector<uint8_t> reply) {
    ExchangeRecord record;
    record.request = std::move(request);
    record.reply = std::move(reply);
    return record;
}

// One row of the table: the exchange to classify and the outcome expected. exceptionCode is 0 in
// each row whose kind is not Exception.
struct ReplyCase {
    const char *name;
    ExchangeRecord exchange;
    ReplyKind kind;
    uint8_t exceptionCode;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// ReplyCase; a failing case then prints its name instead of its raw bytes.
void PrintTo(const ReplyCase &c, std::ostream *os) {
    *os << c.name;
}

// Asks station 1 for one register, so a full normal reply has 7 bytes: station, function, byte
// count 2, two data bytes and the CRC.
const std::vector<uint8_t> kRead = WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
// A device confirms function 06 by repeating the request, so this frame also serves as its own
// good reply.
const std::vector<uint8_t> kWrite = WithCrc({0x01, 0x06, 0x00, 0x04, 0x12, 0x34});

std::vector<uint8_t> Joined(std::vector<uint8_t> first, const std::vector<uint8_t> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Copies by the string's length, so no terminating zero gets into the frame.
std::vector<uint8_t> Text(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Station 1, RPARA12, ':' framing.
const char *const kZRead = ":001RW00012,1\r\nA1";

// Flips one bit of the last CRC byte and keeps the length, so the frame is complete but wrong and
// must not be taken for a cut one.
std::vector<uint8_t> BadCrc(std::vector<uint8_t> frame) {
    frame.back() ^= 0x01;
    return frame;
}

class Reply : public ::testing::TestWithParam<ReplyCase> {};

// The exception code is compared in every case, so ExceptionBadCrc also shows that a code from a
// frame with a failing CRC is reported as 0.
TEST_P(Reply, IsNamed) {
    const ReplyOutcome outcome = ClassifyReply(GetParam().exchange);
    EXPECT_EQ(outcome.kind, GetParam().kind) << ReplyKindName(outcome.kind);
    EXPECT_EQ(outcome.exceptionCode, GetParam().exceptionCode);
}

// The Z-ASCII checksums are the sum of the bytes after the start character up to and including the
// terminator, modulo 256, as two hex digits. For 001RS00012,345 with CR LF the sum is 0x308, hence
// 08, and 09 is wrong; for station 002 the sum is 0x309, so 09 is right there and only the station
// is at fault. With the 03 terminator it is 0x2F4, hence F4. In ZAsciiStaleCopyFirst the first
// copy carries FF where its sum gives A5, so the valid reply behind it has to be found.
INSTANTIATE_TEST_SUITE_P(
    Table, Reply,
    ::testing::ValuesIn(std::vector<ReplyCase>{
        {"Nothing", Exchange(kRead, {}), ReplyKind::TimedOut, 0},
        {"ReadReply", Exchange(kRead, WithCrc({0x01, 0x03, 0x02, 0x03, 0xE8})), ReplyKind::Answered, 0},
        {"StaleBytesFirst", Exchange(kRead, Joined({0x55, 0x00}, WithCrc({0x01, 0x03, 0x02, 0x03, 0xE8}))),
         ReplyKind::Answered, 0},
        {"ReadBadCrc", Exchange(kRead, BadCrc(WithCrc({0x01, 0x03, 0x02, 0x03, 0xE8}))), ReplyKind::BadCrc, 0},
        {"ReadCut", Exchange(kRead, {0x01, 0x03, 0x02, 0x03}), ReplyKind::CutReply, 0},
        {"ReadCutBeforeItsCount", Exchange(kRead, {0x01, 0x03}), ReplyKind::CutReply, 0},
        {"Exception02", Exchange(kRead, WithCrc({0x01, 0x83, 0x02})), ReplyKind::Exception, 2},
        {"ExceptionBadCrc", Exchange(kRead, BadCrc(WithCrc({0x01, 0x83, 0x02}))), ReplyKind::BadCrc, 0},
        {"ExceptionCut", Exchange(kRead, {0x01, 0x83, 0x02, 0x00}), ReplyKind::CutReply, 0},
        {"OtherStation", Exchange(kRead, WithCrc({0x02, 0x03, 0x02, 0x03, 0xE8})), ReplyKind::Refused, 0},
        {"WriteEcho", Exchange(kWrite, kWrite), ReplyKind::Answered, 0},
        {"WriteEchoBadCrc", Exchange(kWrite, BadCrc(kWrite)), ReplyKind::BadCrc, 0},
        {"WriteEchoCut", Exchange(kWrite, std::vector<uint8_t>(kWrite.begin(), kWrite.begin() + 5)),
         ReplyKind::CutReply, 0},
        {"WriteException", Exchange(kWrite, WithCrc({0x01, 0x86, 0x03})), ReplyKind::Exception, 3},
        // A Z-ASCII reply is judged by its framing; what it says is the driver's to judge.
        {"ZAsciiReply", Exchange(Text(kZRead), Text(":001RS00012,345\r\n08")), ReplyKind::Answered, 0},
        {"ZAsciiReplyWithoutChecksum", Exchange(Text(kZRead), Text(":001RS00012,345\r\n")), ReplyKind::Answered, 0},
        {"ZAsciiStxReply",
         Exchange(Text("\x02"
                       "001RW00012,1\x03"
                       "8D"),
                  Text("\x02"
                       "001RS00012,345\x03"
                       "F4")),
         ReplyKind::Answered, 0},
        {"ZAsciiStaleCopyFirst", Exchange(Text(kZRead), Text(":001RS00012,9\r\nFF:001RS00012,345\r\n08")),
         ReplyKind::Answered, 0},
        {"ZAsciiBadChecksum", Exchange(Text(kZRead), Text(":001RS00012,345\r\n09")), ReplyKind::BadChecksum, 0},
        {"ZAsciiCutChecksum", Exchange(Text(kZRead), Text(":001RS00012,345\r\n0")), ReplyKind::CutReply, 0},
        {"ZAsciiNoTerminator", Exchange(Text(kZRead), Text(":001RS00012,34")), ReplyKind::CutReply, 0},
        {"ZAsciiOtherStation", Exchange(Text(kZRead), Text(":002RS00012,345\r\n09")), ReplyKind::Refused, 0},
        {"ZAsciiSilent", Exchange(Text(kZRead), {}), ReplyKind::TimedOut, 0},
    }),
    [](const ::testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.name); });

TEST(ExceptionNames, ByCode) {
    EXPECT_EQ(DescribeException(1), "exception 01 (illegal function)");
    EXPECT_EQ(DescribeException(2), "exception 02 (illegal data address)");
    EXPECT_EQ(DescribeException(3), "exception 03 (illegal data value)");
    // A code without a name of its own repeats its number in hex inside the brackets.
    EXPECT_EQ(DescribeException(0x2A), "exception 2A (exception 2A)");
}

TEST(Statistics, CountsRequestsRepliesAndFailuresByKind) {
    PollStatistics statistics(true);
    const std::vector<uint8_t> good = WithCrc({0x01, 0x03, 0x02, 0x03, 0xE8});
    statistics.AddCall({Exchange(kRead, good)}, true);
    statistics.AddCall({Exchange(kRead, {})}, false);
    // A reply the driver refused although it looks like an answer here.
    statistics.AddCall({Exchange(kRead, good)}, false);
    // A write answered after two bad attempts.
    statistics.AddCall(
        {Exchange(kWrite, WithCrc({0x01, 0x86, 0x02})), Exchange(kWrite, BadCrc(kWrite)), Exchange(kWrite, kWrite)},
        true);
    // Each exchange counts as a request, retries included: 1 + 1 + 1 + 3 = 6. Only the silent one
    // brought no reply, which leaves 5.
    EXPECT_EQ(statistics.Requests(), 6u);
    EXPECT_EQ(statistics.Replies(), 5u);
    EXPECT_EQ(statistics.Failures(ReplyKind::TimedOut), 1u);
    // The bytes of this exchange classify as an answer; it becomes Refused because the call was
    // reported as failed.
    EXPECT_EQ(statistics.Failures(ReplyKind::Refused), 1u);
    EXPECT_EQ(statistics.Failures(ReplyKind::Exception), 1u);
    EXPECT_EQ(statistics.Failures(ReplyKind::BadCrc), 1u);
    // The silent read and the refused read. The write succeeded on its third attempt, so its two
    // bad replies count as failures by kind but not as a failed call.
    EXPECT_EQ(statistics.FailedCalls(), 2u);
    // Ctrl-C during the wait: interrupted, not a time-out nor a failure.
    statistics.AddCall({Exchange(kRead, {})}, false, true);
    EXPECT_EQ(statistics.Failures(ReplyKind::TimedOut), 1u);
    EXPECT_EQ(statistics.Failures(ReplyKind::Interrupted), 1u);
    EXPECT_EQ(statistics.FailedCalls(), 2u);
    EXPECT_EQ(statistics.InterruptedCalls(), 1u);

    // Added out of order on purpose: sorted they are 10, 20, 30, 50, and with an even count the
    // median is the mean of the middle two, (20 + 30) / 2 = 25. Unsorted, the middle two would
    // give 15.
    for (double ms : {30.0, 10.0, 20.0, 50.0})
        statistics.AddPass(ms);
    std::ostringstream out;
    statistics.Print(out);
    // The interrupted read adds the seventh request but no reply, and stands outside the 4
    // failures, which are the sum of the kinds in brackets.
    EXPECT_NE(out.str().find("statistics: 7 requests sent, 5 replies, 4 failed (time-out 1, cut reply 0, bad CRC 1, "
                             "bad checksum 0, exception 1, refused reply 1), 1 interrupted\n"),
              std::string::npos)
        << out.str();
    // Counts calls, not exchanges: the write with its three attempts is one of the 5.
    EXPECT_NE(out.str().find("statistics: 5 reads or writes, 2 failed, 1 interrupted\n"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("4 passes, scan time min 10.0 ms, median 25.0 ms, max 50.0 ms"), std::string::npos)
        << out.str();
}

} // namespace
