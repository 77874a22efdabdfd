// How a pending request ends, run alike against both platforms that emulate
// Windows' overlapped requests: the simulated one on its virtual clock and the
// termios one over a pseudo-terminal. Each case is written once, so the two
// cannot drift apart unnoticed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "serial/platform/PosixPlatform.h"
#include "serial/platform/RequestStatus.h"
#include "tests/serial/PtyPair.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;

// The simulated platform with its device on COM1.
struct SimulatedLine {
    // The port has to be attached before SetUp of the fixture opens it. The constructor's body
    // runs after both members are initialised, so `name` is ready here although it is declared
    // below.
    SimulatedLine() { sim.AttachPort(name); }
    CommPlatform &Platform() { return sim; }
    void DeviceSends(const Bytes &bytes) { sim.QueueBytes(name, bytes); }
    // Joins the recorded frames, so a test compares the bytes sent and not how they were divided
    // into frames.
    Bytes DeviceReceived() {
        Bytes got;
        for (const auto &frame : sim.Frames(name))
            got.insert(got.end(), frame.bytes.begin(), frame.bytes.end());
        return got;
    }

    SimulatedPlatform sim;
    const std::string name = SimulatedPlatform::ComName(1);
};

// The termios platform with the test as the device on a pseudo-terminal's
// master end, mapped to COM1.
struct TerminalLine {
    // After this, opening COM1 by the name below reaches the slave end of the pseudo-terminal.
    TerminalLine() { platform.MapPort(1, pty.path); }
    CommPlatform &Platform() { return platform; }
    void DeviceSends(const Bytes &bytes) { WriteAll(pty.master, bytes.data(), bytes.size()); }
    // Makes one read of at most 64 bytes, well above the four-byte frame compared here. An error
    // or an end of file gives an empty result, which then fails the comparison in the test.
    Bytes DeviceReceived() {
        Bytes got(64);
        const ssize_t n = ::read(pty.master, got.data(), got.size());
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return got;
    }

    // Declared before the platform, so it is destroyed after it and the terminal outlasts whatever
    // the platform still holds open on it.
    PtyPair pty;
    PosixCommPlatform platform;
    const std::string name = "\\\\.\\COM1";
};

// Opens COM1 for overlapped use and gives each test one OVERLAPPED with its event. Tests reach the
// members through `this->` because the base class depends on the type parameter.
template <typename Line> class PendingRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = platform.CreateFileA(line.name.c_str(), kAccess, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << platform.GetLastError();
        // A manual-reset event, not signalled at first: a successful wait does not use the signal
        // up, so a test can wait on it and then ask for the result of the same request.
        event = platform.CreateEventA(TRUE, FALSE);
        ASSERT_NE(event, nullptr);
        block.hEvent = event;
        // With every timeout zero a read has no time limit and ends only with its full count.
        // PendRead depends on this, since otherwise a read could complete short instead of
        // pending.
        COMMTIMEOUTS wholeCount{0, 0, 0, 0, 0};
        ASSERT_TRUE(platform.SetCommTimeouts(port, &wholeCount));
    }
    // A test that closes a handle itself must put INVALID_HANDLE_VALUE or nullptr in the member,
    // or it would be closed twice. The port goes first, because closing it ends a pending read and
    // signals the event, which must still exist then.
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE)
            platform.CloseHandle(port);
        if (event != nullptr)
            platform.CloseHandle(event);
    }

    // Issues a read of `length` that must pend.
    void PendRead(DWORD length) {
        // The platform writes into this buffer until the read ends, so its storage must not move
        // meanwhile. A second PendRead while one is pending would break that, which is why the
        // test of two queued reads brings its own array for the second.
        buffer.assign(length, 0);
        DWORD count = 99;
        ASSERT_FALSE(platform.ReadFile(port, buffer.data(), length, &count, &block));
        ASSERT_EQ(platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }

    // Bytes the device sent take a moment to reach a pseudo-terminal's input
    // queue; the count there once `expected` are in, or after a second.
    DWORD InQueueOnce(DWORD expected) {
        COMSTAT status{};
        // 500 tries of 2 ms make up the second. When the bytes do not come, the last count is
        // returned, so the caller's comparison fails showing how many did arrive.
        for (int tries = 0; tries < 500; ++tries) {
            EXPECT_TRUE(platform.ClearCommError(port, nullptr, &status));
            if (status.cbInQue >= expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status.cbInQue;
    }

    Line line;
    // Bound to the platform inside `line`, so `line` has to stay declared above it: members are
    // initialised in the order of their declaration.
    CommPlatform &platform = line.Platform();
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED block{};
    Bytes buffer;
};

using Lines = ::testing::Types<SimulatedLine, TerminalLine>;
// Names the two instances in the test output, which would otherwise carry only the numbers 0 and
// 1.
struct LineNames {
    template <typename Line> static std::string GetName(int) {
        return std::is_same_v<Line, SimulatedLine> ? "Simulated" : "Termios";
    }
};
TYPED_TEST_SUITE(PendingRequestTest, Lines, LineNames);

TYPED_TEST(PendingRequestTest, AReadPendsUntilItsBytesComeAndThenSignalsItsEvent) {
    this->PendRead(3);
    DWORD count = 99;
    // Asking without waiting must leave the request pending and report ERROR_IO_INCOMPLETE, not an
    // end with no bytes.
    EXPECT_FALSE(this->platform.GetOverlappedResult(this->port, &this->block, &count, FALSE));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 0), WAIT_TIMEOUT);

    this->line.DeviceSends({0x11, 0x22, 0x33});
    // The 2000 ms are only an upper bound for the pseudo-terminal's delay; the wait returns as
    // soon as the event is signalled.
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 2000), WAIT_OBJECT_0);
    ASSERT_TRUE(this->platform.GetOverlappedResult(this->port, &this->block, &count, FALSE));
    EXPECT_EQ(count, 3u);
    // The parentheses around the braced list keep the macro from taking its commas as separators
    // between arguments.
    EXPECT_EQ(this->buffer, (Bytes{0x11, 0x22, 0x33}));
}

TYPED_TEST(PendingRequestTest, CancelIoEndsAPendingReadAsAborted) {
    this->PendRead(3);
    EXPECT_TRUE(this->platform.CancelIo(this->port));
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 2000), WAIT_OBJECT_0);
    DWORD count = 99;
    // The request has already ended, so waiting with TRUE returns at once, and the failure is the
    // outcome kept for the cancelled read.
    EXPECT_FALSE(this->platform.GetOverlappedResult(this->port, &this->block, &count, TRUE));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(count, 0u);
}

TYPED_TEST(PendingRequestTest, APurgeOfTheReadsEndsAPendingReadAsAborted) {
    this->PendRead(3);
    // PURGE_RXABORT is what ends the pending read; PURGE_RXCLEAR drops the bytes that are waiting
    // in the input queue.
    EXPECT_TRUE(this->platform.PurgeComm(this->port, PURGE_RXABORT | PURGE_RXCLEAR));
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 2000), WAIT_OBJECT_0);
    DWORD count = 99;
    EXPECT_FALSE(this->platform.GetOverlappedResult(this->port, &this->block, &count, TRUE));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TYPED_TEST(PendingRequestTest, AWaitWithGetOverlappedResultCarriesTheReadToItsEnd) {
    this->PendRead(2);
    this->line.DeviceSends({0x01, 0x02});
    DWORD count = 99;
    // No wait on the event comes before this, so GetOverlappedResult has to take in the two bytes
    // itself and not merely look at a request someone else completes.
    ASSERT_TRUE(this->platform.GetOverlappedResult(this->port, &this->block, &count, TRUE));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(this->buffer, (Bytes{0x01, 0x02}));
}

TYPED_TEST(PendingRequestTest, AnEventWaitPendsUntilAByteComes) {
    // WaitCommEvent reports just the events in the mask, so the mask must be set before the wait
    // is issued.
    ASSERT_TRUE(this->platform.SetCommMask(this->port, EV_RXCHAR));
    // The platform fills this in when the wait ends, not when the call returns, so it has to live
    // as long as the request. The start value differs from both outcomes the tests expect,
    // EV_RXCHAR and 0.
    DWORD events = 0xFFFF;
    ASSERT_FALSE(this->platform.WaitCommEvent(this->port, &events, &this->block));
    ASSERT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 0), WAIT_TIMEOUT);
    this->line.DeviceSends({0x42});
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 2000), WAIT_OBJECT_0);
    DWORD count = 99;
    ASSERT_TRUE(this->platform.GetOverlappedResult(this->port, &this->block, &count, FALSE));
    EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR));
}

TYPED_TEST(PendingRequestTest, ANewMaskEndsAPendingEventWaitWithNoEvent) {
    ASSERT_TRUE(this->platform.SetCommMask(this->port, EV_RXCHAR));
    DWORD events = 0xFFFF;
    ASSERT_FALSE(this->platform.WaitCommEvent(this->port, &events, &this->block));
    ASSERT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // Setting a mask ends the pending wait even though the new one still contains EV_RXCHAR. The
    // wait counts as a success, and the zero in `events` is how a caller tells it from a real
    // event.
    ASSERT_TRUE(this->platform.SetCommMask(this->port, EV_RXCHAR | EV_TXEMPTY));
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 2000), WAIT_OBJECT_0);
    DWORD count = 99;
    EXPECT_TRUE(this->platform.GetOverlappedResult(this->port, &this->block, &count, FALSE));
    EXPECT_EQ(events, 0u);
}

TYPED_TEST(PendingRequestTest, ClosingThePortEndsAPendingReadAsAbortedAndSignalsItsEvent) {
    this->PendRead(3);
    ASSERT_TRUE(this->platform.CloseHandle(this->port));
    this->port = INVALID_HANDLE_VALUE;
    // A wait of 0 ms gives no time for anything to follow, so the event must have been signalled
    // within CloseHandle.
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 0), WAIT_OBJECT_0);
    // The port's handle is gone and can no longer be passed to GetOverlappedResult, so the outcome
    // is read from the OVERLAPPED itself. InternalHigh holds the count of bytes transferred.
    EXPECT_FALSE(RequestPending(this->block));
    EXPECT_EQ(RequestError(this->block), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(this->block.InternalHigh, 0u);
}

TYPED_TEST(PendingRequestTest, BytesAfterACancelledReadStayForTheNextRead) {
    this->PendRead(3);
    ASSERT_TRUE(this->platform.CancelIo(this->port));
    ASSERT_EQ(this->platform.WaitForSingleObject(this->event, 2000), WAIT_OBJECT_0);
    this->line.DeviceSends({0x77, 0x78});
    // Both bytes must be in before the read is issued. With all timeouts zero, a read of 2 that
    // found one byte would pend, and the ASSERT_TRUE on ReadFile would fail.
    ASSERT_EQ(this->InQueueOnce(2), 2u);
    uint8_t bytes[2] = {};
    DWORD count = 99;
    ASSERT_TRUE(this->platform.ReadFile(this->port, bytes, 2, &count, &this->block));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Bytes(bytes, bytes + 2), (Bytes{0x77, 0x78}));
}

TYPED_TEST(PendingRequestTest, ARequestResetsTheEventItIsGiven) {
    // Leaves a stale signal on the event. If the read did not clear it, a caller's wait would
    // return at once for a request that has not ended.
    ASSERT_TRUE(this->platform.SetEvent(this->event));
    this->PendRead(1);
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(this->platform.CancelIo(this->port));
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 2000), WAIT_OBJECT_0);
}

TYPED_TEST(PendingRequestTest, AWriteCompletesInTheCallAndReachesTheDevice) {
    const Bytes frame = {0x01, 0x03, 0x00, 0x00};
    DWORD written = 99;
    ASSERT_TRUE(
        this->platform.WriteFile(this->port, frame.data(), static_cast<DWORD>(frame.size()), &written, &this->block));
    EXPECT_EQ(written, frame.size());
    DWORD count = 99;
    // The count is given twice, by the call itself and through the request's record, so code that
    // always asks GetOverlappedResult works with a write that ended at once.
    EXPECT_TRUE(this->platform.GetOverlappedResult(this->port, &this->block, &count, FALSE));
    EXPECT_EQ(count, frame.size());
    EXPECT_EQ(this->line.DeviceReceived(), frame);
}

TYPED_TEST(PendingRequestTest, PurgingTheInputDropsWhatWaits) {
    this->line.DeviceSends({1, 2, 3});
    // Purging before the bytes had arrived would drop nothing, and they would turn up in the queue
    // afterwards.
    ASSERT_EQ(this->InQueueOnce(3), 3u);
    ASSERT_TRUE(this->platform.PurgeComm(this->port, PURGE_RXCLEAR));
    COMSTAT status{};
    ASSERT_TRUE(this->platform.ClearCommError(this->port, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 0u);
}

// A handle that was closed is refused on every call, as a value never handed out is.
TYPED_TEST(PendingRequestTest, AClosedHandleIsRefusedAsInvalid) {
    ASSERT_TRUE(this->platform.CloseHandle(this->port));
    const HANDLE closed = this->port;
    // Keeps TearDown from closing the handle a second time; `closed` holds the old value for the
    // calls below.
    this->port = INVALID_HANDLE_VALUE;
    DWORD mask = 0;
    EXPECT_FALSE(this->platform.GetCommMask(closed, &mask));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(this->platform.CloseHandle(closed));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_TRUE(this->platform.CloseHandle(this->event));
    EXPECT_FALSE(this->platform.SetEvent(this->event));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    this->event = nullptr;
}

// The two waits tell the kinds of event apart: an auto-reset event that starts signalled satisfies
// the first wait, which clears it, so the second times out. A manual-reset one satisfies both.
struct EventResetCase {
    BOOL manualReset;
    BOOL initialState;
    DWORD first;  // what a wait of 0 ms gives at once
    DWORD second; // and right after it
};

TYPED_TEST(PendingRequestTest, EventsAreManualOrAutoResetFlags) {
    const EventResetCase cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const EventResetCase &c : cases) {
        const HANDLE flag = this->platform.CreateEventA(c.manualReset, c.initialState);
        ASSERT_NE(flag, nullptr);
        EXPECT_EQ(this->platform.WaitForSingleObject(flag, 0), c.first) << c.manualReset << c.initialState;
        EXPECT_EQ(this->platform.WaitForSingleObject(flag, 0), c.second) << c.manualReset << c.initialState;
        ASSERT_TRUE(this->platform.SetEvent(flag));
        EXPECT_EQ(this->platform.WaitForSingleObject(flag, 0), WAIT_OBJECT_0);
        EXPECT_EQ(this->platform.WaitForSingleObject(flag, 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(this->platform.CloseHandle(flag));
    }
}

TYPED_TEST(PendingRequestTest, BytesThatCameDuringACancelledReadStayForTheNextRead) {
    this->PendRead(3);
    this->line.DeviceSends({0x51, 0x52});
    // Two of the three bytes wanted have been sent. The 50 ms let them arrive while the read is
    // pending, and the timeout confirms that they do not complete it.
    ASSERT_EQ(this->platform.WaitForSingleObject(this->event, 50), WAIT_TIMEOUT);
    ASSERT_TRUE(this->platform.CancelIo(this->port));
    ASSERT_EQ(this->platform.WaitForSingleObject(this->event, 2000), WAIT_OBJECT_0);
    DWORD count = 99;
    EXPECT_FALSE(this->platform.GetOverlappedResult(this->port, &this->block, &count, FALSE));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

    // MAXDWORD as the interval with both read totals zero makes a read return at once with
    // whatever is there. The read below asks for 4 and gets the 2 bytes the cancelled read left,
    // where the fixture's timeouts would have made it pend.
    COMMTIMEOUTS whatIsThere{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(this->platform.SetCommTimeouts(this->port, &whatIsThere));
    uint8_t bytes[4] = {};
    ASSERT_TRUE(this->platform.ReadFile(this->port, bytes, sizeof bytes, &count, &this->block));
    EXPECT_EQ(Bytes(bytes, bytes + count), (Bytes{0x51, 0x52}));
}

// Reads of a port take bytes in the order they were issued.
TYPED_TEST(PendingRequestTest, AReadQueuedBehindAnotherWaitsItsTurn) {
    // The second read needs an event of its own, as an event that already holds a pending request
    // is refused for another.
    const HANDLE secondEvent = this->platform.CreateEventA(TRUE, FALSE);
    ASSERT_NE(secondEvent, nullptr);
    OVERLAPPED second{};
    second.hEvent = secondEvent;
    this->PendRead(2);
    uint8_t later[2] = {};
    DWORD count = 99;
    ASSERT_FALSE(this->platform.ReadFile(this->port, later, 2, &count, &second));
    ASSERT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    // All four bytes come together, so only the order of issue decides who gets which: 1 and 2 go
    // to the first read, 3 and 4 to the second.
    this->line.DeviceSends({1, 2, 3, 4});
    EXPECT_TRUE(this->platform.GetOverlappedResult(this->port, &this->block, &count, TRUE));
    EXPECT_EQ(this->buffer, (Bytes{1, 2}));
    EXPECT_TRUE(this->platform.GetOverlappedResult(this->port, &second, &count, TRUE));
    EXPECT_EQ(Bytes(later, later + count), (Bytes{3, 4}));
    EXPECT_TRUE(this->platform.CloseHandle(secondEvent));
}

TYPED_TEST(PendingRequestTest, ARequestThatEndsInTheCallSignalsItsEvent) {
    const uint8_t frame[] = {0x07, 0x08};
    DWORD written = 0;
    ASSERT_TRUE(this->platform.WriteFile(this->port, frame, sizeof frame, &written, &this->block));
    // A caller that waits on the event without looking at the call's result would otherwise hang
    // after a request that ended at once.
    EXPECT_EQ(this->platform.WaitForSingleObject(this->event, 0), WAIT_OBJECT_0);
}

// An event's waits could not tell two requests apart; the pending one goes on.
TYPED_TEST(PendingRequestTest, AnEventThatHoldsAPendingRequestRefusesAnother) {
    this->PendRead(2);
    OVERLAPPED other{};
    other.hEvent = this->event;
    const uint8_t frame[] = {0x01};
    DWORD written = 99;
    // The clash lies in the event alone: the record is another one, and a write would not compete
    // with the read for bytes. The refusal also sets the count to 0.
    EXPECT_FALSE(this->platform.WriteFile(this->port, frame, sizeof frame, &written, &other));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(written, 0u);
    this->line.DeviceSends({0x0A, 0x0B});
    DWORD count = 99;
    ASSERT_TRUE(this->platform.GetOverlappedResult(this->port, &this->block, &count, TRUE));
    EXPECT_EQ(this->buffer, (Bytes{0x0A, 0x0B}));
}

TYPED_TEST(PendingRequestTest, AMissingRecordOrBufferIsRefused) {
    DCB dcb{};
    EXPECT_FALSE(this->platform.GetCommState(this->port, nullptr));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_FALSE(this->platform.GetCommTimeouts(this->port, nullptr));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    DWORD count = 99;
    EXPECT_FALSE(this->platform.ReadFile(this->port, nullptr, 4, &count, &this->block));
    EXPECT_EQ(this->platform.GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    // The same call with a record succeeds, so the refusals above came from the missing pointers
    // and left the port usable.
    EXPECT_TRUE(this->platform.GetCommState(this->port, &dcb));
}

} // namespace
