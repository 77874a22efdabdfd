#include "serial/Exchange.h"

#include "serial/FrameTrace.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// A reply this long is no reply of any instrument on the line: the memory a
// line that never falls quiet could take is bounded by it too.
constexpr size_t kReplyLimit = 65536;
static_assert(kReplyLimit <= static_cast<size_t>(std::numeric_limits<int32_t>::max()), "reply length is 32-bit");

// The widest character a line format gives: start, 8 data, parity, 2 stop bits.
constexpr uint64_t kWidestCharacterBits = 12;
// The read time-out that ends the final, empty read of a reply.
constexpr uint32_t kQuietReadMs = 30;
constexpr uint32_t kAllowanceMarginMs = 50;
// Time a write may take beyond its bytes' time on the line before the wait
// for the transmit queue to empty gives up.
constexpr uint64_t kDrainMarginUs = 50000;
constexpr uint32_t kDefaultBaud = 9600;
static_assert(LineRate{}.baud == kDefaultBaud, "the port's rate when it cannot say");
// The silence an incomplete reply may keep in the framed exchange: what the
// fixed exchange tolerates between its pieces (a 10 ms pause, a 30 ms read).
constexpr uint32_t kIncompleteSilenceMs = 40;

bool DrivesRts(int32_t directionMode) {
    return directionMode == 1 || directionMode == 2;
}

void Append(ByteString &data, const uint8_t *bytes, uint32_t count) {
    data.insert(data.end(), bytes, bytes + count);
}

// The milliseconds left to a deadline on the monotonic clock, at least 1 so
// that a wait is never unlimited by accident.
uint32_t LeftUntil(CommPlatform &platform, int64_t deadlineMs) {
    const int64_t left = deadlineMs - MonotonicMs(platform);
    return static_cast<uint32_t>(std::clamp<int64_t>(left, 1, std::numeric_limits<int32_t>::max()));
}

void MarkFailed(const ExchangeLine &line) {
    if (line.state != nullptr) {
        line.state->pending = true;
        const int64_t guard = line.options.recoveryGuardMs;
        line.state->guardMs = guard >= 0 ? static_cast<uint32_t>(guard) : line.timeoutMs;
        line.state->recoverUntilMs =
            line.state->lastRequestMs + static_cast<int64_t>(line.timeoutMs) + line.state->guardMs;
    }
}

// The silence between two frames: 3.5 character times, and 1.75 ms above
// 19200 baud, where 3.5 characters would be too short for a device to tell
// frames apart by its timer; none on a line that hands over whole frames.
uint64_t FrameSilenceUs(const LineRate &rate) {
    if (rate.wholeFrames)
        return 0; // frames come whole, by their header: nothing to keep apart
    return rate.baud > 19200 ? 1750 : rate.characterUs * 7 / 2;
}

// The silence that ends a reply: the frames' silence, at least 2 ms, since
// the millisecond time-outs round it up.
uint32_t FrameGapMs(const LineRate &rate) {
    return static_cast<uint32_t>(std::max<uint64_t>(2, (FrameSilenceUs(rate) + 999) / 1000));
}

void NoteActivity(const ExchangeLine &line) {
    if (line.state != nullptr)
        line.state->lastActivityUs = MonotonicMicros(line.port.Platform());
}

// After a failure the late answer to the failed request may still be on its
// way: wait until the line has been quiet for the guard, throwing away what
// comes. A line that never falls quiet is given up on after the guard plus
// the time of a whole reply; the request then goes out regardless, and its
// reply is judged on its own.
void Recover(const ExchangeLine &line, const LineRate &rate) {
    if (line.state == nullptr || !line.state->pending)
        return;
    CSerialPort &port = line.port;
    CommPlatform &platform = port.Platform();
    const uint32_t guardMs = line.state->guardMs;
    const int64_t start = MonotonicMs(platform);
    // The answer to the failed request may come until its time-out and the
    // guard have passed since it went out; never more than that from now,
    // whatever clock the port's state was kept by (it outlives the port's
    // opens).
    const int64_t span = line.state->recoverUntilMs - line.state->lastRequestMs;
    const int64_t until = std::min(line.state->recoverUntilMs, start + std::max<int64_t>(span, 0));
    const int64_t giveUp = std::max(start + guardMs, until) + ReplyAllowanceMs(line.longestReplyBytes, rate.baud);
    int64_t quietSince = start;
    int64_t now = start;
    port.DiscardInput();
    while ((now - quietSince < static_cast<int64_t>(guardMs) || now < until) && now < giveUp) {
        const int64_t left = std::max(quietSince + guardMs - now, until - now);
        platform.SleepMicros(static_cast<uint64_t>(std::clamp<int64_t>(left, 1, kExchangePollMs)) * 1000u);
        const bool arrived = port.BytesWaiting() > 0;
        now = MonotonicMs(platform);
        if (arrived) {
            port.DiscardInput();
            quietSince = now;
        }
    }
    line.state->pending = false;
}

// Waits until the transmit queue is empty: bounded by the request's time on
// the line plus a margin.
void AwaitDrained(CSerialPort &port, const LineRate &rate, uint32_t requestBytes) {
    CommPlatform &platform = port.Platform();
    const int64_t deadline =
        MonotonicMicros(platform) + static_cast<int64_t>(rate.characterUs * (requestBytes + 2u) + kDrainMarginUs);
    for (;;) {
        const uint32_t queued = port.BytesUnsent();
        if (queued == 0 || MonotonicMicros(platform) >= deadline)
            break;
        platform.SleepMicros(rate.characterUs * queued);
    }
}

// Writes the request, holding RTS up around it on an RS-485 link; RTS is
// lowered again whether or not the write succeeded, and only once the last
// bit of the request has left: the transmit queue empty, one more character
// time, then the hold RtsAfterSendMs. With arrivedWhileSent, the bytes waiting
// at the moment the request had left (before the hold: a device may answer
// during it) are counted there. False when the write failed.
bool SendRequest(const ExchangeLine &line, const LineRate &rate, const ByteString &request, uint32_t writeTimeoutMs,
                 uint32_t *arrivedWhileSent) {
    CSerialPort &port = line.port;
    CommPlatform &platform = port.Platform();
    const uint32_t length = static_cast<uint32_t>(request.size());
    // Where the port drives RTS itself, the request is only written.
    const bool portDrives = line.state != nullptr && line.state->portDrivesRts;
    const bool drivesRts = DrivesRts(line.directionMode) && !portDrives && port.IsOpen();
    if (drivesRts)
        port.SetRts(true);
    static const uint8_t kNothing = 0;
    const uint8_t *bytes = request.empty() ? &kNothing : request.data();
    const bool written = port.Write(bytes, length, nullptr, nullptr, writeTimeoutMs) == 0;
    if (drivesRts) {
        AwaitDrained(port, rate, length);
        platform.SleepMicros(rate.characterUs);
    }
    if (arrivedWhileSent != nullptr && written)
        *arrivedWhileSent = port.BytesWaiting();
    if (drivesRts) {
        platform.SleepMicros(static_cast<uint64_t>(line.options.rtsAfterSendMs) * 1000u);
        port.SetRts(false);
    }
    return written;
}

// On a line that echoes (Echo=on): the request's own bytes come back first,
// within the time-out. A different echo, or none, is a collision or a line
// that does not echo: the exchange fails. What the echo read took is not
// part of the reply.
bool EchoCameBack(const ExchangeLine &line, const ByteString &request) {
    if (request.empty())
        return true;
    CSerialPort &port = line.port;
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(request.size(), kReplyLimit));
    ByteString echo(length);
    uint32_t count = 0;
    CSerialPort::ReadTimeoutScope timeouts(port);
    // The whole echo, or what came within the time-out (0/0/0 would wait
    // without end).
    const uint32_t waitMs = std::max<uint32_t>(line.timeoutMs, 1);
    timeouts.Set(0, waitMs);
    // The trace shows the echo as such, not as a piece of the reply.
    FrameTrace *const trace = port.Trace();
    port.SetTrace(nullptr);
    const uint32_t ownWaitMs = waitMs > UINT32_MAX - kExchangePollMs ? UINT32_MAX - 1 : waitMs + kExchangePollMs;
    const int32_t failed = port.Read(echo.data(), length, &count, nullptr, ownWaitMs);
    port.SetTrace(trace);
    count = std::min(count, length);
    if (trace != nullptr)
        trace->Echo(echo.data(), failed == 0 ? count : 0);
    return failed == 0 && count == length && std::equal(echo.begin(), echo.end(), request.begin());
}

// The steps every exchange takes before its reply: the line's recovery and
// pause, the request written and, with Echo=on, its echo read back. Ok when
// the request went out (and came back as sent); WriteFailed or EchoMismatch.
ExchangeStatus PrepareAndSend(const ExchangeLine &line, const LineRate &rate, const ByteString &request,
                              uint32_t writeTimeoutMs, uint32_t *arrivedWhileSent = nullptr) {
    if (line.port.IsOpen()) {
        Recover(line, rate);
        if (line.options.interRequestDelayMs > 0)
            line.port.Platform().SleepMicros(static_cast<uint64_t>(line.options.interRequestDelayMs) * 1000u);
        // A request sent over bytes of an earlier answer could be answered
        // by them: better not sent at all.
        if (!line.port.DiscardInput())
            return ExchangeStatus::WriteFailed;
    }
    const bool sent = SendRequest(line, rate, request, writeTimeoutMs, arrivedWhileSent);
    if (sent && line.state != nullptr)
        line.state->lastRequestMs = MonotonicMs(line.port.Platform());
    if (!sent)
        return ExchangeStatus::WriteFailed;
    if (line.options.echo) {
        if (!EchoCameBack(line, request))
            return ExchangeStatus::EchoMismatch;
        // The echo came while the request was sent; it is no other talker.
        if (arrivedWhileSent != nullptr)
            *arrivedWhileSent -= std::min<uint32_t>(*arrivedWhileSent, static_cast<uint32_t>(request.size()));
    }
    return ExchangeStatus::Ok;
}

// Polls the input queue every 10 ms until a byte is waiting: limit + 1 polls,
// and never longer than the time-out plus one poll by the monotonic clock.
// The number of waiting bytes the last poll saw, 0 when none came.
uint32_t AwaitFirstByte(const ExchangeLine &line) {
    CommPlatform &platform = line.port.Platform();
    const uint32_t limit = line.timeoutMs / kExchangePollMs;
    const int64_t giveUp = MonotonicMs(platform) + static_cast<int64_t>(line.timeoutMs) + kExchangePollMs;
    uint32_t polls = 0;
    for (;;) {
        ++polls;
        platform.Sleep(kExchangePollMs);
        const uint32_t waiting = line.port.BytesWaiting();
        if (waiting > 0)
            return waiting;
        if (polls > limit || MonotonicMs(platform) >= giveUp)
            return 0;
    }
}

// Reads pieces of up to 10 bytes, each after a 10 ms pause, until a read
// finds nothing. With askQueue a piece is no larger than what the status query
// says is waiting, so the reply ends as soon as the queue is found empty. The
// bytes gathered stay in data when a read fails or the deadline passes.
ExchangeStatus CollectPieces(CSerialPort &port, ByteString &data, bool askQueue, int64_t deadlineMs) {
    CommPlatform &platform = port.Platform();
    uint8_t piece[kExchangePieceSize];
    for (;;) {
        platform.Sleep(kExchangePollMs);
        const uint32_t wanted =
            askQueue ? std::min<uint32_t>(port.BytesWaiting(), kExchangePieceSize) : kExchangePieceSize;
        uint32_t count = 0;
        if (port.Read(piece, wanted, &count, nullptr, LeftUntil(platform, deadlineMs)) != 0)
            return ExchangeStatus::ReadFailed;
        if (count == 0)
            return ExchangeStatus::Ok;
        if (data.size() >= kReplyLimit)
            return ExchangeStatus::ReadFailed;
        Append(data, piece, std::min(count, wanted));
        if (MonotonicMs(platform) >= deadlineMs)
            return ExchangeStatus::ReadFailed; // the line did not fall quiet in time
    }
}

int64_t CollectDeadline(const ExchangeLine &line, const LineRate &rate) {
    return MonotonicMs(line.port.Platform()) + ReplyAllowanceMs(line.longestReplyBytes, rate.baud);
}

ExchangeStatus Finished(const ExchangeLine &line, ExchangeStatus status) {
    if (status != ExchangeStatus::Ok)
        MarkFailed(line);
    return status;
}

// Before a framed request the line keeps the silence between frames since it
// last carried a reply or a request.
void KeepFrameSilence(const ExchangeLine &line, const LineRate &rate) {
    if (line.state == nullptr || !line.port.IsOpen())
        return;
    CommPlatform &platform = line.port.Platform();
    const int64_t quietUntil = line.state->lastActivityUs + static_cast<int64_t>(FrameSilenceUs(rate));
    const int64_t now = MonotonicMicros(platform);
    if (now < quietUntil)
        platform.SleepMicros(static_cast<uint64_t>(quietUntil - now));
}

// A frame is a reply only when the silence that ends every frame follows
// it: bytes within it mean the frame is part of a stream (a line repeating
// an old answer, two talkers) and nothing in it is an answer to this request.
// The silence is owed before the next request anyway; it is waited for
// precisely and the line looked at once. The line's activity was noted at the
// frame's end, so that the next request does not wait for it twice. The
// exchange's deadline still holds: at the lowest rates, where the silence is
// longer than the collection's margin, a frame completed just before it is
// given what time is left.
ExchangeStatus AwaitSilenceAfter(const ExchangeLine &line, const LineRate &rate, int64_t leftMs) {
    const uint64_t leftUs = static_cast<uint64_t>(std::max<int64_t>(leftMs, 1)) * 1000u;
    line.port.Platform().SleepMicros(std::min(FrameSilenceUs(rate), leftUs));
    if (line.port.BytesWaiting() != 0) {
        NoteActivity(line);
        return ExchangeStatus::ReadFailed;
    }
    return ExchangeStatus::Ok;
}

// Collects a framed reply by the port's read time-outs: a read ends when the
// bytes asked for are there, at a gap after the first of them, or at its
// total time. The first read's total is the reply time-out, as the polls'
// is; whatever it has not taken when it ends is taken by the reads after it,
// each of which ends the reply only by finding the line silent.
ExchangeStatus CollectFrame(const ExchangeLine &line, const LineRate &rate, const ReplyFraming &framing,
                            ByteString &data) {
    CSerialPort &port = line.port;
    CommPlatform &platform = port.Platform();
    const uint32_t gapMs = FrameGapMs(rate);
    CSerialPort::ReadTimeoutScope timeouts(port);
    timeouts.Set(gapMs, line.timeoutMs + kExchangePollMs);
    const int64_t deadline = MonotonicMs(platform) + static_cast<int64_t>(line.timeoutMs) + kExchangePollMs +
                             ReplyAllowanceMs(line.longestReplyBytes, rate.baud);
    std::vector<uint8_t> piece;
    uint32_t wanted = std::max<uint32_t>(1, framing.MoreNeeded(nullptr, 0));
    for (;;) {
        piece.resize(std::min<size_t>(wanted, kReplyLimit));
        uint32_t count = 0;
        const bool failed = port.Read(piece.data(), static_cast<uint32_t>(piece.size()), &count, nullptr,
                                      LeftUntil(platform, deadline)) != 0;
        const int64_t nowUs = MonotonicMicros(platform);
        if (line.state != nullptr)
            line.state->lastActivityUs = nowUs;
        const int64_t nowMs = nowUs / 1000;
        if (failed)
            return ExchangeStatus::ReadFailed;
        count = std::min<uint32_t>(count, static_cast<uint32_t>(piece.size()));
        if (count == 0)
            return data.empty() ? ExchangeStatus::NoReply : ExchangeStatus::Ok;
        Append(data, piece.data(), count);
        const uint32_t more = framing.MoreNeeded(data.data(), data.size());
        if (more == 0)
            return AwaitSilenceAfter(line, rate, deadline - nowMs); // complete: the protocol judges it
        if (nowMs >= deadline || data.size() >= kReplyLimit)
            return ExchangeStatus::ReadFailed;
        // The rest follows at the line's pace. The reply ends when the next
        // read finds the line silent: for 3.5 characters where the framing
        // allows that, otherwise as long as the fixed exchange lets a reply
        // pause (an incomplete frame).
        wanted = more;
        const uint32_t silenceMs = framing.SilenceEnds(data.data(), data.size()) ? gapMs : kIncompleteSilenceMs;
        timeouts.Set(silenceMs,
                     silenceMs + static_cast<uint32_t>((static_cast<uint64_t>(more) * rate.characterUs + 999) / 1000));
    }
}

} // namespace

uint32_t ReplyAllowanceMs(uint32_t bytes, uint32_t baudRate) {
    const uint64_t rate = baudRate != 0 ? baudRate : kDefaultBaud;
    const uint64_t pacing = (static_cast<uint64_t>(bytes) / kExchangePieceSize + 2) * kExchangePollMs;
    const uint64_t onLine = (static_cast<uint64_t>(bytes) * kWidestCharacterBits * 1000 + rate - 1) / rate;
    const uint64_t total = pacing + onLine + kExchangePollMs + kQuietReadMs + kAllowanceMarginMs;
    return static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<int32_t>::max()));
}

void MarkReplyRejected(const ExchangeLine &line) {
    MarkFailed(line);
}

ExchangeStatus RunPolledExchange(const ExchangeLine &line, ByteString &data) {
    const LineRate rate = line.port.Rate();
    const ExchangeStatus sent = PrepareAndSend(line, rate, data, kExchangeWriteTimeoutMs);
    data.clear();
    if (sent != ExchangeStatus::Ok)
        return Finished(line, sent);
    if (AwaitFirstByte(line) == 0)
        return Finished(line, ExchangeStatus::NoReply);
    return Finished(line, CollectPieces(line.port, data, false, CollectDeadline(line, rate)));
}

ExchangeStatus RunBulkExchange(const ExchangeLine &line, ByteString &data) {
    const LineRate rate = line.port.Rate();
    const ExchangeStatus sent = PrepareAndSend(line, rate, data, kExchangeWriteTimeoutMs);
    data.clear();
    if (sent != ExchangeStatus::Ok)
        return Finished(line, sent);
    const uint32_t waiting = AwaitFirstByte(line);
    if (waiting == 0)
        return Finished(line, ExchangeStatus::NoReply);
    // What is queued already comes in one read.
    CSerialPort &port = line.port;
    const uint32_t allowanceMs = ReplyAllowanceMs(line.longestReplyBytes, rate.baud);
    const int64_t deadline = MonotonicMs(port.Platform()) + allowanceMs;
    ByteString queued(std::min<size_t>(waiting, kReplyLimit));
    uint32_t count = 0;
    if (port.Read(queued.data(), static_cast<uint32_t>(queued.size()), &count, nullptr, allowanceMs) != 0)
        return Finished(line, ExchangeStatus::ReadFailed);
    Append(data, queued.data(), std::min<uint32_t>(count, static_cast<uint32_t>(queued.size())));
    return Finished(line, CollectPieces(port, data, true, deadline));
}

ExchangeStatus RunEventExchange(const ExchangeLine &line, ByteString &data, uint32_t replyTimeoutMs,
                                uint32_t writeTimeoutMs) {
    const LineRate rate = line.port.Rate();
    const ExchangeStatus sent = PrepareAndSend(line, rate, data, writeTimeoutMs);
    data.clear();
    if (sent != ExchangeStatus::Ok)
        return Finished(line, sent);
    if (line.port.WaitForEvent(nullptr, replyTimeoutMs) != 0)
        return Finished(line, ExchangeStatus::ReadFailed);
    const uint32_t events = line.port.TakeLastEvent();
    if ((events & EV_RXCHAR) == 0)
        return ExchangeStatus::Ok; // woken by another event of the mask
    return Finished(line, CollectPieces(line.port, data, false, CollectDeadline(line, rate)));
}

ExchangeStatus RunFramedExchange(const ExchangeLine &line, ByteString &data, const ReplyFraming &framing) {
    // After a failure the late answer to the failed request may still come,
    // in this exchange's wait: the first complete frame could be that one.
    // Until an exchange has succeeded again the reply is collected until the
    // line falls quiet, so that two answers show as two.
    if (line.state != nullptr && line.state->pending)
        return RunPolledExchange(line, data);
    const LineRate rate = line.port.Rate();
    KeepFrameSilence(line, rate);
    uint32_t arrivedWhileSent = 0;
    const ExchangeStatus sent = PrepareAndSend(line, rate, data, kExchangeWriteTimeoutMs, &arrivedWhileSent);
    data.clear();
    if (sent != ExchangeStatus::Ok)
        return Finished(line, sent);
    // No reply begins before its request has left the line. Bytes that came
    // while it was sent (an echo, another talker, a line repeating an old
    // answer) cannot be thrown away without the risk of taking the start of
    // a fast answer with them, since the moment they are looked at comes a
    // little after the request left; so the first frame may not decide: the
    // reply is collected until the line falls quiet, and a frame among those
    // bytes shows as a second answer.
    if (arrivedWhileSent > 0) {
        const ExchangeStatus status = CollectPieces(line.port, data, false, CollectDeadline(line, rate));
        NoteActivity(line);
        return Finished(line, status);
    }
    return Finished(line, CollectFrame(line, rate, framing, data));
}

ExchangeStatus RunBroadcast(const ExchangeLine &line, ByteString &data, uint32_t turnaroundMs) {
    const LineRate rate = line.port.Rate();
    const ExchangeStatus sent = PrepareAndSend(line, rate, data, kExchangeWriteTimeoutMs);
    data.clear();
    if (sent != ExchangeStatus::Ok)
        return Finished(line, sent);
    line.port.Platform().Sleep(turnaroundMs);
    // Nobody answers a broadcast; anything that came is noise.
    line.port.DiscardInput();
    return ExchangeStatus::Ok;
}

bool LineTimingOf(CSerialPort &port, LineTiming *timing) {
    if (!port.IsOpen())
        return false;
    const LineRate rate = port.Rate();
    timing->baud = rate.baud;
    timing->characterNs = rate.characterUs * 1000;
    timing->frameSilenceNs = FrameSilenceUs(rate) * 1000;
    return true;
}
