/*
 * Turns a hand-written trace of two ports into exchange records with TracedExchanges and passes
 * two of them to ClassifyReply, so that the splitting into exchanges, the joining of reply pieces,
 * the times and the verdicts are checked with no line open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ExchangeRecord.h"
#include "tools/ModuleTraceView.h"

namespace {

// Through the DLL the tool sees the line only in the module's frame trace:
// its exchanges are made from the trace's lines and judged as the wrapper's.
TEST(TracedExchanges, EachRequestWithTheReplyPiecesThatFollowedIt) {
    const std::string lines = "500 COM1 RX 7F\n" // before any request: no exchange's
                              "1000 COM1 TX 01 03 00 00 00 01 84 0A\n"
                              "1100 COM1 ECHO 01 03 00 00 00 01 84 0A\n"
                              "2000 COM1 RX 01 03 02\n"
                              "2500 COM1 RX 03 E8 B8 FA\n"
                              "2600 COM1 OK\n"
                              "3000 COM1 TX 01 03 00 00 00 01 84 0A\n"
                              "9000 COM1 FAIL no reply\n"
                              "10000 COM2 TX 3A 30 35 0D 0A  \":05<CR><LF>\"\n"
                              "10500 COM2 RX zz 41\n";
    const std::vector<ExchangeRecord> exchanges = TracedExchanges(lines);
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].request, (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    // Both RX pieces are joined in order; the ECHO line between request and reply repeats the
    // request and must stay out of the reply.
    EXPECT_EQ(exchanges[0].reply, (std::vector<uint8_t>{0x01, 0x03, 0x02, 0x03, 0xE8, 0xB8, 0xFA}));
    // The number that opens a trace line counts microseconds: TX at 1000 gives 1.0 ms. The reply
    // starts with its first RX piece at 2000 and ends with its last at 2500; the OK at 2600 does
    // not move the end.
    EXPECT_DOUBLE_EQ(exchanges[0].sentMs, 1.0);
    EXPECT_DOUBLE_EQ(exchanges[0].replyStartMs, 2.0);
    EXPECT_DOUBLE_EQ(exchanges[0].replyEndMs, 2.5);
    EXPECT_EQ(ClassifyReply(exchanges[0]).kind, ReplyKind::Answered);
    EXPECT_TRUE(exchanges[1].reply.empty());
    EXPECT_EQ(ClassifyReply(exchanges[1]).kind, ReplyKind::TimedOut);
    EXPECT_EQ(exchanges[2].request, (std::vector<uint8_t>{0x3A, 0x30, 0x35, 0x0D, 0x0A})) << "up to its text form";
    EXPECT_TRUE(exchanges[2].reply.empty()) << "a field that is no byte ends the line's bytes";
}

} // namespace
