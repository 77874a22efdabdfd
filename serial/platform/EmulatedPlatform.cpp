#include "serial/platform/EmulatedPlatform.h"

#include "serial/platform/ReadTimeouts.h"
#include "serial/platform/RequestStatus.h"

#include <algorithm>
#include <new>
#include <utility>

struct EmulatedPlatform::Event {
    // A manual-reset event stays signalled until the next request takes it; an auto-reset event
    // loses its signal to the wait that sees it.
    bool manualReset = true;
    std::atomic<bool> signalled{false};
    Request *pending = nullptr; // the request that signals it, owned by its line
};

// Lives in its line's queue from Issue to End. The control block, the read buffer and the events
// value belong to the caller and have to stay valid for that time, since they are written when the
// request ends.
struct EmulatedPlatform::Request {
    RequestKind kind = RequestKind::Read;
    OpenLine *line = nullptr;     // which owns it
    std::shared_ptr<Event> event; // null when the control block names none
    OVERLAPPED *overlapped = nullptr;
    uint8_t *buffer = nullptr;
    DWORD length = 0;
    DWORD *events = nullptr;     // an event wait's out value
    std::vector<uint8_t> data;   // what a write sends
    COMMTIMEOUTS readTimeouts{}; // the port's, when the read was issued
    int64_t startMs = 0;
    // Set when the gate answers kPendForever: neither time nor the device ends such a request, so
    // it takes a cancel, a purge, a new mask or the closing of the port, as its kind allows.
    bool forever = false;
    bool cancelled = false;
    // Has a meaning only while cancelled is set.
    int64_t cancelAtMs = 0;
};

struct EmulatedPlatform::OpenLine {
    std::shared_ptr<LineDevice> device;
    // Held by pointer so that a request keeps its address while others enter and leave the queue;
    // the event's pending refers to that address.
    std::deque<std::unique_ptr<Request>> requests; // in the order they were issued
};

// An entry has either a line or an event, which is how a port handle is told from an event handle.
// Closing takes the line out of the entry.
struct EmulatedPlatform::Handle {
    bool open = true;
    std::shared_ptr<OpenLine> line; // a port's
    std::shared_ptr<Event> event;   // an event's, kept when closed for the requests that signal it
};

struct EmulatedPlatform::Shard {
    mutable ShortLock lock;
    std::map<HANDLE, Handle> handles;
};

namespace {

// Handle values: aligned like the ones Windows gives, above the values nobody
// mistakes for a pointer to data, and never handed out twice in the process,
// by any platform instance, so that a handle kept from one platform (or one
// test) is unknown to the next.
constexpr uintptr_t kFirstHandle = 0x10000;
constexpr uintptr_t kHandleStep = 4;
std::atomic<uintptr_t> handleCounter{0};

HANDLE NewHandle() {
    // fetch_add returns the count before this call, so the first handle of the process is 0x10000
    // + (0 + 1) * 4 = 0x10004. The atomic counter keeps two threads from getting the same value.
    return reinterpret_cast<HANDLE>(kFirstHandle + (handleCounter.fetch_add(1) + 1) * kHandleStep);
}

// Whether a read's time-outs end it now, with `available` bytes arrived for it
// (the last at `lastArrivalMs`); bytes that were there before the read count
// as taken at its start. `untilMs`: see ReadComplete.
bool ReadEnds(const COMMTIMEOUTS &timeouts, DWORD length, int64_t startMs, size_t available, int64_t lastArrivalMs,
              int64_t nowMs, int64_t &untilMs) {
    ReadStanding standing;
    standing.length = length;
    // The smaller value is found before narrowing, so a large backlog cannot wrap to a small
    // count.
    standing.got = static_cast<DWORD>(std::min<size_t>(available, length));
    standing.startMs = startMs;
    // Keeps old bytes from using up the time between bytes: for a read started at 100 whose last
    // byte arrived at 40, that byte counts as arrived at 100.
    standing.lastByteMs = available > 0 ? std::max(startMs, lastArrivalMs) : startMs;
    return ReadComplete(timeouts, standing, nowMs, untilMs);
}

} // namespace

EmulatedPlatform::EmulatedPlatform(bool rememberClosed)
    : rememberClosed(rememberClosed), shards(std::make_unique<std::array<Shard, kShards>>()) {}

EmulatedPlatform::Shard &EmulatedPlatform::ShardOf(HANDLE handle) const {
    // Handles are handed out in steps of kHandleStep: consecutive ones fall in
    // consecutive parts.
    return (*shards)[reinterpret_cast<uintptr_t>(handle) / kHandleStep % kShards];
}

EmulatedPlatform::~EmulatedPlatform() = default;

// ---------------------------------------------------------------- handles

HANDLE EmulatedPlatform::AddLine(std::shared_ptr<LineDevice> device) {
    auto line = std::make_shared<OpenLine>();
    line->device = std::move(device);
    const HANDLE handle = NewHandle();
    Shard &shard = ShardOf(handle);
    std::lock_guard<ShortLock> guard(shard.lock);
    shard.handles[handle].line = std::move(line);
    return handle;
}

HANDLE EmulatedPlatform::CreateEventA(BOOL manualReset, BOOL initialState) {
    Enter(Op::CreateEventA);
    if (FaultTaken(Op::CreateEventA)) {
        return nullptr;
    }
    try {
        auto event = std::make_shared<Event>();
        event->manualReset = manualReset != FALSE;
        event->signalled = initialState != FALSE;
        const HANDLE handle = NewHandle();
        Shard &shard = ShardOf(handle);
        std::lock_guard<ShortLock> guard(shard.lock);
        shard.handles[handle].event = std::move(event);
        return handle;
    } catch (const std::bad_alloc &) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

EmulatedPlatform::Handle *EmulatedPlatform::Lookup(Shard &shard, HANDLE handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    const auto found = shard.handles.find(handle);
    if (found == shard.handles.end()) {
        ++unknownHandleUses;
        return nullptr;
    }
    if (!found->second.open) {
        ++releasedHandleUses;
        return nullptr;
    }
    return &found->second;
}

template <typename Object>
std::shared_ptr<Object> EmulatedPlatform::Find(HANDLE handle, std::shared_ptr<Object> Handle::*kind) {
    std::shared_ptr<Object> object;
    {
        Shard &shard = ShardOf(handle);
        std::lock_guard<ShortLock> guard(shard.lock);
        if (const Handle *found = Lookup(shard, handle)) {
            object = found->*kind;
            if (object == nullptr) {
                ++unknownHandleUses; // a port is not an event, nor an event a port
            }
        }
    }
    if (object == nullptr) {
        LastError() = ERROR_INVALID_HANDLE;
    }
    return object;
}

std::shared_ptr<EmulatedPlatform::OpenLine> EmulatedPlatform::FindLine(HANDLE handle) {
    return Find(handle, &Handle::line);
}

std::shared_ptr<EmulatedPlatform::Event> EmulatedPlatform::FindEvent(HANDLE handle) {
    return Find(handle, &Handle::event);
}

BOOL EmulatedPlatform::CloseHandle(HANDLE object) {
    Enter(Op::CloseHandle);
    Shard &shard = ShardOf(object);
    {
        std::lock_guard<ShortLock> guard(shard.lock);
        if (Lookup(shard, object) == nullptr) {
            LastError() = ERROR_INVALID_HANDLE;
            return FALSE;
        }
    }
    if (FaultTaken(Op::CloseHandle)) {
        return FALSE;
    }
    std::shared_ptr<OpenLine> line;
    {
        std::lock_guard<ShortLock> guard(shard.lock);
        const auto closing = shard.handles.find(object);
        if (closing == shard.handles.end() || !closing->second.open) {
            return Fail(ERROR_INVALID_HANDLE); // closed meanwhile by another thread
        }
        line = std::move(closing->second.line);
        closing->second.open = false;
        if (!rememberClosed) {
            shard.handles.erase(closing);
        }
    }
    if (line != nullptr) {
        // Closing a port ends its requests.
        EndRequests(
            *line, [](const Request &) { return true; }, ERROR_OPERATION_ABORTED);
        line->device->Closed();
    }
    return TRUE;
}

size_t EmulatedPlatform::OpenHandleCount() const {
    size_t open = 0;
    for (const Shard &shard : *shards) {
        std::lock_guard<ShortLock> guard(shard.lock);
        open += static_cast<size_t>(std::count_if(shard.handles.begin(), shard.handles.end(),
                                                  [](const auto &entry) { return entry.second.open; }));
    }
    return open;
}

bool EmulatedPlatform::IsLiveHandle(HANDLE handle) const {
    const Shard &shard = ShardOf(handle);
    std::lock_guard<ShortLock> guard(shard.lock);
    const auto found = shard.handles.find(handle);
    return found != shard.handles.end() && found->second.open;
}

bool EmulatedPlatform::IsEventSignalled(HANDLE event) const {
    const Shard &shard = ShardOf(event);
    std::lock_guard<ShortLock> guard(shard.lock);
    const auto found = shard.handles.find(event);
    return found != shard.handles.end() && found->second.event != nullptr && found->second.event->signalled;
}

size_t EmulatedPlatform::PendingRequests() const {
    size_t pending = 0;
    for (const Shard &shard : *shards) {
        std::lock_guard<ShortLock> guard(shard.lock);
        for (const auto &entry : shard.handles) {
            if (entry.second.line != nullptr) {
                pending += entry.second.line->requests.size();
            }
        }
    }
    return pending;
}

// ---------------------------------------------------------------- call starts

BOOL EmulatedPlatform::Fail(DWORD error) {
    LastError() = error;
    return FALSE;
}

// True means that the call has to fail and that the last error already holds the gate's answer, so
// the caller just returns its failure value.
bool EmulatedPlatform::FaultTaken(Op op) {
    const DWORD error = gate != nullptr ? gate->Admit(op) : 0;
    if (error == 0) {
        return false;
    }
    LastError() = error;
    return true;
}

// Null means failure with the last error set. The bare pointer is good while the port stays open,
// since the table entry then holds the line and the line holds its device.
LineDevice *EmulatedPlatform::EnterPortCall(Op op, HANDLE handle) {
    Enter(op);
    const std::shared_ptr<OpenLine> line = FindLine(handle);
    if (line == nullptr || FaultTaken(op)) {
        return nullptr;
    }
    return line->device.get();
}

LineDevice *EmulatedPlatform::EnterRecordCall(Op op, HANDLE handle, const void *record) {
    LineDevice *line = EnterPortCall(op, handle);
    if (line != nullptr && record == nullptr) {
        Fail(ERROR_NOACCESS);
        return nullptr;
    }
    return line;
}

// Common start of the overlapped calls. The count is cleared first, so that a failing call reports
// no bytes. The caller works out argumentError beforehand but it is reported here, after the
// handle check, so that a bad handle is named before a bad argument.
std::shared_ptr<EmulatedPlatform::OpenLine> EmulatedPlatform::BeginRequest(Op op, HANDLE handle, DWORD *count,
                                                                           DWORD argumentError, bool &forever) {
    Enter(op);
    forever = false;
    if (count != nullptr) {
        *count = 0;
    }
    std::shared_ptr<OpenLine> line = FindLine(handle);
    if (line == nullptr) {
        return nullptr;
    }
    if (argumentError != 0) {
        Fail(argumentError);
        return nullptr;
    }
    // FaultTaken is not used because kPendForever is no failure here: the call goes on, and its
    // request is marked to stay pending.
    const DWORD fault = gate != nullptr ? gate->Admit(op) : 0;
    if (fault != 0 && fault != CallGate::kPendForever) {
        Fail(fault);
        return nullptr;
    }
    forever = fault != 0;
    return line;
}

// Succeeds with a null event when there is no control block or it names no event; such a request
// ends without signalling. On false the last error is set and the event's signal is unchanged.
bool EmulatedPlatform::TakeEvent(const OVERLAPPED *overlapped, std::shared_ptr<Event> &event) {
    event.reset();
    if (overlapped == nullptr || overlapped->hEvent == nullptr) {
        return true;
    }
    event = FindEvent(overlapped->hEvent);
    if (event == nullptr) {
        return false;
    }
    if (event->pending != nullptr) {
        // One request at a time per event: its waits could not tell them apart.
        Fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    event->signalled = false; // a request resets its event as it starts
    return true;
}

// ---------------------------------------------------------------- settings

BOOL EmulatedPlatform::GetCommState(HANDLE port, DCB *dcb) {
    LineDevice *line = EnterRecordCall(Op::GetCommState, port, dcb);
    if (line == nullptr) {
        return FALSE;
    }
    *dcb = line->dcb;
    // Set after the copy, so the size is right whatever the device's record holds.
    dcb->DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL EmulatedPlatform::GetCommProperties(HANDLE port, COMMPROP *properties) {
    LineDevice *line = EnterRecordCall(Op::GetCommProperties, port, properties);
    if (line == nullptr) {
        return FALSE;
    }
    *properties = COMMPROP{};
    properties->wPacketLength = sizeof(COMMPROP);
    properties->dwProvSubType = line->ProviderSubType();
    properties->dwProvSpec1 = line->WholeFrames() ? kWholeFramesLine : 0;
    return TRUE;
}

BOOL EmulatedPlatform::GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) {
    LineDevice *line = EnterRecordCall(Op::GetCommTimeouts, port, timeouts);
    if (line == nullptr) {
        return FALSE;
    }
    *timeouts = line->timeouts;
    return TRUE;
}

BOOL EmulatedPlatform::SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) {
    LineDevice *line = EnterRecordCall(Op::SetCommTimeouts, port, timeouts);
    if (line == nullptr) {
        return FALSE;
    }
    // Applies to reads issued from now on; a read already queued keeps the copy ReadFile gave it.
    line->timeouts = *timeouts;
    return TRUE;
}

BOOL EmulatedPlatform::GetCommMask(HANDLE port, DWORD *mask) {
    LineDevice *line = EnterRecordCall(Op::GetCommMask, port, mask);
    if (line == nullptr) {
        return FALSE;
    }
    *mask = line->mask;
    return TRUE;
}

BOOL EmulatedPlatform::SetCommRs485(HANDLE port, const Rs485Mode *mode) {
    LineDevice *line = EnterRecordCall(Op::SetCommRs485, port, mode);
    if (line == nullptr) {
        return FALSE;
    }
    const DWORD refused = line->SetRs485(*mode);
    return refused == 0 ? TRUE : Fail(refused);
}

BOOL EmulatedPlatform::SetCommMask(HANDLE port, DWORD mask) {
    Enter(Op::SetCommMask);
    // EnterPortCall would hand back just the device, but the requests to be ended belong to the
    // OpenLine, so the same steps are written out here.
    const std::shared_ptr<OpenLine> line = FindLine(port);
    if (line == nullptr || FaultTaken(Op::SetCommMask)) {
        return FALSE;
    }
    // A wait that was cancelled with a delay is spared by the call below: it still ends with
    // ERROR_OPERATION_ABORTED when its time comes.
    line->device->mask = mask;
    line->device->ForgetEvents();
    // A new mask ends the pending wait with no events.
    EndRequests(
        *line, [](const Request &request) { return request.kind == RequestKind::Wait && !request.cancelled; }, 0);
    return TRUE;
}

// ---------------------------------------------------------------- requests

BOOL EmulatedPlatform::WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) {
    bool forever = false;
    std::shared_ptr<Event> event;
    const DWORD argumentError = overlapped == nullptr || events == nullptr ? ERROR_INVALID_PARAMETER : 0;
    const std::shared_ptr<OpenLine> line = BeginRequest(Op::WaitCommEvent, port, nullptr, argumentError, forever);
    if (line == nullptr) {
        return FALSE;
    }
    // Without a mask nothing could end the wait; a port takes one wait at a time.
    if (line->device->mask == 0 || HasRequest(*line, RequestKind::Wait)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Comes after the mask and duplicate checks because it resets the event: a wait refused by
    // those leaves the signal as it was.
    if (!TakeEvent(overlapped, event)) {
        return FALSE;
    }
    // The count is null because a wait reports through events, not as a number of bytes.
    return Issue(*line, RequestKind::Wait, std::move(event), overlapped, forever, nullptr,
                 [events](Request &wait) { wait.events = events; });
}

BOOL EmulatedPlatform::WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) {
    bool forever = false;
    std::shared_ptr<Event> event;
    const DWORD argumentError = data == nullptr && length != 0 ? ERROR_NOACCESS : 0;
    const std::shared_ptr<OpenLine> line = BeginRequest(Op::WriteFile, port, written, argumentError, forever);
    if (line == nullptr || !TakeEvent(overlapped, event)) {
        return FALSE;
    }
    return Issue(*line, RequestKind::Write, std::move(event), overlapped, forever, written,
                 [data, length](Request &write) {
                     const auto *bytes = static_cast<const uint8_t *>(data);
                     // The bytes are copied before WriteFile returns, so the caller may reuse its
                     // buffer even while the write is pending. A null pointer gets this far only
                     // with length 0 and gives an empty copy.
                     write.data.assign(bytes, bytes + (data != nullptr ? length : 0));
                     write.length = length;
                 });
}

BOOL EmulatedPlatform::ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) {
    bool forever = false;
    std::shared_ptr<Event> event;
    const DWORD argumentError = buffer == nullptr && length != 0 ? ERROR_NOACCESS : 0;
    const std::shared_ptr<OpenLine> line = BeginRequest(Op::ReadFile, port, read, argumentError, forever);
    if (line == nullptr || !TakeEvent(overlapped, event)) {
        return FALSE;
    }
    const COMMTIMEOUTS timeouts = line->device->timeouts;
    return Issue(*line, RequestKind::Read, std::move(event), overlapped, forever, read,
                 [buffer, length, timeouts](Request &read) {
                     read.buffer = static_cast<uint8_t *>(buffer);
                     read.length = length;
                     read.readTimeouts = timeouts;
                 });
}

// Builds the request and lets fill add what is particular to its kind. That has to happen before
// queueing, because the overload below may complete the request at once.
template <typename Fill>
BOOL EmulatedPlatform::Issue(OpenLine &line, RequestKind kind, std::shared_ptr<Event> event, OVERLAPPED *overlapped,
                             bool forever, DWORD *count, Fill fill) {
    try {
        auto request = std::make_unique<Request>();
        request->kind = kind;
        request->event = std::move(event);
        request->overlapped = overlapped;
        request->forever = forever;
        fill(*request);
        return Issue(line, std::move(request), count);
    } catch (const std::bad_alloc &) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL EmulatedPlatform::Issue(OpenLine &line, std::unique_ptr<Request> request, DWORD *count) {
    // Takes the place of the control block in a call without one, so that both ways share the code
    // below. It lives in this stack frame, so such a call must not return while its request is
    // pending.
    OVERLAPPED ownBlock{};
    const bool blockless = request->overlapped == nullptr;
    if (blockless) {
        request->overlapped = &ownBlock;
    }
    OVERLAPPED &block = *request->overlapped;
    // Stays valid when the pointer moves into the queue, but only until End destroys the request.
    // After that the outcome is read from the block.
    Request &issued = *request;
    issued.line = &line;
    issued.startMs = NowMs();
    // A read queued behind another one waits for its turn.
    const bool mayEndNow =
        !issued.forever && (issued.kind != RequestKind::Read || !HasRequest(line, RequestKind::Read));
    // mayEndNow has to be settled before this line, since HasRequest would otherwise find the new
    // read itself. Queueing may also run out of memory, so it comes before the block and the event
    // refer to the request.
    line.requests.push_back(std::move(request));
    MarkRequestPending(block);
    if (issued.event != nullptr) {
        issued.event->pending = &issued;
    }
    if (mayEndNow) {
        TryComplete(line, issued);
    }
    // Without a control block the request runs to its end here.
    while (blockless && RequestPending(block)) {
        // False means that waiting cannot go on. The request is then ended by force, because its
        // block is about to go out of scope.
        if (!WaitUntil(line.device.get(), DueMs(line, issued))) {
            End(line, issued, ERROR_GEN_FAILURE, 0);
            break;
        }
        // Carries the whole line and not just this request, since an older read may have to end
        // before this one gets its turn.
        Carry(line);
    }
    // As in Win32, an overlapped call that is still running returns FALSE with ERROR_IO_PENDING,
    // which callers must not take for a failure.
    if (RequestPending(block)) {
        return Fail(ERROR_IO_PENDING);
    }
    if (count != nullptr) {
        *count = static_cast<DWORD>(block.InternalHigh);
    }
    if (const DWORD error = RequestError(block)) {
        return Fail(error);
    }
    return TRUE;
}

bool EmulatedPlatform::HasRequest(const OpenLine &line, RequestKind kind) const {
    return std::any_of(line.requests.begin(), line.requests.end(),
                       [kind](const std::unique_ptr<Request> &request) { return request->kind == kind; });
}

// Ends the request if its time, its events or its bytes allow it. After true the request is
// destroyed and the queue has changed, so the caller must use neither the reference nor an
// iterator it held.
bool EmulatedPlatform::TryComplete(OpenLine &line, Request &request) {
    const int64_t now = NowMs();
    // Looked at before forever, so that a cancel can end a request that would otherwise pend
    // without limit.
    if (request.cancelled) {
        if (now < request.cancelAtMs) {
            return false;
        }
        End(line, request, ERROR_OPERATION_ABORTED, 0);
        return true;
    }
    if (request.forever) {
        return false;
    }
    LineDevice &device = *line.device;
    switch (request.kind) {
    case RequestKind::Write: {
        // The device gets the whole write once its duration is over: started at 100 with a
        // duration of 20, it is sent at the first look at or after 120.
        if (now < request.startMs + device.WriteDurationMs()) {
            return false;
        }
        DWORD sent = 0;
        const DWORD error = device.Send(request.data.data(), request.length, sent);
        End(line, request, error, sent);
        return true;
    }
    case RequestKind::Wait: {
        const DWORD occurred = device.TakeEvents(device.mask);
        if (occurred == 0) {
            return false;
        }
        *request.events = occurred;
        End(line, request, 0, 0);
        return true;
    }
    case RequestKind::Read: {
        int64_t lastArrivalMs = 0;
        const size_t available = device.BytesWaiting(lastArrivalMs);
        int64_t untilMs;
        if (!ReadEnds(request.readTimeouts, request.length, request.startMs, available, lastArrivalMs, now, untilMs)) {
            // Asked only while the read cannot end by itself, so bytes that already satisfy it are
            // delivered before the failure is reported.
            if (const DWORD failure = device.Failure()) {
                End(line, request, failure, 0); // nothing more will come
                return true;
            }
            return false;
        }
        // A read ended by its time-outs succeeds with what is there: for a length of 8, 3 waiting
        // bytes give a count of 3 without an error, and with 12 waiting 8 are taken.
        const size_t take = std::min<size_t>(available, request.length);
        device.Take(request.buffer, take);
        End(line, request, 0, static_cast<DWORD>(take));
        return true;
    }
    }
    return false;
}

bool EmulatedPlatform::Carry(OpenLine &line) {
    bool ended = false;
    // Starts over after each request that ends: End has erased it from the queue, which
    // invalidates the inner loop's iterators, and the end of a read may give the next one its
    // turn.
    for (bool again = true; again;) {
        again = false;
        bool reading = false; // only the oldest read of a port takes bytes
        for (const auto &owned : line.requests) {
            Request &request = *owned;
            // A cancelled read takes no bytes and merely waits for its abort time, so it does not
            // hold up the read behind it.
            if (request.kind == RequestKind::Read && !request.cancelled) {
                if (reading) {
                    continue;
                }
                reading = true;
            }
            if (TryComplete(line, request)) {
                ended = again = true;
                break;
            }
        }
    }
    return ended;
}

std::vector<std::shared_ptr<EmulatedPlatform::OpenLine>> EmulatedPlatform::LinesWithRequests() const {
    std::vector<std::pair<HANDLE, std::shared_ptr<OpenLine>>> found;
    for (const Shard &shard : *shards) {
        std::lock_guard<ShortLock> guard(shard.lock);
        for (const auto &entry : shard.handles) {
            if (entry.second.line != nullptr && !entry.second.line->requests.empty()) {
                found.emplace_back(entry.first, entry.second.line);
            }
        }
    }
    // In the order the ports were opened, whatever part of the table holds them.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return reinterpret_cast<uintptr_t>(a.first) < reinterpret_cast<uintptr_t>(b.first);
    });
    std::vector<std::shared_ptr<OpenLine>> lines;
    lines.reserve(found.size());
    for (auto &entry : found) {
        lines.push_back(std::move(entry.second));
    }
    return lines;
}

bool EmulatedPlatform::SettleRequests() {
    bool ended = false;
    for (const auto &line : LinesWithRequests()) {
        // Carry stands on the left of the || on purpose: the other way round, the remaining lines
        // would be skipped once one had ended a request.
        ended = Carry(*line) || ended;
    }
    return ended;
}

// The point in time at which the clock alone lets the request end, or -1 when there is none: it
// pends forever, waits for events, or is a read that can end now or has no time-out running.
int64_t EmulatedPlatform::DueMs(const OpenLine &line, const Request &request) {
    if (request.cancelled) {
        return request.cancelAtMs;
    }
    if (request.forever) {
        return -1;
    }
    switch (request.kind) {
    case RequestKind::Write:
        return request.startMs + line.device->WriteDurationMs();
    case RequestKind::Read: {
        const int64_t now = NowMs();
        int64_t lastArrivalMs = 0;
        const size_t available = line.device->BytesWaiting(lastArrivalMs);
        int64_t untilMs;
        if (!ReadEnds(request.readTimeouts, request.length, request.startMs, available, lastArrivalMs, now, untilMs) &&
            untilMs >= 0) {
            // ReadEnds gives a span counted from now, and callers need a point in time: 30 at time
            // 500 becomes 530.
            return now + untilMs;
        }
        return -1;
    }
    case RequestKind::Wait:
        return -1;
    }
    return -1;
}

bool EmulatedPlatform::NextRequestDue(int64_t &dueMs) {
    const int64_t now = NowMs();
    bool found = false;
    for (const auto &line : LinesWithRequests()) {
        for (const auto &request : line->requests) {
            const int64_t due = DueMs(*line, *request);
            // Times that have been reached are left out, because those requests need
            // SettleRequests and not a later clock; this also drops the -1 of requests without a
            // due time. dueMs is written only when the result is true.
            if (due > now && (!found || due < dueMs)) {
                dueMs = due;
                found = true;
            }
        }
    }
    return found;
}

// The control block is filled before the event is signalled, so that a thread released by the
// event finds the result in place. The erase at the end destroys the request, so nothing may use
// it afterwards.
void EmulatedPlatform::End(OpenLine &line, Request &request, DWORD error, DWORD count) {
    MarkRequestDone(*request.overlapped, error, count);
    if (request.event != nullptr) {
        // Clearing pending frees the event for another request; while it is set, TakeEvent refuses
        // the event.
        if (request.event->pending == &request) {
            request.event->pending = nullptr;
        }
        request.event->signalled = true;
    }
    const auto found =
        std::find_if(line.requests.begin(), line.requests.end(),
                     [&request](const std::unique_ptr<Request> &owned) { return owned.get() == &request; });
    if (found != line.requests.end()) {
        line.requests.erase(found);
    }
}

template <typename Match> void EmulatedPlatform::EndRequests(OpenLine &line, Match match, DWORD error) {
    // End erases the entry at i and the next one moves into its place, so i advances only past
    // requests that do not match.
    for (size_t i = 0; i < line.requests.size();) {
        Request &request = *line.requests[i];
        if (!match(request)) {
            ++i;
            continue;
        }
        if (request.kind == RequestKind::Wait && error == 0) {
            *request.events = 0; // ended from outside, not by an event
        }
        End(line, request, error, 0);
    }
}

BOOL EmulatedPlatform::CancelIo(HANDLE port) {
    Enter(Op::CancelIo);
    const std::shared_ptr<OpenLine> line = FindLine(port);
    if (line == nullptr || FaultTaken(Op::CancelIo)) {
        return FALSE;
    }
    // A request already marked is passed over, so a second cancel neither postpones its abort nor
    // ends it early.
    const auto cancels = [](const Request &request) { return !request.cancelled; };
    const int64_t delay = CancelDelayMs();
    if (delay == 0) {
        EndRequests(*line, cancels, ERROR_OPERATION_ABORTED);
        return TRUE;
    }
    // With a delay the call returns while the requests are still pending: at time 1000 with a
    // delay of 50 they end as aborted at the first look at or after 1050. Their buffers and
    // control blocks stay in use until then.
    const int64_t at = NowMs() + delay;
    for (const auto &request : line->requests) {
        if (cancels(*request)) {
            request->cancelled = true;
            request->cancelAtMs = at;
        }
    }
    return TRUE;
}

BOOL EmulatedPlatform::PurgeComm(HANDLE port, DWORD flags) {
    Enter(Op::PurgeComm);
    const std::shared_ptr<OpenLine> line = FindLine(port);
    if (line == nullptr || FaultTaken(Op::PurgeComm)) {
        return FALSE;
    }
    // An unknown flag fails the call before a request is ended or the device is purged.
    if ((flags & ~static_cast<DWORD>(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // The two abort flags end requests here at once, including those cancelled with a delay or
    // pending forever. The device then gets the complete flags, and an error from it does not
    // bring the ended requests back.
    EndRequests(
        *line,
        [flags](const Request &request) {
            return (request.kind == RequestKind::Read && (flags & PURGE_RXABORT) != 0) ||
                   (request.kind == RequestKind::Write && (flags & PURGE_TXABORT) != 0);
        },
        ERROR_OPERATION_ABORTED);
    if (const DWORD error = line->device->Purge(flags)) {
        return Fail(error);
    }
    return TRUE;
}

// ---------------------------------------------------------------- waits

BOOL EmulatedPlatform::SetEvent(HANDLE event) {
    Enter(Op::SetEvent);
    const std::shared_ptr<Event> found = FindEvent(event);
    if (found == nullptr || FaultTaken(Op::SetEvent)) {
        return FALSE;
    }
    found->signalled = true;
    return TRUE;
}

DWORD EmulatedPlatform::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    Enter(Op::WaitForSingleObject);
    const std::shared_ptr<Event> event = FindEvent(object);
    if (event == nullptr || FaultTaken(Op::WaitForSingleObject)) {
        return WAIT_FAILED;
    }
    return Wait(*event, milliseconds);
}

DWORD EmulatedPlatform::Wait(Event &event, DWORD milliseconds) {
    const int64_t start = NowMs();
    // The signal is checked before the time-out, so a wait of 0 milliseconds is a real poll: it
    // carries the line once and can still return WAIT_OBJECT_0.
    for (;;) {
        if (event.pending != nullptr) {
            Carry(*event.pending->line);
        }
        // The exchange reads and clears the signal in one step, so that of several threads waiting
        // on an auto-reset event one gets it.
        if (event.manualReset ? event.signalled.load() : event.signalled.exchange(false)) {
            return WAIT_OBJECT_0;
        }
        int64_t untilMs = -1;
        if (milliseconds != INFINITE) {
            untilMs = start + static_cast<int64_t>(milliseconds);
            if (NowMs() >= untilMs) {
                return WAIT_TIMEOUT;
            }
        }
        LineDevice *line = nullptr;
        if (event.pending != nullptr) {
            line = event.pending->line->device.get();
            const Request &request = *event.pending;
            size_t lacking = 0;
            if (request.kind == RequestKind::Read && !request.cancelled) {
                int64_t lastArrivalMs = 0;
                const size_t available = line->BytesWaiting(lastArrivalMs);
                // What the device is told the read still lacks: a length of 8 with 3 bytes waiting
                // gives 5. The comparison keeps the unsigned difference from wrapping when more
                // bytes wait than were asked for.
                lacking = request.length > available ? request.length - available : 0;
            }
            line->Lacking(lacking);
            const int64_t dueMs = DueMs(*event.pending->line, *event.pending);
            // A negative untilMs means no limit, so a due time replaces it; otherwise the earlier
            // one counts. With the time-out at 1500 and the request due at 1200, the loop wakes at
            // 1200 to carry the line.
            if (dueMs >= 0 && (untilMs < 0 || dueMs < untilMs)) {
                untilMs = dueMs;
            }
        }
        // The request stays queued when the wait gives up, unlike in Issue, because its control
        // block belongs to the caller and outlives this call.
        if (!WaitUntil(line, untilMs)) {
            LastError() = ERROR_GEN_FAILURE;
            return WAIT_FAILED;
        }
    }
}

BOOL EmulatedPlatform::GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) {
    Enter(Op::GetOverlappedResult);
    if (count != nullptr) {
        *count = 0;
    }
    const std::shared_ptr<OpenLine> line = FindLine(port);
    if (line == nullptr || FaultTaken(Op::GetOverlappedResult)) {
        return FALSE;
    }
    if (overlapped == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A request that has ended skips the loop, as its result lies in the control block and the
    // request itself is gone.
    while (RequestPending(*overlapped)) {
        Carry(*line);
        if (!RequestPending(*overlapped)) {
            break;
        }
        // Comes after one Carry, so that a caller who polls without waiting still moves the
        // requests on.
        if (!wait) {
            return Fail(ERROR_IO_INCOMPLETE);
        }
        int64_t dueMs = -1;
        for (const auto &request : line->requests) {
            // The request is found by its control block. If none on this line matches, dueMs stays
            // -1 and the wait has no due time.
            if (request->overlapped == overlapped) {
                dueMs = DueMs(*line, *request);
            }
        }
        if (!WaitUntil(line->device.get(), dueMs)) {
            return Fail(ERROR_GEN_FAILURE);
        }
    }
    // Handed out before the error is looked at, so a write that failed partway still tells how
    // many bytes the device reported as sent.
    if (count != nullptr) {
        *count = static_cast<DWORD>(overlapped->InternalHigh);
    }
    if (const DWORD error = RequestError(*overlapped)) {
        return Fail(error);
    }
    return TRUE;
}

// The gate is not asked here, so a watcher that fails calls cannot hide the error of the call
// before.
DWORD EmulatedPlatform::GetLastError() {
    Enter(Op::GetLastError);
    return LastError();
}
