#include "serial/Exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "serial/PortSharing.h"
#include "tests/NumberParamName.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

using Op = SimulatedPlatform::Op;
using Bytes = std::vector<uint8_t>;

const std::string kCom1 = SimulatedPlatform::ComName(1);
const Bytes kRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};

// A port set up as the drivers set it up: receive events, DTR and RTS held,
// reads that return what is there or wait up to 30 ms.
class ExchangeTest : public ::testing::Test {
protected:
    ExchangeTest() {
        sim.AttachPort(kCom1);
        settings.BaudIndex = 6;
        settings.EightDataBits = 1;
        settings.ParityIndex = 2;
        link.Settings = &settings;
        EXPECT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
        sim.ClearCalls();
    }
    ~ExchangeTest() override {
        CloseLinkPort(port, table, use);
        EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
        EXPECT_EQ(sim.PendingRequests(), 0u);
        EXPECT_FALSE(sim.HangDetected());
    }

    // The device answers the nth frame (0-based) after `delay` ms, paced per byte.
    void Answer(size_t nth, Bytes reply, uint64_t delay, uint32_t perByteMs = 0) {
        answers.push_back(Reply{nth, std::move(reply), delay, perByteMs});
        sim.SetDevice(kCom1, [this](const SimulatedPlatform::Frame &frame) {
            const size_t index = sim.Frames(kCom1).size() - 1;
            for (const Reply &r : answers) {
                if (r.nth == index) {
                    sim.ScheduleBytes(kCom1, frame.time + r.delay, r.bytes, r.perByteMs);
                }
            }
        });
    }

    ExchangeStatus Polled(Bytes &data, int32_t directionMode = 0, uint32_t timeoutMs = 1000) {
        return RunPolledExchange(ExchangeLine{port, directionMode, timeoutMs}, data);
    }

    struct Reply {
        size_t nth;
        Bytes bytes;
        uint64_t delay;
        uint32_t perByteMs;
    };

    SimulatedPlatform sim;
    CSerialPort port{sim};
    PortEventTable table;
    PortUse use;
    CommSettings settings{};
    CommLink link{};
    std::vector<Reply> answers;
};

TEST_F(ExchangeTest, CollectsTheReplyUntilTheLineFallsQuiet) {
    const Bytes reply = {0x01, 0x03, 0x04, 0x00, 0x00, 0x12, 0x34, 0xAB, 0xCD};
    Answer(0, reply, 15, 1);
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(Polled(data), ExchangeStatus::Ok);

    EXPECT_EQ(data, reply);
    ASSERT_EQ(sim.Frames(kCom1).size(), 1u);
    EXPECT_EQ(sim.Frames(kCom1)[0].bytes, kRequest);
    // Polls at 10 and 20 ms; a piece at 30; the read at 40 finds nothing and
    // waits its 30 ms.
    EXPECT_EQ(sim.CallCount(Op::ClearCommError), 2u);
    EXPECT_EQ(sim.CallCount(Op::ReadFile), 2u);
    EXPECT_EQ(sim.Now(), start + 70);
}

struct PollCase {
    uint32_t timeoutMs;
    size_t polls;
};

class PollLimitTest : public ExchangeTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollLimitTest, GivesUpAfterLimitPlusOnePolls) {
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(Polled(data, 0, GetParam().timeoutMs), ExchangeStatus::NoReply);

    EXPECT_TRUE(data.empty());
    EXPECT_EQ(sim.CallCount(Op::ClearCommError), GetParam().polls);
    EXPECT_EQ(sim.CallCount(Op::Sleep), GetParam().polls);
    EXPECT_EQ(sim.Now(), start + 10 * GetParam().polls);
    EXPECT_EQ(sim.CallCount(Op::ReadFile), 0u);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, PollLimitTest,
                         ::testing::Values(PollCase{0, 1}, PollCase{9, 1}, PollCase{10, 2}, PollCase{1000, 101}));

// A one-byte reply that the polls still take: one that arrives just before the
// last poll, and one behind a failed status query, which counts as nothing waiting.
struct TakenReplyCase {
    const char *name;
    uint64_t delayMs;
    uint32_t failingQuery; // the status query (1 = the first) that fails; 0 = none
    size_t queries;
};

void PrintTo(const TakenReplyCase &c, std::ostream *os) {
    *os << c.name;
}

class TakenReplyTest : public ExchangeTest, public ::testing::WithParamInterface<TakenReplyCase> {};

TEST_P(TakenReplyTest, ComesBackOnThePollThatFindsIt) {
    const TakenReplyCase &c = GetParam();
    Answer(0, {0x42}, c.delayMs);
    if (c.failingQuery != 0) {
        sim.InjectFault(Op::ClearCommError, c.failingQuery, SimulatedPlatform::kInjectedError);
    }
    Bytes data = kRequest;
    EXPECT_EQ(Polled(data, 0, 1000), ExchangeStatus::Ok);
    EXPECT_EQ(data, Bytes{0x42});
    EXPECT_EQ(sim.CallCount(Op::ClearCommError), c.queries);
}

INSTANTIATE_TEST_SUITE_P(Replies, TakenReplyTest,
                         ::testing::Values(TakenReplyCase{"OnTheLastPoll", 1005, 0, 101},
                                           TakenReplyCase{"AfterAFailedStatusQuery", 5, 1, 2}),
                         [](const ::testing::TestParamInfo<TakenReplyCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ExchangeTest, WithoutAnOpenPortTheWriteFailsFirst) {
    CloseLinkPort(port, table, use);
    sim.ClearCalls();
    Bytes data = kRequest;

    // The time-out of a driver that never opened: practically unlimited polls,
    // never reached.
    EXPECT_EQ(Polled(data, 1, 0xFFFFFFFFu), ExchangeStatus::WriteFailed);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(sim.Calls().empty());
}

// RTS drops one character time (1.04 ms at 9600 baud) and the 5 ms hold
// after the last byte left; the millisecond clock rounds each wait up, by
// at most a millisecond or two.
void ExpectLoweredAfterTheHold(uint64_t lowered, uint64_t lastByteLeft,
                               uint32_t holdMs = PortOptions{}.rtsAfterSendMs) {
    EXPECT_GE(lowered, lastByteLeft + 1 + holdMs);
    EXPECT_LE(lowered, lastByteLeft + 4 + holdMs);
}

class DirectionModeTest : public ExchangeTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(DirectionModeTest, RtsFramesTheRequestOnlyInModesOneAndTwo) {
    const int32_t mode = GetParam();
    const bool drives = mode == 1 || mode == 2;
    sim.SetWriteDuration(kCom1, 8);
    Answer(0, {0x11, 0x22}, 20);
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(Polled(data, mode), ExchangeStatus::Ok);

    const auto &rts = sim.RtsChanges(kCom1);
    if (!drives) {
        EXPECT_TRUE(rts.empty());
        EXPECT_EQ(sim.CallCount(Op::EscapeCommFunction), 0u);
        return;
    }
    ASSERT_EQ(rts.size(), 2u);
    EXPECT_TRUE(rts[0].raised);
    EXPECT_EQ(rts[0].time, start);
    const uint64_t written = sim.Frames(kCom1)[0].time;
    EXPECT_EQ(written, start + 8);
    EXPECT_FALSE(rts[1].raised);
    ExpectLoweredAfterTheHold(rts[1].time, written);
    // Raised before the write was issued; the hold is a precise wait, not a
    // millisecond sleep (10-16 ms on Windows).
    const auto &calls = sim.Calls();
    const auto raise = std::find_if(calls.begin(), calls.end(),
                                    [](const SimulatedPlatform::Call &c) { return c.op == Op::EscapeCommFunction; });
    ASSERT_NE(raise, calls.end());
    ASSERT_NE(std::next(raise), calls.end());
    EXPECT_EQ(std::next(raise)->op, Op::WriteFile);
    size_t sleepsBeforeLowering = 0;
    for (const auto &call : calls) {
        if (call.op == Op::EscapeCommFunction && call.time > start) {
            break;
        }
        sleepsBeforeLowering += call.op == Op::Sleep ? 1 : 0;
    }
    EXPECT_EQ(sleepsBeforeLowering, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DirectionModeTest, ::testing::Values(0, 1, 2, 3, -1), NumberParamName());

TEST_F(ExchangeTest, AFailedWriteLowersRtsAgain) {
    sim.InjectFault(Op::WriteFile, 1, SimulatedPlatform::kInjectedError);
    Bytes data = kRequest;

    EXPECT_EQ(Polled(data, 1), ExchangeStatus::WriteFailed);

    EXPECT_TRUE(data.empty());
    // The master must not keep driving the bus after a write it gave up on.
    ASSERT_EQ(sim.RtsChanges(kCom1).size(), 2u);
    EXPECT_TRUE(sim.RtsChanges(kCom1)[0].raised);
    EXPECT_FALSE(sim.RtsChanges(kCom1)[1].raised);
}

TEST_F(ExchangeTest, AWriteThatNeverEndsRunsOutAfterTwoSeconds) {
    sim.InjectFault(Op::WriteFile, 1, SimulatedPlatform::kPendForever);
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(Polled(data, 2), ExchangeStatus::WriteFailed);
    EXPECT_EQ(sim.CallCount(Op::CancelIo), 1u);
    ASSERT_EQ(sim.RtsChanges(kCom1).size(), 2u);
    ExpectLoweredAfterTheHold(sim.RtsChanges(kCom1)[1].time, start + 2000);
}

// RS-485 on a real UART: the write completes while the bytes still wait in the
// transmit queue. RTS may only drop once the last of them has left the line.
TEST_F(ExchangeTest, RtsDropsOnlyAfterTheTransmitQueueHasDrained) {
    sim.SetTransmitAtLineRate(kCom1, true);
    Answer(0, {0x11, 0x22}, 20);
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(Polled(data, 1), ExchangeStatus::Ok);

    ASSERT_EQ(sim.Frames(kCom1).size(), 1u);
    const uint64_t lastByteLeft = sim.Frames(kCom1)[0].time;
    EXPECT_EQ(lastByteLeft, start + 9); // 8 characters of 1.04 ms each
    const auto &rts = sim.RtsChanges(kCom1);
    ASSERT_EQ(rts.size(), 2u);
    EXPECT_FALSE(rts[1].raised);
    ExpectLoweredAfterTheHold(rts[1].time, lastByteLeft);
}

TEST_F(ExchangeTest, AReplyInTwoBurstsIsCutAndTheSecondStartsTheNextReply) {
    Answer(0, {0xA1, 0xA2, 0xA3}, 15);
    Answer(0, {0xB1, 0xB2}, 115);
    Answer(1, {0xC1, 0xC2, 0xC3}, 60);
    Bytes data = kRequest;

    EXPECT_EQ(Polled(data), ExchangeStatus::Ok);
    EXPECT_EQ(data, (Bytes{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(sim.BytesScheduled(kCom1), 2u);

    data = kRequest;
    EXPECT_EQ(Polled(data), ExchangeStatus::Ok);
    EXPECT_EQ(data, (Bytes{0xB1, 0xB2, 0xC1, 0xC2, 0xC3}));
    EXPECT_EQ(data.size(), 5u);
}

TEST_F(ExchangeTest, BytesQueuedBeforeTheRequestAreDiscarded) {
    // The late end of an earlier answer must not become the start of this one.
    sim.QueueBytes(kCom1, {0xEE, 0x00});
    Answer(0, {0x01, 0x06}, 15);
    Bytes data = kRequest;

    EXPECT_EQ(Polled(data), ExchangeStatus::Ok);
    EXPECT_EQ(data, (Bytes{0x01, 0x06}));
    EXPECT_EQ(data.size(), 2u);
}

// A port that refuses to purge: what waits is read and dropped instead, and
// when even that cannot be done the request is not sent over the old bytes.
TEST_F(ExchangeTest, StaleBytesGoEvenWhenThePortRefusesToPurge) {
    sim.QueueBytes(kCom1, {0xEE, 0x00, 0x01, 0x03});
    sim.InjectFault(Op::PurgeComm, 1, SimulatedPlatform::kInjectedError);
    Answer(0, {0x01, 0x06}, 15);
    Bytes data = kRequest;
    EXPECT_EQ(Polled(data), ExchangeStatus::Ok);
    EXPECT_EQ(data, (Bytes{0x01, 0x06}));

    sim.QueueBytes(kCom1, {0xEE});
    sim.InjectFault(Op::PurgeComm, 1, SimulatedPlatform::kInjectedError);
    sim.InjectFault(Op::ClearCommError, 1, SimulatedPlatform::kInjectedError);
    data = kRequest;
    EXPECT_EQ(Polled(data), ExchangeStatus::WriteFailed);
    EXPECT_EQ(sim.Frames(kCom1).size(), 1u) << "nothing sent over the old byte";
}

// A device slower than the time-out: its answer to the failed request arrives
// while the next request waits. The line recovers first, so the late answer is
// thrown away and the next exchange fails too instead of taking it.
TEST_F(ExchangeTest, AfterAFailureTheLateAnswerIsDiscardedBeforeTheNextRequest) {
    LineState recovery;
    ExchangeLine line{port, 0, 250};
    line.state = &recovery;
    sim.SetDevice(kCom1, [this](const SimulatedPlatform::Frame &frame) {
        sim.ScheduleBytes(kCom1, frame.time + 300, {0x01, 0x03, static_cast<uint8_t>(sim.Frames(kCom1).size())});
    });
    for (int exchange = 0; exchange < 3; ++exchange) {
        Bytes data = kRequest;
        EXPECT_EQ(RunPolledExchange(line, data), ExchangeStatus::NoReply) << "exchange " << exchange;
        EXPECT_TRUE(recovery.pending);
        EXPECT_EQ(recovery.guardMs, 250u);
    }
    // Each request after the first waited for 250 ms of quiet after the late answer.
    const auto &frames = sim.Frames(kCom1);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_GE(frames[1].time, frames[0].time + 300 + 250);
    EXPECT_GE(frames[2].time, frames[1].time + 300 + 250);
}

// The port's line state outlives its opens. Whatever times it holds (kept
// by another clock, one that leapt ahead), the recovery waits no longer than
// a failed exchange can have left: its time-out and the guard from now.
TEST_F(ExchangeTest, RecoveryNeverWaitsLongerThanTheTimeoutAndTheGuard) {
    LineState state;
    state.pending = true;
    state.guardMs = 50;
    state.lastRequestMs = 600000;                     // ten minutes ahead of this platform's clock
    state.recoverUntilMs = state.lastRequestMs + 250; // a time-out of 200 and the guard
    ExchangeLine line{port, 0, 200};
    line.state = &state;
    Answer(0, {0x42}, 5);
    const uint64_t start = sim.Now();
    Bytes data = kRequest;

    EXPECT_EQ(RunPolledExchange(line, data), ExchangeStatus::Ok);
    ASSERT_EQ(sim.Frames(kCom1).size(), 1u);
    EXPECT_GE(sim.Frames(kCom1)[0].time, start + 250);
    EXPECT_LE(sim.Frames(kCom1)[0].time, start + 250 + kExchangePollMs);
    EXPECT_FALSE(state.pending);
}

// Noise that ends an exchange early must not shorten the recovery: the answer
// to the failed request may still come until its time-out and the guard have
// passed, and is thrown away rather than taken for the next request's.
TEST_F(ExchangeTest, NoiseThatEndsAnExchangeEarlyDoesNotShortenTheRecovery) {
    LineState state;
    ExchangeLine line{port, 0, 200};
    line.state = &state;
    sim.SetDevice(kCom1, [this](const SimulatedPlatform::Frame &frame) {
        const size_t index = sim.Frames(kCom1).size() - 1;
        if (index == 0) {
            sim.ScheduleBytes(kCom1, frame.time + 5, {0xFF}); // noise, then the answer 1.5 time-outs late
            sim.ScheduleBytes(kCom1, frame.time + 300, {0x01, 0x03, 0xA0});
        } else {
            sim.ScheduleBytes(kCom1, frame.time + 20, {0x01, 0x03, 0xB0});
        }
    });
    Bytes data = kRequest;
    ASSERT_EQ(RunPolledExchange(line, data), ExchangeStatus::Ok);
    EXPECT_EQ(data, Bytes{0xFF});
    MarkReplyRejected(line); // the protocol finds no frame in it

    data = kRequest;
    ASSERT_EQ(RunPolledExchange(line, data), ExchangeStatus::Ok);
    EXPECT_EQ(data, (Bytes{0x01, 0x03, 0xB0})) << "the answer to this request, not the late one";
    const auto &frames = sim.Frames(kCom1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_GE(frames[1].time, frames[0].time + 200 + 200);
}

TEST_F(ExchangeTest, RecoveryEndsOnceTheLineIsQuiet) {
    LineState recovery;
    recovery.pending = true;
    recovery.guardMs = 100;
    ExchangeLine line{port, 0, 1000};
    line.state = &recovery;
    sim.ScheduleBytes(kCom1, sim.Now() + 30, {0xAA, 0xBB});
    Answer(0, {0x01, 0x06}, 15);
    const uint64_t start = sim.Now();
    Bytes data = kRequest;

    EXPECT_EQ(RunPolledExchange(line, data), ExchangeStatus::Ok);
    EXPECT_EQ(data, (Bytes{0x01, 0x06}));
    EXPECT_FALSE(recovery.pending);
    // Quiet from the stray bytes at 30 ms for the 100 ms guard.
    ASSERT_EQ(sim.Frames(kCom1).size(), 1u);
    EXPECT_GE(sim.Frames(kCom1)[0].time, start + 130);
    EXPECT_LE(sim.Frames(kCom1)[0].time, start + 140);
}

TEST_F(ExchangeTest, AReadFailureKeepsThePiecesGathered) {
    Bytes reply;
    for (uint8_t i = 0; i < 35; ++i) {
        reply.push_back(i);
    }
    Answer(0, reply, 5);
    sim.InjectFault(Op::ReadFile, 4, SimulatedPlatform::kInjectedError);
    Bytes data = kRequest;

    EXPECT_EQ(Polled(data), ExchangeStatus::ReadFailed);
    EXPECT_EQ(data.size(), 30u);
    EXPECT_EQ(data, Bytes(reply.begin(), reply.begin() + 30));
}

// Lines that never fall quiet, and a read the port never completes: every
// exchange ends as a failed read within the time-out plus the allowance of the
// longest reply, whatever the line does.
struct BoundCase {
    const char *name;
    Bytes bytes;
    uint32_t perByteMs;
    bool readNeverCompletes;
};

void PrintTo(const BoundCase &c, std::ostream *os) {
    *os << c.name;
}

class ExchangeBoundTest : public ExchangeTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ExchangeBoundTest, EndsAsAFailedReadWithinItsBound) {
    const BoundCase &c = GetParam();
    Answer(0, c.bytes, 5, c.perByteMs);
    if (c.readNeverCompletes)
        sim.InjectFault(Op::ReadFile, 1, SimulatedPlatform::kPendForever);
    ExchangeLine line{port, 0, 100};
    line.longestReplyBytes = 20;
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(RunPolledExchange(line, data), ExchangeStatus::ReadFailed);
    EXPECT_LE(sim.Now() - start, 100u + 10u + ReplyAllowanceMs(20, 9600));
}

INSTANTIATE_TEST_SUITE_P(Lines, ExchangeBoundTest,
                         ::testing::Values(BoundCase{"Babbling", Bytes(70000, 0x5A), 0, false},
                                           BoundCase{"TrickleOfNoise", Bytes(5000, 0x00), 39, false},
                                           BoundCase{"ReadNeverCompletes", Bytes{0x01}, 0, true}),
                         [](const ::testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, ABroadcastIsWrittenOnceAndWhatComesIsDiscarded) {
    Answer(0, {0x99}, 20);
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(RunBroadcast(ExchangeLine{port, 0, 1000}, data, kBroadcastTurnaroundMs), ExchangeStatus::Ok);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(sim.Frames(kCom1).size(), 1u);
    EXPECT_EQ(sim.Now(), start + kBroadcastTurnaroundMs);
    EXPECT_EQ(sim.BytesWaiting(kCom1), 0u);
}

TEST_F(ExchangeTest, BulkTakesTheQueuedReplyAtOnceAndEndsWhenTheQueueIsEmpty) {
    Bytes reply(25, 0x33);
    reply[24] = 0x44;
    Answer(0, reply, 15);
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(RunBulkExchange(ExchangeLine{port, 0, 1000}, data), ExchangeStatus::Ok);

    EXPECT_EQ(data, reply);
    EXPECT_EQ(data.size(), 25u);
    EXPECT_EQ(sim.CallCount(Op::ReadFile), 2u); // the whole queue, then an empty read
    EXPECT_EQ(sim.Now(), start + 30);
}

TEST_F(ExchangeTest, BulkCollectsWhatFollowsInPieces) {
    Answer(0, {1, 2, 3}, 15);
    Answer(0, Bytes(12, 9), 22);
    Bytes data = kRequest;

    EXPECT_EQ(RunBulkExchange(ExchangeLine{port, 0, 1000}, data), ExchangeStatus::Ok);
    EXPECT_EQ(data.size(), 15u);
    EXPECT_EQ(data[2], 3);
    EXPECT_EQ(data[14], 9);
}

TEST_F(ExchangeTest, BulkFailures) {
    Bytes data = kRequest;
    EXPECT_EQ(RunBulkExchange(ExchangeLine{port, 0, 50}, data), ExchangeStatus::NoReply);
    EXPECT_EQ(sim.CallCount(Op::ClearCommError), 6u);

    Answer(1, {1, 2, 3}, 5);
    sim.InjectFault(Op::ReadFile, 1, SimulatedPlatform::kInjectedError);
    data = kRequest;
    EXPECT_EQ(RunBulkExchange(ExchangeLine{port, 0, 50}, data), ExchangeStatus::ReadFailed);
    EXPECT_TRUE(data.empty());
}

TEST_F(ExchangeTest, EventExchangeWokenByAnotherEventAnswersEmpty) {
    ASSERT_EQ(port.SetEventMask(EV_RXCHAR | EV_CTS), 0);
    sim.ScheduleEvent(kCom1, sim.Now() + 40, EV_CTS);
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(RunEventExchange(ExchangeLine{port, 0, 1000}, data, 500, 500), ExchangeStatus::Ok);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(sim.Now(), start + 40);
    EXPECT_EQ(sim.CallCount(Op::ReadFile), 0u);
}

TEST_F(ExchangeTest, EventExchangeCollectsTheReplyAfterTheReceiveEvent) {
    Answer(0, {0x10, 0x20, 0x30}, 25);
    Bytes data = kRequest;

    EXPECT_EQ(RunEventExchange(ExchangeLine{port, 1, 1000}, data, 500, 500), ExchangeStatus::Ok);
    EXPECT_EQ(data, (Bytes{0x10, 0x20, 0x30}));
    EXPECT_EQ(sim.RtsChanges(kCom1).size(), 2u);
}

TEST_F(ExchangeTest, EventExchangeWithoutAReplyIsAFailedRead) {
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(RunEventExchange(ExchangeLine{port, 0, 1000}, data, 120, 500), ExchangeStatus::ReadFailed);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(sim.Now(), start + 120);
}

TEST_F(ExchangeTest, EventExchangeUsesTheGivenWriteTimeout) {
    sim.InjectFault(Op::WriteFile, 1, SimulatedPlatform::kPendForever);
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(RunEventExchange(ExchangeLine{port, 0, 1000}, data, 500, 70), ExchangeStatus::WriteFailed);
    EXPECT_EQ(sim.Now(), start + 70);
}

// The hold is the port's option: none at all, or a longer one.
class RtsHoldTest : public ExchangeTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RtsHoldTest, RtsStaysUpForTheHoldTheOptionSets) {
    sim.SetTransmitAtLineRate(kCom1, true);
    Answer(0, {0x11, 0x22}, 20);
    ExchangeLine line{port, 1, 1000};
    line.options.rtsAfterSendMs = GetParam();
    Bytes data = kRequest;

    EXPECT_EQ(RunPolledExchange(line, data), ExchangeStatus::Ok);
    ASSERT_EQ(sim.RtsChanges(kCom1).size(), 2u);
    ExpectLoweredAfterTheHold(sim.RtsChanges(kCom1)[1].time, sim.Frames(kCom1)[0].time, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Holds, RtsHoldTest, ::testing::Values(0u, 5u, 20u));

} // namespace

namespace {

// A framing that knows its replies are `length` bytes long, whatever they hold.
class FixedLength final : public ReplyFraming {
public:
    explicit FixedLength(uint32_t length, bool silenceEnds = false) : length(length), silenceEnds(silenceEnds) {}
    uint32_t MoreNeeded(const uint8_t *, size_t size) const override {
        return size < length ? static_cast<uint32_t>(length - size) : 0;
    }
    bool SilenceEnds(const uint8_t *, size_t) const override { return silenceEnds; }

private:
    uint32_t length;
    bool silenceEnds;
};

class FramedExchangeTest : public ExchangeTest {
protected:
    ExchangeStatus Framed(Bytes &data, uint32_t replyLength, uint32_t timeoutMs = 1000) {
        ExchangeLine line{port, 0, timeoutMs};
        line.state = &state;
        line.options = state.options;
        return RunFramedExchange(line, data, FixedLength(replyLength));
    }

    LineState state;
};

TEST_F(FramedExchangeTest, EndsTheMomentTheReplyIsComplete) {
    const Bytes reply = {0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x33};
    Answer(0, reply, 15, 1);
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(Framed(data, 7), ExchangeStatus::Ok);
    EXPECT_EQ(data, reply);
    // The last byte arrives 15 + 6 ms after the request; after it only the
    // 3.5 characters of silence that make it a frame (3.6 ms at 9600 8N1, 4 on
    // the millisecond clock), which the next request owes anyway.
    ASSERT_EQ(sim.Frames(kCom1).size(), 1u);
    EXPECT_EQ(sim.Now(), sim.Frames(kCom1)[0].time + 21 + 4);
    EXPECT_LE(sim.Frames(kCom1)[0].time, start + 5) << "at most the 3.5 characters of silence before it";
    EXPECT_EQ(sim.CallCount(Op::ClearCommError), 2u)
        << "a look whether bytes came during the request and one after the silence; no polls";
    // The port's read time-outs are as the exchange found them.
    EXPECT_EQ(sim.Timeouts(kCom1).ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(sim.Timeouts(kCom1).ReadTotalTimeoutConstant, 30u);
}

TEST_F(FramedExchangeTest, NoiseInFrontIsReadPast) {
    Answer(0, {0xFF, 0x00, 0x01, 0x03, 0x02}, 15, 1);
    Answer(0, {0xAA, 0xBB, 0xCC, 0xDD}, 20, 1);
    Bytes data = kRequest;
    // Complete after 9 bytes: the first read takes 7, the rest follow.
    EXPECT_EQ(Framed(data, 9), ExchangeStatus::Ok);
    EXPECT_EQ(data.size(), 9u);
}

// An incomplete frame may pause as long as the fixed exchange lets a reply
// pause (serial adapters deliver in bursts); a reply whose framing says a
// short silence ends it (a Z-ASCII reply without its checksum) ends at 3.5
// characters of silence.
struct SilenceCase {
    const char *name;
    bool silenceEnds;
    uint64_t silenceMs; // after the last byte, on the millisecond time-outs at 9600 baud
};

void PrintTo(const SilenceCase &c, std::ostream *os) {
    *os << c.name;
}

class FramedSilenceTest : public FramedExchangeTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(FramedSilenceTest, ACutReplyEndsAtItsSilence) {
    Answer(0, {0x01, 0x03, 0x02}, 15, 1);
    Bytes data = kRequest;
    ExchangeLine line{port, 0, 1000};
    line.state = &state;
    const FixedLength framing(7, GetParam().silenceEnds);

    EXPECT_EQ(RunFramedExchange(line, data, framing), ExchangeStatus::Ok);
    EXPECT_EQ(data.size(), 3u);
    const uint64_t lastByte = sim.Frames(kCom1).at(0).time + 17;
    EXPECT_GE(sim.Now(), lastByte + GetParam().silenceMs);
    EXPECT_LE(sim.Now(), lastByte + GetParam().silenceMs + 10); // the short silence first, rounded up
}

INSTANTIATE_TEST_SUITE_P(Framings, FramedSilenceTest,
                         ::testing::Values(SilenceCase{"IncompleteFrame", false, 40},
                                           SilenceCase{"MayEndAtASilence", true, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FramedExchangeTest, NothingWithinTheTimeoutIsNoReply) {
    Bytes data = kRequest;
    const uint64_t start = sim.Now();

    EXPECT_EQ(Framed(data, 7, 100), ExchangeStatus::NoReply);
    EXPECT_TRUE(data.empty());
    EXPECT_GE(sim.Now(), start + 100);
    EXPECT_LE(sim.Now(), start + 100 + 10 + ReplyAllowanceMs(ExchangeLine::kDefaultLongestReply, 9600));
    EXPECT_TRUE(state.pending) << "the line recovers before the next request";
}

// Before the next request the line keeps the silence between frames: 3.5
// characters, and 1.75 ms above 19200 baud.
struct FrameSilenceCase {
    DWORD baud;
    uint64_t silenceMs; // after the reply's last byte, on the virtual clock
    bool wholeFrames = false;
};

void PrintTo(const FrameSilenceCase &c, std::ostream *os) {
    *os << c.baud << " baud" << (c.wholeFrames ? ", whole frames" : "");
}

class FrameSilenceTest : public FramedExchangeTest, public ::testing::WithParamInterface<FrameSilenceCase> {};

TEST_P(FrameSilenceTest, TheNextRequestWaitsForTheSilenceBetweenFrames) {
    DCB dcb = sim.Dcb(kCom1);
    dcb.BaudRate = GetParam().baud;
    sim.SetDcb(kCom1, dcb);
    sim.SetWholeFrames(kCom1, GetParam().wholeFrames);
    const Bytes reply = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
    Answer(0, reply, 2, 1);
    Answer(1, reply, 2, 1);
    for (int i = 0; i < 2; ++i) {
        Bytes data = kRequest;
        EXPECT_EQ(Framed(data, 8), ExchangeStatus::Ok);
    }
    const auto &frames = sim.Frames(kCom1);
    ASSERT_EQ(frames.size(), 2u);
    // The first reply's last byte came at 2 + 7 ms.
    const uint64_t lastByte = frames[0].time + 9;
    EXPECT_GE(frames[1].time, lastByte + GetParam().silenceMs);
    EXPECT_LE(frames[1].time, lastByte + GetParam().silenceMs + 1);
}

// 8N1: 3.5 characters of 10 bits are 3.6 ms at 9600 and 1.8 ms at 19200;
// 1.75 ms at 115200, where 3.5 characters would be 0.3 ms. The times are those of the
// virtual clock, which counts whole milliseconds: the silence rounded up. The reply's
// exchange keeps it after the reply (it is what makes the reply a frame), so the
// next request goes out as it ends. A line that hands over whole frames (Modbus/TCP)
// needs no silence to tell them apart.
INSTANTIATE_TEST_SUITE_P(Rates, FrameSilenceTest,
                         ::testing::Values(FrameSilenceCase{9600, 4}, FrameSilenceCase{19200, 2},
                                           FrameSilenceCase{115200, 2}, FrameSilenceCase{9600, 0, true},
                                           FrameSilenceCase{115200, 0, true}),
                         [](const auto &info) {
                             return std::to_string(info.param.baud) + (info.param.wholeFrames ? "WholeFrames" : "");
                         });

// The options a port's opener set apply to every exchange on it.
class ExchangeOptionsTest : public ExchangeTest {
protected:
    ExchangeStatus PolledWith(const PortOptions &options) {
        state.options = options;
        ExchangeLine line{port, 0, 100};
        line.state = &state;
        line.options = state.options;
        Bytes data = kRequest;
        return RunPolledExchange(line, data);
    }

    LineState state;
};

TEST_F(ExchangeOptionsTest, TheInterRequestDelayComesBeforeEveryRequest) {
    PortOptions options;
    options.interRequestDelayMs = 40;
    Answer(0, {0x42}, 5);
    const uint64_t start = sim.Now();
    EXPECT_EQ(PolledWith(options), ExchangeStatus::Ok);
    ASSERT_EQ(sim.Frames(kCom1).size(), 1u);
    EXPECT_EQ(sim.Frames(kCom1)[0].time, start + 40);
}

TEST_F(ExchangeOptionsTest, TheRecoveryGuardOptionReplacesTheTimeout) {
    PortOptions options;
    options.recoveryGuardMs = 30;
    EXPECT_EQ(PolledWith(options), ExchangeStatus::NoReply);
    EXPECT_TRUE(state.pending);
    EXPECT_EQ(state.guardMs, 30u);
}

// No wait of an exchange spins: on an RS-485 link with the framed exchange,
// every wait between two requests is a sleep, and none reads the clock in a
// loop.
TEST_F(ExchangeTest, TheWaitsOfAnExchangeSleep) {
    LineState state;
    state.options.replyEnd = ReplyEnd::Frame;
    state.options.interRequestDelayMs = 3;
    sim.SetTransmitAtLineRate(kCom1, true);
    const Bytes reply = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
    Answer(0, reply, 20, 1);
    Answer(1, reply, 20, 1);
    ExchangeLine line{port, 1, 1000};
    line.state = &state;
    line.options = state.options;
    const FixedLength framing(8);
    for (int i = 0; i < 2; ++i) {
        Bytes data = kRequest;
        EXPECT_EQ(RunFramedExchange(line, data, framing), ExchangeStatus::Ok);
    }
    size_t run = 0;
    size_t longestRun = 0;
    for (const auto &call : sim.Calls()) {
        run = call.op == Op::QueryPerformanceCounter ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_LE(longestRun, 3u) << "a clock read in a loop is a spin";
    EXPECT_GE(sim.CallCount(Op::SleepMicros), 4u) << "the delay, the drain and hold, twice";
}

} // namespace
