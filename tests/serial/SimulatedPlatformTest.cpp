// The simulated platform is the ground the serial, Modbus and Z-ASCII tests
// stand on; these tests pin the behaviour they rely on.
#include "tests/serial/support/SimulatedPlatform.h"

#include "tests/serial/ReadTimeoutCases.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Op = SimulatedPlatform::Op;
using Bytes = std::vector<uint8_t>;

const std::string kCom1 = SimulatedPlatform::ComName(1);

// Gives each test a fresh simulation with COM1 attached and open for overlapped requests. One
// block and one manual-reset event serve all requests made through the fixture, so a test must let
// one request end before it issues the next.
class SimulatedPlatformTest : public ::testing::Test {
protected:
    SimulatedPlatformTest() {
        sim.AttachPort(kCom1);
        port = sim.CreateFileA(kCom1.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
        event = sim.CreateEventA(TRUE, FALSE);
        block.hEvent = event;
    }

    // A failed ASSERT here leaves only this helper; the calling test goes on with the old
    // time-outs.
    void SetReadTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
        COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(sim.SetCommTimeouts(port, &t));
    }

    // Issues a read and, if it pends, waits for it; the bytes read.
    Bytes ReadAll(DWORD length) {
        Bytes buffer(length);
        DWORD count = 0;
        // A read that can end at once returns true with its count set. False must mean pending,
        // and then the wait itself moves the virtual clock to the moment the read ends, so
        // INFINITE costs no real time.
        if (!sim.ReadFile(port, buffer.data(), length, &count, &block)) {
            EXPECT_EQ(sim.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
            EXPECT_EQ(sim.WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
            EXPECT_TRUE(sim.GetOverlappedResult(port, &block, &count, FALSE));
        }
        // Cuts the buffer from the length asked for to the bytes delivered, so a timed-out read
        // compares as a short or empty vector.
        buffer.resize(count);
        return buffer;
    }

    SimulatedPlatform sim;
    HANDLE port = nullptr;
    HANDLE event = nullptr;
    OVERLAPPED block{};
};

TEST_F(SimulatedPlatformTest, ReadTimeoutModesOnTheVirtualClock) {
    sim.ScheduleBytes(kCom1, 20, {1, 2, 3}, 10); // at 20, 30, 40

    SetReadTimeouts(MAXDWORD, 0, 0); // what is there
    EXPECT_TRUE(ReadAll(8).empty());
    EXPECT_EQ(sim.Now(), 0u);

    SetReadTimeouts(MAXDWORD, 0, 30); // what is there, else the first byte within 30 ms
    // The read starts at 0 and could wait until 30; byte 1 comes at 20 and ends it there, with
    // bytes 2 and 3 still to come.
    EXPECT_EQ(ReadAll(8), Bytes{1});
    EXPECT_EQ(sim.Now(), 20u);
    // From 20 to 35: byte 2 came at 30 and byte 3 is due at 40, so the next read finds exactly one
    // byte and leaves the clock alone.
    sim.Advance(15);
    EXPECT_EQ(ReadAll(8), Bytes{2});
    EXPECT_EQ(sim.Now(), 35u);

    SetReadTimeouts(0, 0, 0); // the whole count
    sim.ScheduleBytes(kCom1, 100, {4, 5});
    // Byte 3 arrives at 40, but without time-outs the read holds on for its full count, which
    // bytes 4 and 5 complete at 100.
    EXPECT_EQ(ReadAll(3), (Bytes{3, 4, 5}));
    EXPECT_EQ(sim.Now(), 100u);

    SetReadTimeouts(MAXDWORD, 0, 30);
    EXPECT_TRUE(ReadAll(8).empty());
    EXPECT_EQ(sim.Now(), 130u);
}

class SimulatedReadTimeoutTest : public SimulatedPlatformTest, public ::testing::WithParamInterface<ReadTimeoutCase> {};

TEST_P(SimulatedReadTimeoutTest, EndsTheReadAsTheTermiosPlatformDoes) {
    const ReadTimeoutCase &c = GetParam();
    sim.Advance(1000); // a read that starts later than the clock's start
    COMMTIMEOUTS timeouts = c.timeouts;
    ASSERT_TRUE(sim.SetCommTimeouts(port, &timeouts));
    if (!c.waiting.empty())
        sim.QueueBytes(kCom1, c.waiting);
    // Taken after the waiting bytes are queued and just before the read, because the table counts
    // from the read. In IntervalAfterABurst the burst lands at 1040 and the 60 ms interval ends
    // the read at 1100, which gives the 100 expected.
    const uint64_t start = sim.Now();
    if (!c.burst.empty())
        sim.ScheduleBytes(kCom1, start + c.burstAtMs, c.burst);
    EXPECT_EQ(ReadAll(c.length), c.read);
    EXPECT_EQ(sim.Now() - start, c.endsAtMs);
}

// The row's name becomes part of the test's name, so names in the table must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, SimulatedReadTimeoutTest, ::testing::ValuesIn(ReadTimeoutCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimulatedPlatformTest, StatusCountsOnlyBytesWhoseTimeHasCome) {
    // The bytes fall due at 10, 12, 14 and 16. At 12 two are in the queue, the one due at that
    // very moment included, and two are still scheduled.
    sim.ScheduleBytes(kCom1, 10, {1, 2, 3, 4}, 2);
    COMSTAT status{};
    DWORD errors = 0;
    sim.Advance(12);
    ASSERT_TRUE(sim.ClearCommError(port, &errors, &status));
    EXPECT_EQ(status.cbInQue, 2u);
    EXPECT_EQ(sim.BytesScheduled(kCom1), 2u);
}

TEST_F(SimulatedPlatformTest, PortsOpenExclusivelyAndUnknownNamesAreNotFound) {
    // The fixture already holds COM1 open, so this second open is denied; COM7 was not attached
    // and fails with a different error.
    EXPECT_EQ(sim.CreateFileA(kCom1.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim.GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(sim.CreateFileA("\\\\.\\COM7", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SimulatedPlatformTest, HandlesAreNeverReusedAndUsesAfterCloseAreCounted) {
    // Starts with the fixture's own handles, so that a reopened port which got either value again
    // would fail the insert below.
    std::set<HANDLE> seen = {port, event};
    ASSERT_TRUE(sim.CloseHandle(port));
    for (int i = 0; i < 5; ++i) {
        const HANDLE again =
            sim.CreateFileA(kCom1.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
        ASSERT_NE(again, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(seen.insert(again).second);
        sim.CloseHandle(again);
    }

    DWORD mask = 0;
    // This call and the second CloseHandle below both use the closed handle, which makes the two
    // released uses. The value 7 was not handed out and is counted apart, as unknown.
    EXPECT_FALSE(sim.GetCommMask(port, &mask));
    EXPECT_EQ(sim.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(sim.CloseHandle(port));
    EXPECT_EQ(sim.ReleasedHandleUses(), 2u);
    EXPECT_FALSE(sim.SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7))));
    EXPECT_EQ(sim.UnknownHandleUses(), 1u);
    EXPECT_EQ(sim.OpenHandleCount(), 1u); // the event
}

TEST_F(SimulatedPlatformTest, ASpinningCounterAdvancesOneMillisecondPerRead) {
    // Only a counter read that directly follows another one moves the clock: n, n+1, n+2. The
    // Sleep takes it to n+12 and breaks the run, so the last read adds nothing.
    const DWORD first = sim.GetTickCount();
    EXPECT_EQ(sim.GetTickCount(), first + 1);
    EXPECT_EQ(sim.GetTickCount(), first + 2);
    sim.Sleep(10);
    EXPECT_EQ(sim.GetTickCount(), first + 12); // another call came between
}

// The precise wait moves the virtual clock to the first whole millisecond
// that is not early, exactly, and reads no clock meanwhile.
TEST_F(SimulatedPlatformTest, APreciseWaitEndsOnTheFirstMillisecondNotEarly) {
    struct Case {
        uint64_t micros;
        uint64_t advancedMs;
    };
    // Part milliseconds round up: 1000 us takes 1 ms, 1001 us takes 2.
    for (const Case &c : {Case{0, 0}, Case{1, 1}, Case{999, 1}, Case{1000, 1}, Case{1001, 2}, Case{1750, 2},
                          Case{3647, 4}, Case{5000, 5}, Case{3600000000ull, 3600000}}) {
        const uint64_t before = sim.Now();
        sim.ClearCalls();
        sim.SleepMicros(c.micros);
        EXPECT_EQ(sim.Now() - before, c.advancedMs) << c.micros << " us";
        ASSERT_EQ(sim.Calls().size(), 1u);
        EXPECT_EQ(sim.Calls()[0].op, Op::SleepMicros);
    }
    // What falls due during the wait happens on the way.
    sim.AttachPort(kCom1);
    // Hides the fixture's handle of the same name. A port that is held refuses a second open, so
    // this one relies on the fresh AttachPort before it.
    const HANDLE port = sim.CreateFileA(kCom1.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    sim.ScheduleBytes(kCom1, sim.Now() + 2, {0x42});
    // 2500 us rounds up to 3 ms, which passes the byte due after 2.
    sim.SleepMicros(2500);
    EXPECT_EQ(sim.BytesWaiting(kCom1), 1u);
    sim.CloseHandle(port);
}

TEST_F(SimulatedPlatformTest, FaultsHitTheNthCallForAsManyCallsAsAsked) {
    // From the second call on, two calls fail with error 1234: the first passes, the second and
    // third fail, the fourth passes again.
    sim.InjectFault(Op::SetCommMask, 2, 1234, 2);
    EXPECT_TRUE(sim.SetCommMask(port, 1));
    EXPECT_FALSE(sim.SetCommMask(port, 1));
    EXPECT_EQ(sim.GetLastError(), 1234u);
    EXPECT_FALSE(sim.SetCommMask(port, 1));
    EXPECT_TRUE(sim.SetCommMask(port, 1));
}

TEST_F(SimulatedPlatformTest, SetCommStateRefusesFormatsThePortCannotUse) {
    DCB dcb;
    ASSERT_TRUE(sim.GetCommState(port, &dcb));
    DCB bad = dcb;
    bad.BaudRate = 0xFFFFFFFFu;
    EXPECT_FALSE(sim.SetCommState(port, &bad));
    // Starts again from the valid block, so that the parity alone is to blame for the second
    // refusal.
    bad = dcb;
    bad.Parity = 0xFF;
    EXPECT_FALSE(sim.SetCommState(port, &bad));
    EXPECT_EQ(sim.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    dcb.BaudRate = 57600;
    EXPECT_TRUE(sim.SetCommState(port, &dcb));
    EXPECT_EQ(sim.Dcb(kCom1).BaudRate, 57600u);
}

TEST_F(SimulatedPlatformTest, EventWaitsSeeEventsOfTheMaskAndEndOnANewMask) {
    ASSERT_TRUE(sim.SetCommMask(port, EV_RXCHAR | EV_CTS));
    DWORD events = 0;
    // DSR is not in the mask, so only CTS may be reported when both change at 25.
    sim.ScheduleEvent(kCom1, 25, EV_CTS | EV_DSR);
    EXPECT_FALSE(sim.WaitCommEvent(port, &events, &block));
    EXPECT_EQ(sim.WaitForSingleObject(event, 100), WAIT_OBJECT_0);
    EXPECT_EQ(sim.Now(), 25u);
    EXPECT_EQ(events, static_cast<DWORD>(EV_CTS));

    // A byte that arrived before the wait is reported at once.
    sim.QueueBytes(kCom1, {9});
    EXPECT_TRUE(sim.WaitCommEvent(port, &events, &block));
    EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR));

    // The wait before has used up the event of byte 9, although the byte is still unread, so this
    // one pends. Setting a mask then ends it with no events and without moving the clock.
    EXPECT_FALSE(sim.WaitCommEvent(port, &events, &block));
    EXPECT_TRUE(sim.SetCommMask(port, EV_RXCHAR));
    EXPECT_EQ(sim.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(events, 0u);
}

TEST_F(SimulatedPlatformTest, CancelledRequestsFinishAfterTheCancelDelay) {
    sim.SetCancelDelay(4);
    SetReadTimeouts(0, 0, 0);
    Bytes buffer(4);
    DWORD count = 0;
    EXPECT_FALSE(sim.ReadFile(port, buffer.data(), 4, &count, &block));
    EXPECT_EQ(sim.WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    EXPECT_EQ(sim.Now(), 50u);
    // The cancel only starts the end of the read: the request stays pending, with its buffer and
    // block in use, until 50 + 4 = 54.
    EXPECT_TRUE(sim.CancelIo(port));
    EXPECT_EQ(sim.PendingRequests(), 1u);
    EXPECT_EQ(sim.WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(sim.Now(), 54u);
    EXPECT_FALSE(sim.GetOverlappedResult(port, &block, &count, FALSE));
    EXPECT_EQ(sim.GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(sim.PendingRequests(), 0u);
}

TEST_F(SimulatedPlatformTest, AnUnlimitedWaitOnAnIdleLineIsReportedNotHung) {
    SetReadTimeouts(0, 0, 0);
    Bytes buffer(4);
    DWORD count = 0;
    EXPECT_FALSE(sim.ReadFile(port, buffer.data(), 4, &count, &block));
    // No time-out is set and nothing is scheduled, so no event could end this wait; it fails and
    // raises the hang flag instead of blocking.
    EXPECT_EQ(sim.WaitForSingleObject(event, INFINITE), WAIT_FAILED);
    EXPECT_TRUE(sim.HangDetected());
    sim.CancelIo(port);
}

// A poll loop that never lets the virtual clock move would spin for ever: the
// platform stops the test instead, naming the call that spun.
TEST_F(SimulatedPlatformTest, APollLoopThatNeverLetsTheClockMoveStopsTheTest) {
    SetReadTimeouts(0, 0, 0);
    Bytes buffer(4);
    DWORD count = 0;
    EXPECT_FALSE(sim.ReadFile(port, buffer.data(), 4, &count, &block));
    // The loop runs and dies in a child process, so the read is still pending in this one and is
    // cancelled afterwards. A wait of 0 ms leaves the clock where it is, which is what makes the
    // loop endless.
    EXPECT_DEATH(
        {
            while (sim.WaitForSingleObject(event, 0) == WAIT_TIMEOUT) {
            }
        },
        "the caller spins in WaitForSingleObject");
    sim.CancelIo(port);
}

TEST_F(SimulatedPlatformTest, TheDeviceSeesEachWriteAsOneFrameAtTheTimeItLeft) {
    std::vector<SimulatedPlatform::Frame> seen;
    sim.SetDevice(kCom1, [&](const SimulatedPlatform::Frame &frame) {
        seen.push_back(frame);
        sim.ScheduleBytes(frame.port, frame.time + 3, {0x06});
    });
    // The write takes 7 ms, so it pends, and the device gets the frame at 7, when the write ends,
    // not at 0 when it was issued. Its answer is then due at 7 + 3 = 10.
    sim.SetWriteDuration(kCom1, 7);
    const uint8_t data[] = {0x01, 0x02};
    DWORD written = 0;
    EXPECT_FALSE(sim.WriteFile(port, data, 2, &written, &block));
    EXPECT_EQ(sim.WaitForSingleObject(event, 100), WAIT_OBJECT_0);
    EXPECT_EQ(sim.Now(), 7u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, (Bytes{0x01, 0x02}));
    EXPECT_EQ(seen[0].time, 7u);
    sim.Advance(3);
    EXPECT_EQ(sim.BytesWaiting(kCom1), 1u);
}

} // namespace
