#include "tools/TracingPlatform.h"

#include <algorithm>
#include <limits>
#include <string>

#include "tools/TraceText.h"

namespace {

// How far the monotonic clock leaps once a stop is requested: past any bound,
// further with each reading, up to a leap that no counter frequency a
// platform gives (up to 4.6 GHz) can overflow.
constexpr int64_t kStoppedLeapSeconds = 1000000;
constexpr int64_t kLongestLeapSeconds = 1000000000;
// The longest slice of a wait while a stop may come.
constexpr DWORD kStopSliceMs = 10;

} // namespace

TracingPlatform::TracingPlatform(CommPlatform &inner, std::ostream *sink, const std::atomic<bool> *stop)
    : ForwardingPlatform(inner), sink(sink), stop(stop) {}

TracingPlatform::~TracingPlatform() {
    Flush();
}

uint64_t TracingPlatform::RequestsWritten() const {
    return requests;
}

std::vector<ExchangeRecord> TracingPlatform::TakeExchanges() {
    Flush();
    std::vector<ExchangeRecord> taken;
    taken.swap(exchanges);
    return taken;
}

void TracingPlatform::Flush() {
    if (reply.empty())
        return;
    if (sink != nullptr) {
        std::string line = FormatReplyTraceLine(replyStartMs, replyEndMs, reply.data(), reply.size());
        if (!exchanges.empty()) {
            const ReplyOutcome outcome = ClassifyReply(exchanges.back());
            // Named as the statistics and the messages name it.
            if (outcome.kind == ReplyKind::Exception)
                line += "  " + DescribeException(outcome.exceptionCode);
            else if (outcome.kind != ReplyKind::Answered)
                line += std::string("  ") + ReplyKindName(outcome.kind);
        }
        *sink << line << '\n' << std::flush;
    }
    reply.clear();
}

void TracingPlatform::ReadBytes(const uint8_t *bytes, DWORD count) {
    if (count == 0) {
        Flush(); // the line fell quiet: the reply is complete
        return;
    }
    const double now = TraceMilliseconds();
    if (reply.empty())
        replyStartMs = now;
    replyEndMs = now;
    reply.insert(reply.end(), bytes, bytes + count);
    if (!exchanges.empty()) {
        ExchangeRecord &last = exchanges.back();
        if (last.reply.empty())
            last.replyStartMs = now;
        last.replyEndMs = now;
        last.reply.insert(last.reply.end(), bytes, bytes + count);
    }
}

void TracingPlatform::Forget(const OVERLAPPED *overlapped) {
    // A control block given for a new request no longer belongs to an
    // earlier one, whose buffer may be gone.
    pendingReads.erase(overlapped);
}

BOOL TracingPlatform::CloseHandle(HANDLE object) {
    Flush();
    for (auto it = pendingReads.begin(); it != pendingReads.end();)
        it = it->second.port == object ? pendingReads.erase(it) : std::next(it);
    return Inner().CloseHandle(object);
}

BOOL TracingPlatform::WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) {
    Forget(overlapped);
    return Inner().WaitCommEvent(port, events, overlapped);
}

BOOL TracingPlatform::WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) {
    Forget(overlapped);
    if (data != nullptr && length > 0) {
        Flush();
        ++requests;
        const auto *bytes = static_cast<const uint8_t *>(data);
        ExchangeRecord record;
        record.request.assign(bytes, bytes + length);
        record.sentMs = TraceMilliseconds();
        exchanges.push_back(std::move(record));
        if (sink != nullptr)
            *sink << FormatTraceLine(exchanges.back().sentMs, "TX", bytes, length) << '\n' << std::flush;
    }
    return Inner().WriteFile(port, data, length, written, overlapped);
}

BOOL TracingPlatform::ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) {
    Forget(overlapped);
    const BOOL done = Inner().ReadFile(port, buffer, length, read, overlapped);
    if (done) {
        if (read != nullptr && buffer != nullptr)
            ReadBytes(static_cast<const uint8_t *>(buffer), std::min(*read, length));
        return done;
    }
    const DWORD code = Inner().GetLastError();
    if (code == ERROR_IO_PENDING && overlapped != nullptr && buffer != nullptr) {
        pendingReads[overlapped] = PendingRead{port, static_cast<const uint8_t *>(buffer), length};
    }
    return done;
}

BOOL TracingPlatform::GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) {
    const BOOL done = Inner().GetOverlappedResult(port, overlapped, count, wait);
    // The port object asks once, after the request ended; whatever the
    // answer, the control block is free again.
    const auto found = pendingReads.find(overlapped);
    if (found == pendingReads.end())
        return done;
    const PendingRead pending = found->second;
    pendingReads.erase(found);
    if (done && count != nullptr)
        ReadBytes(pending.buffer, std::min(*count, pending.capacity));
    return done;
}

DWORD TracingPlatform::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    // An endless wait is the port object's wait for a cancelled request to
    // let go, which must run to its end.
    if (stop == nullptr || milliseconds == INFINITE)
        return Inner().WaitForSingleObject(object, milliseconds);
    const DWORD start = Inner().GetTickCount();
    for (;;) {
        if (Stopped())
            return WAIT_TIMEOUT;
        const DWORD spent = Inner().GetTickCount() - start;
        const DWORD left = spent >= milliseconds ? 0 : milliseconds - spent;
        const DWORD slice = left < kStopSliceMs ? left : kStopSliceMs;
        const DWORD waited = Inner().WaitForSingleObject(object, slice);
        if (waited != WAIT_TIMEOUT || left == 0)
            return waited;
    }
}

BOOL TracingPlatform::CancelIo(HANDLE port) {
    for (auto it = pendingReads.begin(); it != pendingReads.end();)
        it = it->second.port == port ? pendingReads.erase(it) : std::next(it);
    return Inner().CancelIo(port);
}

BOOL TracingPlatform::PurgeComm(HANDLE port, DWORD flags) {
    Flush();
    return Inner().PurgeComm(port, flags);
}

void TracingPlatform::Sleep(DWORD milliseconds) {
    if (stop == nullptr) {
        Inner().Sleep(milliseconds);
        return;
    }
    const DWORD start = Inner().GetTickCount();
    for (;;) {
        if (Stopped())
            return;
        const DWORD spent = Inner().GetTickCount() - start;
        if (spent >= milliseconds)
            return;
        const DWORD left = milliseconds - spent;
        Inner().Sleep(left < kStopSliceMs ? left : kStopSliceMs);
    }
}

void TracingPlatform::SleepMicros(uint64_t microseconds) {
    if (stop == nullptr) {
        Inner().SleepMicros(microseconds);
        return;
    }
    const int64_t start = MonotonicMicros(Inner());
    for (;;) {
        if (Stopped())
            return;
        const uint64_t spent = static_cast<uint64_t>(std::max<int64_t>(MonotonicMicros(Inner()) - start, 0));
        if (spent >= microseconds)
            return;
        const uint64_t left = microseconds - spent;
        const uint64_t slice = static_cast<uint64_t>(kStopSliceMs) * 1000u;
        Inner().SleepMicros(left < slice ? left : slice);
    }
}

BOOL TracingPlatform::QueryPerformanceCounter(int64_t *count) {
    const BOOL read = Inner().QueryPerformanceCounter(count);
    if (read && stop != nullptr && Stopped()) {
        // Once a stop is requested every bound the drivers measure on this
        // clock runs out: each reading leaps further ahead than any bound, so
        // a wait that started before the stop or after it ends at its next look.
        int64_t frequency = 0;
        Inner().QueryPerformanceFrequency(&frequency);
        stoppedReadings = std::min(stoppedReadings + 1, kLongestLeapSeconds / kStoppedLeapSeconds);
        if (frequency > 0 && frequency <= std::numeric_limits<int64_t>::max() / (2 * kLongestLeapSeconds))
            *count += frequency * kStoppedLeapSeconds * stoppedReadings;
    }
    return read;
}
