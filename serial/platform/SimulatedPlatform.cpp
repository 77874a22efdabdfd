/*
 * Simulates serial ports, events and overlapped requests on a millisecond clock that moves only
 * when a call or a test moves it. A platform call enters Line, which settles what is due, checks
 * the handle, lets the gate inject a fault and then does the work; a request that cannot end in
 * the call is kept in `requests`. Waits and sleeps step the clock from one due time to the next
 * and settle at each. The test-side methods change or read the ports without entering, so the
 * effects of what they schedule show at the next call or Advance.
 */
#include "serial/platform/SimulatedPlatform.h"

#include "serial/platform/PlatformHandles.h"
#include "serial/platform/ReadTimeouts.h"
#include "serial/platform/RequestStatus.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace {

constexpr DWORD kIoIncomplete = ERROR_IO_INCOMPLETE;
constexpr DWORD kNoAccess = ERROR_NOACCESS;
constexpr DWORD kAborted = ERROR_OPERATION_ABORTED;
constexpr DWORD kBadParameter = ERROR_INVALID_PARAMETER;
constexpr DWORD kBadHandle = ERROR_INVALID_HANDLE;

// A request that ends in the call: its event stays as it is (the caller
// signals it when it wants to).
void CompleteAtOnce(OVERLAPPED &overlapped, DWORD *count, DWORD transferred) {
    MarkRequestDone(overlapped, 0, transferred);
    if (count != nullptr) {
        *count = transferred;
    }
}

// What a read or a write refuses its arguments with, 0 when they are fine.
DWORD TransferArgumentError(const OVERLAPPED *overlapped, const void *buffer, DWORD length) {
    if (overlapped == nullptr) {
        return kBadParameter;
    }
    // A null buffer with length 0 passes: WriteFile then copies an empty range, and a read of
    // length 0 is complete at once and stores nothing.
    if (buffer == nullptr && length != 0) {
        return kNoAccess;
    }
    return 0;
}

} // namespace

// The state of one attached port. It outlives its handles: closing only clears `open`, so
// settings, mask, unread input and recorded frames carry over to the next open, while CreateFileA
// clears the event history.
struct SimulatedPlatform::Port {
    struct Arrival {
        uint64_t time;
        uint8_t byte;
    };
    struct TimedEvent {
        uint64_t time;
        DWORD events;
        bool done;
    };

    std::string name;
    DeviceHandler device;
    // The one handle that holds the port, null while it is closed; CreateFileA refuses a second
    // open by it.
    HANDLE open = nullptr;
    DCB dcb;
    COMMTIMEOUTS timeouts;
    DWORD mask = 0;
    DWORD history = 0;         // events of the mask since the last wait took them
    std::deque<Arrival> input; // by arrival time
    // Counts from the front of `input`, so a byte raises its events once. ScheduleBytes inserts
    // behind every byte that has arrived, and Discard lowers the count with the bytes it removes;
    // both keep it pointing at the first byte not yet noticed.
    size_t noticed = 0;        // how many at the front have raised their events
    std::vector<TimedEvent> events;
    std::vector<Frame> frames;
    std::vector<RtsChange> rts;
    // Milliseconds that a write stays pending; with 0 WriteFile ends in the call.
    uint32_t writeDuration = 0;
    // The transmit queue of a port that sends at its line rate: frames whose
    // last byte leaves at `doneUs`, in order.
    struct Outgoing {
        // In microseconds, unlike the millisecond clock, because one character at a high baud rate
        // lasts less than a millisecond.
        uint64_t doneUs;
        uint64_t characterUs;
        std::vector<uint8_t> bytes;
    };
    bool atLineRate = false;
    std::deque<Outgoing> outgoing;
    DWORD modem = 0;
    DWORD lineErrors = 0;
    DWORD inQueue = 0;
    DWORD outQueue = 0;
    DWORD lastPurge = 0;

    // The events of the mask that occurred since a wait last took them; a
    // wait takes them all at once.
    DWORD Occurred() const { return history & mask; }
    DWORD TakeOccurred() {
        const DWORD occurred = Occurred();
        history = 0;
        return occurred;
    }
};

// A record stays in the map after CloseHandle, with `open` false. Lookup can thus tell a released
// handle from one never handed out, and Signal still reaches an event whose handle was closed
// while a request used it.
struct SimulatedPlatform::HandleRecord {
    using Kind = HandleKind;
    Kind kind;
    bool open = true;
    Port *port = nullptr;
    bool manualReset = true;
    bool signalled = false;
};

// A request that may outlast its call. It keeps the caller's pointers to the control block, the
// buffer and the event word, so these must stay valid until it ends. Once finished it is taken out
// of `requests`, so that list holds what still runs.
struct SimulatedPlatform::Request {
    using Kind = RequestKind;

    Request(Kind kind, HANDLE handle, Port *port, OVERLAPPED *overlapped, uint64_t start, bool forever)
        : kind(kind), handle(handle), port(port), overlapped(overlapped), start(start), forever(forever) {}

    // Where a read stands at `now` with `available` bytes arrived for it, and
    // whether its read time-outs end it then (`untilMs`: see ReadComplete).
    // Bytes that were there before the read count as taken at its start.
    bool ReadEnds(uint64_t now, size_t available, uint64_t lastArrival, int64_t &untilMs) const {
        ReadStanding standing;
        standing.length = length;
        standing.got = static_cast<DWORD>(std::min<size_t>(available, length));
        standing.startMs = static_cast<int64_t>(start);
        // A byte that came at 100 counts from 250 for a read issued at 250: with an interval
        // time-out of 20 the read ends at 270 if nothing follows, not at once.
        standing.lastByteMs = static_cast<int64_t>(std::max(start, lastArrival));
        return ReadComplete(readTimeouts, standing, static_cast<int64_t>(now), untilMs);
    }

    Kind kind;
    // Being a copy, it shields a pending read from a later SetCommTimeouts.
    COMMTIMEOUTS readTimeouts{}; // the port's, when the read was issued
    HANDLE handle;
    Port *port;
    OVERLAPPED *overlapped;
    uint8_t *buffer = nullptr;
    DWORD length = 0;
    DWORD *events = nullptr;
    std::vector<uint8_t> data; // what a write sends
    uint64_t start;
    // TryComplete and NextDue pass over such a request, so it ends only from outside: by a cancel,
    // a purge, a close or, for a wait, a new mask.
    bool forever = false;
    bool cancelled = false;
    // Counts only while `cancelled` is set: the time at which the request ends as aborted.
    uint64_t cancelAt = 0;
};

class SimulatedPlatform::Line final : public CommPlatform {
public:
    using Op = PlatformOp;

    explicit Line(DWORD tickBase) : tickBase(tickBase) {}

    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override;
    BOOL CloseHandle(HANDLE object) override;
    HANDLE CreateEventA(BOOL manualReset, BOOL initialState) override;
    BOOL SetEvent(HANDLE event) override;
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override;
    BOOL GetCommState(HANDLE port, DCB *dcb) override;
    BOOL SetCommState(HANDLE port, DCB *dcb) override;
    BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override;
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override;
    BOOL SetCommMask(HANDLE port, DWORD mask) override;
    BOOL GetCommMask(HANDLE port, DWORD *mask) override;
    BOOL WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) override;
    BOOL WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) override;
    BOOL ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) override;
    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) override;
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
    BOOL CancelIo(HANDLE port) override;
    BOOL PurgeComm(HANDLE port, DWORD flags) override;
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override;
    BOOL GetCommModemStatus(HANDLE port, DWORD *status) override;
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override;
    DWORD GetLastError() override;
    DWORD GetTickCount() override;
    void Sleep(DWORD milliseconds) override;
    BOOL QueryPerformanceCounter(int64_t *count) override;
    BOOL QueryPerformanceFrequency(int64_t *frequency) override;

    Port &PortNamed(const std::string &name);
    const Port &PortNamed(const std::string &name) const;
    // Every call but QueryPerformanceFrequency starts here: the clock moves
    // for a spinning reader, and what is due happens.
    void Enter(Op op);
    // Whether the gate fails this call of op, and with what.
    bool Faulted(Op op, DWORD &error);
    // Takes a fault that is due for op; the last error is then its code.
    bool FaultTaken(Op op);
    BOOL Fail(DWORD error);
    Port *OpenPort(HANDLE handle);
    // Most calls start alike: the clock settled, the handle checked, then a
    // due fault taken, so that only calls past the handle check count as
    // fault steps. Null (the last error set) when the call has failed already.
    Port *EnterPortCall(Op op, HANDLE handle);
    HandleRecord *EnterEventCall(Op op, HANDLE handle);
    // The same checks for a call that has entered already.
    Port *CheckedPort(Op op, HANDLE handle);
    // A call that copies a record out of the port or into it refuses a
    // missing record (ERROR_NOACCESS) after the checks of EnterPortCall.
    Port *EnterRecordCall(Op op, HANDLE handle, const void *record);
    // The calls that only copy one of the port's records out or in.
    template <typename Record> BOOL CopyFromPort(Op op, HANDLE handle, Record *record, Record Port::*field);
    template <typename Record> BOOL CopyToPort(Op op, HANDLE handle, const Record *record, Record Port::*field);
    // ReadFile, WriteFile and WaitCommEvent start alike: entered, the count
    // reset, the handle and then the arguments checked (argumentError, 0 when
    // they are fine), then a due fault taken. kPendForever is no failure but a
    // request that pends until it is cancelled (`forever`).
    Port *EnterRequest(Op op, HANDLE handle, DWORD *count, DWORD argumentError, bool &forever);
    // A request resets the caller's event as it starts; false (the last error
    // set) when the control block names no event of this platform.
    bool ResetRequestEvent(const OVERLAPPED &overlapped);
    bool HasRequest(const Port &port, RequestKind kind) const;
    // Keeps a request that did not end in the call until it ends.
    BOOL Pend(std::unique_ptr<Request> request);
    HandleRecord *Event(HANDLE handle);
    HandleRecord *Lookup(HANDLE handle);
    // A handle of the other kind counts as one this platform never handed out.
    HandleRecord *Lookup(HANDLE handle, HandleKind kind);

    void AdvanceTo(uint64_t time);
    void Settle();
    bool NextDue(uint64_t &time) const;
    bool TryComplete(Request &request);
    void Finish(Request &request, DWORD status, DWORD count);
    // Ends the requests `match` picks at once with `status`, a wait that
    // ends without failing with no events.
    template <typename Match> void EndRequests(Match match, DWORD status);
    void Signal(HANDLE event);
    void Deliver(Port &port, std::vector<uint8_t> bytes);
    // Hands written bytes to the line: at once, or through the transmit queue.
    void Transmit(Port &port, std::vector<uint8_t> bytes);
    DWORD BytesInTransmitter(const Port &port) const;
    void NoteEvents(Port &port, DWORD events);
    size_t Arrived(const Port &port) const;
    // Whether the read time-outs end a pending or new read now, with
    // `available` bytes arrived for it.
    bool ReadEnds(const Request &read, size_t available, int64_t &untilMs) const;
    void Take(Port &port, uint8_t *buffer, size_t count);
    void Discard(Port &port, size_t count); // the first `count` bytes of the input
    bool WaitEvent(HandleRecord &event, DWORD milliseconds, bool &signalled);

    // Not owned. Null until the SimulatedPlatform constructor sets it; without a gate no call is
    // failed.
    CallGate *gate = nullptr;
    // Moved by AdvanceTo alone, and only forward.
    uint64_t now = 0;
    DWORD tickBase = 0;
    DWORD lastError = 0;
    bool lastWasTick = false;
    // Set when a wait finds nothing due that could end it; it stays set from then on.
    bool hangDetected = false;
    uint32_t cancelDelay = 0;
    uint32_t releasedHandleUses = 0;
    uint32_t unknownHandleUses = 0;
    std::map<std::string, std::unique_ptr<Port>> ports;
    std::map<uintptr_t, std::unique_ptr<HandleRecord>> handles;
    // In the order of issue, which Settle relies on to give a port's bytes to its oldest read.
    std::vector<std::unique_ptr<Request>> requests;
    std::vector<OpenRequest> opens;
};

SimulatedPlatform::SimulatedPlatform(DWORD tickBase) : SimulatedPlatform(std::make_unique<Line>(tickBase)) {}

// The Line is built before this constructor runs because the base needs a reference to it before
// the `line` member exists. Moving the unique_ptr does not move the Line itself, so the reference
// and the raw pointer in the clock function stay valid.
SimulatedPlatform::SimulatedPlatform(std::unique_ptr<Line> made)
    : ObservedPlatform(*made, [inner = made.get()] { return inner->now; }), line(std::move(made)) {
    line->gate = this;
}

// Defined here, where Line is a complete type, as the unique_ptr needs it to delete the object.
SimulatedPlatform::~SimulatedPlatform() = default;

std::string SimulatedPlatform::ComName(int number) {
    // ComName(3) gives "\\.\COM3". CreateFileA finds ports by exact match, so a port must be
    // attached under the same spelling that the program opens.
    return "\\\\.\\COM" + std::to_string(number);
}

uint64_t SimulatedPlatform::Now() const {
    return line->now;
}

const std::vector<SimulatedPlatform::OpenRequest> &SimulatedPlatform::Opens() const {
    return line->opens;
}

uint32_t SimulatedPlatform::ReleasedHandleUses() const {
    return line->releasedHandleUses;
}

uint32_t SimulatedPlatform::UnknownHandleUses() const {
    return line->unknownHandleUses;
}

size_t SimulatedPlatform::PendingRequests() const {
    return line->requests.size();
}

bool SimulatedPlatform::HangDetected() const {
    return line->hangDetected;
}

void SimulatedPlatform::SetCancelDelay(uint32_t milliseconds) {
    line->cancelDelay = milliseconds;
}

// ---------------------------------------------------------------- test side

void SimulatedPlatform::Advance(uint64_t milliseconds) {
    // Does not go through Enter, so it neither asks the gate nor ends a run of clock reads.
    line->AdvanceTo(line->now + milliseconds);
}

void SimulatedPlatform::AttachPort(const std::string &name, DeviceHandler device) {
    auto port = std::make_unique<Port>();
    port->name = name;
    port->device = std::move(device);
    // A port as some earlier program left it: settings that differ from every
    // default of the module, so that tests see what was set and what was kept.
    std::memset(&port->dcb, 0, sizeof(port->dcb));
    port->dcb.DCBlength = sizeof(DCB);
    port->dcb.BaudRate = 1200;
    port->dcb.fBinary = 1;
    port->dcb.fParity = 1;
    port->dcb.fOutxCtsFlow = 1;
    port->dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    port->dcb.fTXContinueOnXoff = 1;
    port->dcb.fOutX = 1;
    port->dcb.fInX = 1;
    port->dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    port->dcb.XonLim = 512;
    port->dcb.XoffLim = 128;
    port->dcb.ByteSize = 7;
    port->dcb.Parity = EVENPARITY;
    port->dcb.StopBits = ONESTOPBIT;
    port->dcb.XonChar = 0x11;
    port->dcb.XoffChar = 0x13;
    port->dcb.EofChar = 0x1A;
    port->dcb.EvtChar = 0x7E;
    // With all three read values 0 a read has no time limit and waits for its full length until
    // SetCommTimeouts says otherwise.
    port->timeouts.ReadIntervalTimeout = 0;
    port->timeouts.ReadTotalTimeoutMultiplier = 0;
    port->timeouts.ReadTotalTimeoutConstant = 0;
    port->timeouts.WriteTotalTimeoutMultiplier = 7;
    port->timeouts.WriteTotalTimeoutConstant = 500;
    line->ports[name] = std::move(port);
}

void SimulatedPlatform::SetDevice(const std::string &name, DeviceHandler device) {
    line->PortNamed(name).device = std::move(device);
}

bool SimulatedPlatform::IsOpen(const std::string &name) const {
    return line->PortNamed(name).open != nullptr;
}

// The bytes count as waiting at once, but their EV_RXCHAR and the end of a pending read come only
// with the next settling.
void SimulatedPlatform::QueueBytes(const std::string &name, const std::vector<uint8_t> &bytes) {
    ScheduleBytes(name, line->now, bytes, 0);
}

void SimulatedPlatform::ScheduleBytes(const std::string &name, uint64_t at, const std::vector<uint8_t> &bytes,
                                      uint32_t perByteMs) {
    Port &port = line->PortNamed(name);
    // A time already past becomes now. This keeps new bytes behind those that have arrived, as
    // `noticed` requires.
    const uint64_t first = std::max(at, line->now);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Three bytes from 100 on with 5 ms per byte fall due at 100, 105 and 110.
        const uint64_t time = first + static_cast<uint64_t>(i) * perByteMs;
        // After every byte due at the same time, so that bursts keep their order.
        auto place = std::upper_bound(port.input.begin(), port.input.end(), time,
                                      [](uint64_t t, const Port::Arrival &a) { return t < a.time; });
        port.input.insert(place, Port::Arrival{time, bytes[i]});
    }
}

// The mask is applied when the event falls due, not here: an event outside the mask at that moment
// is lost.
void SimulatedPlatform::ScheduleEvent(const std::string &name, uint64_t at, DWORD events) {
    line->PortNamed(name).events.push_back(Port::TimedEvent{std::max(at, line->now), events, false});
}

// The duration is looked up whenever a pending write is checked, so a change also moves the end of
// writes already under way.
void SimulatedPlatform::SetWriteDuration(const std::string &name, uint32_t milliseconds) {
    line->PortNamed(name).writeDuration = milliseconds;
}

// Applies to bytes handed to the line from now on; frames already in the transmit queue still
// leave at the times worked out for them.
void SimulatedPlatform::SetTransmitAtLineRate(const std::string &name, bool atLineRate) {
    line->PortNamed(name).atLineRate = atLineRate;
}

void SimulatedPlatform::SetModemStatus(const std::string &name, DWORD status) {
    line->PortNamed(name).modem = status;
}

// Stays until a ClearCommError reports it, which resets it to 0.
void SimulatedPlatform::SetLineErrors(const std::string &name, DWORD errors) {
    line->PortNamed(name).lineErrors = errors;
}

const std::vector<SimulatedPlatform::Frame> &SimulatedPlatform::Frames(const std::string &name) const {
    return line->PortNamed(name).frames;
}

const std::vector<SimulatedPlatform::RtsChange> &SimulatedPlatform::RtsChanges(const std::string &name) const {
    return line->PortNamed(name).rts;
}

DCB SimulatedPlatform::Dcb(const std::string &name) const {
    return line->PortNamed(name).dcb;
}

// Stores the record as it is, without the range checks of SetCommState.
void SimulatedPlatform::SetDcb(const std::string &name, const DCB &dcb) {
    line->PortNamed(name).dcb = dcb;
}

COMMTIMEOUTS SimulatedPlatform::Timeouts(const std::string &name) const {
    return line->PortNamed(name).timeouts;
}

DWORD SimulatedPlatform::EventMask(const std::string &name) const {
    return line->PortNamed(name).mask;
}

DWORD SimulatedPlatform::InputQueueSize(const std::string &name) const {
    return line->PortNamed(name).inQueue;
}

DWORD SimulatedPlatform::OutputQueueSize(const std::string &name) const {
    return line->PortNamed(name).outQueue;
}

DWORD SimulatedPlatform::LastPurge(const std::string &name) const {
    return line->PortNamed(name).lastPurge;
}

size_t SimulatedPlatform::BytesWaiting(const std::string &name) const {
    return line->Arrived(line->PortNamed(name));
}

size_t SimulatedPlatform::BytesScheduled(const std::string &name) const {
    const Port &port = line->PortNamed(name);
    return port.input.size() - line->Arrived(port);
}

// Closed records stay in the map, so its size would count every handle ever made; only open ones,
// ports and events alike, are counted.
size_t SimulatedPlatform::OpenHandleCount() const {
    return static_cast<size_t>(std::count_if(line->handles.begin(), line->handles.end(),
                                             [](const auto &entry) { return entry.second->open; }));
}

bool SimulatedPlatform::IsLiveHandle(HANDLE handle) const {
    auto found = line->handles.find(reinterpret_cast<uintptr_t>(handle));
    return found != line->handles.end() && found->second->open;
}

// Looks at the flag without consuming it, so an auto-reset event stays signalled. A closed event
// still answers, which shows whether a late request signalled it.
bool SimulatedPlatform::IsEventSignalled(HANDLE event) const {
    auto found = line->handles.find(reinterpret_cast<uintptr_t>(event));
    return found != line->handles.end() && found->second->kind == HandleRecord::Kind::Event && found->second->signalled;
}

// ---------------------------------------------------------------- internals

SimulatedPlatform::Port &SimulatedPlatform::Line::PortNamed(const std::string &name) {
    // The ports themselves are not const; only the lookup is shared.
    return const_cast<Port &>(static_cast<const Line &>(*this).PortNamed(name));
}

// Throws for a name that was never attached, instead of making an empty port. CreateFileA does its
// own lookup, since there an unknown name is an ordinary failure of the program's call.
const SimulatedPlatform::Port &SimulatedPlatform::Line::PortNamed(const std::string &name) const {
    auto found = ports.find(name);
    if (found == ports.end()) {
        throw std::out_of_range("no simulated port " + name);
    }
    return *found->second;
}

void SimulatedPlatform::Line::Enter(Op op) {
    const bool clockRead = op == Op::GetTickCount || op == Op::QueryPerformanceCounter;
    // With the clock at 50, a first GetTickCount sees 50 and a second one right after it 51, so a
    // loop that only polls the clock still reaches its deadline. Any other call that enters in
    // between clears the mark, and time then stands still.
    if (clockRead && lastWasTick) {
        AdvanceTo(now + 1); // a spinning reader sees the counter move
    }
    lastWasTick = clockRead;
    Settle();
}

// Asks the gate once for a call. EnterRequest uses this directly instead of FaultTaken, because
// kPendForever must not end up as the last error.
bool SimulatedPlatform::Line::Faulted(Op op, DWORD &error) {
    error = gate != nullptr ? gate->Admit(op) : 0;
    return error != 0;
}

BOOL SimulatedPlatform::Line::Fail(DWORD error) {
    lastError = error;
    return FALSE;
}

bool SimulatedPlatform::Line::FaultTaken(Op op) {
    DWORD error = 0;
    if (!Faulted(op, error)) {
        return false;
    }
    lastError = error;
    return true;
}

// Resolves a handle of either kind, or sets ERROR_INVALID_HANDLE. Null appears in neither tally; a
// handle missing from the map counts as unknown and a closed one as released, so a test can tell a
// stray handle from a use after close.
SimulatedPlatform::HandleRecord *SimulatedPlatform::Line::Lookup(HANDLE handle) {
    if (handle == nullptr) {
        lastError = kBadHandle;
        return nullptr;
    }
    auto found = handles.find(reinterpret_cast<uintptr_t>(handle));
    if (found == handles.end()) {
        ++unknownHandleUses;
        lastError = kBadHandle;
        return nullptr;
    }
    if (!found->second->open) {
        ++releasedHandleUses;
        lastError = kBadHandle;
        return nullptr;
    }
    return found->second.get();
}

SimulatedPlatform::HandleRecord *SimulatedPlatform::Line::Lookup(HANDLE handle, HandleKind kind) {
    HandleRecord *record = Lookup(handle);
    if (record == nullptr) {
        return nullptr;
    }
    if (record->kind != kind) {
        ++unknownHandleUses;
        lastError = kBadHandle;
        return nullptr;
    }
    return record;
}

SimulatedPlatform::Port *SimulatedPlatform::Line::OpenPort(HANDLE handle) {
    HandleRecord *record = Lookup(handle, HandleKind::Port);
    return record != nullptr ? record->port : nullptr;
}

SimulatedPlatform::Port *SimulatedPlatform::Line::CheckedPort(Op op, HANDLE handle) {
    Port *port = OpenPort(handle);
    if (port == nullptr || FaultTaken(op)) {
        return nullptr;
    }
    return port;
}

SimulatedPlatform::Port *SimulatedPlatform::Line::EnterPortCall(Op op, HANDLE handle) {
    Enter(op);
    return CheckedPort(op, handle);
}

SimulatedPlatform::HandleRecord *SimulatedPlatform::Line::EnterEventCall(Op op, HANDLE handle) {
    Enter(op);
    HandleRecord *event = Event(handle);
    if (event == nullptr || FaultTaken(op)) {
        return nullptr;
    }
    return event;
}

SimulatedPlatform::Port *SimulatedPlatform::Line::EnterRecordCall(Op op, HANDLE handle, const void *record) {
    Port *port = EnterPortCall(op, handle);
    if (port == nullptr) {
        return nullptr;
    }
    if (record == nullptr) {
        lastError = kNoAccess;
        return nullptr;
    }
    return port;
}

// The pointer to member picks the record to copy, and its type must match the caller's: a
// COMMTIMEOUTS pointer cannot be paired with &Port::dcb. When a check fails, the caller's record
// is left untouched.
template <typename Record>
BOOL SimulatedPlatform::Line::CopyFromPort(Op op, HANDLE handle, Record *record, Record Port::*field) {
    Port *port = EnterRecordCall(op, handle, record);
    if (port == nullptr) {
        return FALSE;
    }
    *record = port->*field;
    return TRUE;
}

template <typename Record>
BOOL SimulatedPlatform::Line::CopyToPort(Op op, HANDLE handle, const Record *record, Record Port::*field) {
    Port *port = EnterRecordCall(op, handle, record);
    if (port == nullptr) {
        return FALSE;
    }
    port->*field = *record;
    return TRUE;
}

SimulatedPlatform::Port *SimulatedPlatform::Line::EnterRequest(Op op, HANDLE handle, DWORD *count, DWORD argumentError,
                                                               bool &forever) {
    Enter(op);
    if (count != nullptr) {
        *count = 0;
    }
    Port *port = OpenPort(handle);
    if (port == nullptr) {
        return nullptr;
    }
    if (argumentError != 0) {
        lastError = argumentError;
        return nullptr;
    }
    // For kPendForever the call goes on with `forever` set, and the callers then skip their
    // immediate path: a ReadFile pends even with all its bytes waiting.
    DWORD error = 0;
    const bool faulted = Faulted(op, error);
    if (faulted && error != kPendForever) {
        lastError = error;
        return nullptr;
    }
    forever = faulted;
    return port;
}

// A request without an event is fine; its end then shows in the control block alone. For a bad
// event handle Lookup has already set the last error and counted the use.
bool SimulatedPlatform::Line::ResetRequestEvent(const OVERLAPPED &overlapped) {
    if (overlapped.hEvent == nullptr) {
        return true;
    }
    HandleRecord *event = Event(overlapped.hEvent);
    if (event == nullptr) {
        return false;
    }
    event->signalled = false;
    return true;
}

// A request cancelled with a delay still counts until it has ended, so a new WaitCommEvent is
// refused while the old one is being cancelled.
bool SimulatedPlatform::Line::HasRequest(const Port &port, RequestKind kind) const {
    return std::any_of(requests.begin(), requests.end(), [&port, kind](const std::unique_ptr<Request> &r) {
        return r->port == &port && r->kind == kind;
    });
}

// FALSE with ERROR_IO_PENDING is the normal answer of an overlapped call that has started but not
// ended, not a failure.
BOOL SimulatedPlatform::Line::Pend(std::unique_ptr<Request> request) {
    MarkRequestPending(*request->overlapped);
    requests.push_back(std::move(request));
    return Fail(ERROR_IO_PENDING);
}

SimulatedPlatform::HandleRecord *SimulatedPlatform::Line::Event(HANDLE handle) {
    return Lookup(handle, HandleKind::Event);
}

bool SimulatedPlatform::Line::ReadEnds(const Request &read, size_t available, int64_t &untilMs) const {
    // The input is in order of time, so the last arrived byte is the latest. The 0 for no byte
    // loses against the read's start in the max that follows.
    const uint64_t lastArrival = available > 0 ? read.port->input[available - 1].time : 0;
    return read.ReadEnds(now, available, lastArrival, untilMs);
}

// Counts the bytes due up to and including now: with times 10, 20, 20 and 35 and the clock at 20
// the result is 3.
size_t SimulatedPlatform::Line::Arrived(const Port &port) const {
    return static_cast<size_t>(std::upper_bound(port.input.begin(), port.input.end(), now,
                                                [](uint64_t t, const Port::Arrival &a) { return t < a.time; }) -
                               port.input.begin());
}

// `count` must not exceed Arrived(port), or the read would get bytes that are still to come.
void SimulatedPlatform::Line::Take(Port &port, uint8_t *buffer, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        buffer[i] = port.input[i].byte;
    }
    Discard(port, count);
}

void SimulatedPlatform::Line::Discard(Port &port, size_t count) {
    port.input.erase(port.input.begin(), port.input.begin() + static_cast<std::ptrdiff_t>(count));
    // Bytes can be taken before they raised their events, for instance when another port's device
    // queued them in the same round of Settle. The min keeps the unsigned count from wrapping
    // then.
    port.noticed -= std::min(port.noticed, count);
}

// What the mask leaves out is not remembered, so widening the mask later does not bring it back.
void SimulatedPlatform::Line::NoteEvents(Port &port, DWORD events) {
    port.history |= events & port.mask;
}

void SimulatedPlatform::Line::Signal(HANDLE event) {
    // The platform keeps an event alive for the requests that use it, as the
    // kernel does, so a request may still finish after its handle was closed.
    auto found = handles.find(reinterpret_cast<uintptr_t>(event));
    if (found != handles.end() && found->second->kind == HandleRecord::Kind::Event) {
        found->second->signalled = true;
    }
}

void SimulatedPlatform::Line::Deliver(Port &port, std::vector<uint8_t> bytes) {
    port.frames.push_back(Frame{port.name, std::move(bytes), now});
    NoteEvents(port, EV_TXEMPTY);
    if (port.device) {
        // A copy, because the handler may write to the port again; that appends to `frames`, and a
        // reference into the vector could then dangle.
        const Frame frame = port.frames.back();
        port.device(frame);
    }
}

void SimulatedPlatform::Line::Transmit(Port &port, std::vector<uint8_t> bytes) {
    if (!port.atLineRate) {
        Deliver(port, std::move(bytes));
        return;
    }
    // Worked out from the settings of this moment and kept with the frame, so a later SetCommState
    // does not change frames already queued.
    const uint64_t characterUs = CharacterMicros(port.dcb);
    const uint64_t nowUs = now * 1000u;
    // A frame starts when the one before it has left. At 5 ms with 1000 us per character, 8 bytes
    // are done at 13000 us; 2 more written at the same moment start there and are done at 15000
    // us.
    const uint64_t startUs = port.outgoing.empty() ? nowUs : std::max(nowUs, port.outgoing.back().doneUs);
    const uint64_t doneUs = startUs + characterUs * bytes.size();
    port.outgoing.push_back(Port::Outgoing{doneUs, characterUs, std::move(bytes)});
}

DWORD SimulatedPlatform::Line::BytesInTransmitter(const Port &port) const {
    const uint64_t nowUs = now * 1000u;
    uint64_t left = 0;
    for (const Port::Outgoing &frame : port.outgoing) {
        if (frame.doneUs <= nowUs)
            continue;
        // Rounded up, so a character partly sent still counts. At 7 ms the frames of the example
        // in Transmit have 6000 and 8000 us to go; that gives 6 bytes for the first, and for the
        // second 8, capped to its own 2 because it has not begun.
        const uint64_t remainingUs = frame.doneUs - nowUs;
        left += std::min<uint64_t>(frame.bytes.size(), (remainingUs + frame.characterUs - 1) / frame.characterUs);
    }
    return static_cast<DWORD>(left);
}

// Fills in the control block before it signals the event, so whoever finds the event set finds the
// result there too. It does not remove the request from `requests`; that is left to the caller.
void SimulatedPlatform::Line::Finish(Request &request, DWORD status, DWORD count) {
    MarkRequestDone(*request.overlapped, status, count);
    Signal(request.overlapped->hEvent);
}

// After an erase the index stays, since the next request has moved into its place.
template <typename Match> void SimulatedPlatform::Line::EndRequests(Match match, DWORD status) {
    for (size_t i = 0; i < requests.size();) {
        Request &request = *requests[i];
        if (!match(request)) {
            ++i;
            continue;
        }
        if (request.kind == Request::Kind::Wait && status == 0) {
            *request.events = 0; // ended from outside, not by an event
        }
        Finish(request, status, 0);
        requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool SimulatedPlatform::Line::TryComplete(Request &request) {
    // A cancel comes first: once marked, a read takes no more bytes and a write never reaches the
    // device, even if they fall due before cancelAt.
    if (request.cancelled) {
        if (now >= request.cancelAt) {
            Finish(request, kAborted, 0);
            return true;
        }
        return false;
    }
    if (request.forever) {
        return false;
    }
    Port &port = *request.port;
    switch (request.kind) {
    case Request::Kind::Write:
        // A write issued at 100 with a duration of 30 ends at 130, and only then is its frame
        // handed to the line.
        if (now >= request.start + port.writeDuration) {
            const DWORD length = request.length;
            Finish(request, 0, length);
            Transmit(port, std::move(request.data));
            return true;
        }
        return false;
    case Request::Kind::Wait:
        if (port.Occurred() != 0) {
            *request.events = port.TakeOccurred();
            Finish(request, 0, 0);
            return true;
        }
        return false;
    case Request::Kind::Read: {
        const size_t available = Arrived(port);
        int64_t untilMs;
        if (!ReadEnds(request, available, untilMs)) {
            return false;
        }
        // A time-out is no failure: the read ends with status 0 and what has come, say 3 of 8
        // bytes, or none.
        const size_t take = std::min<size_t>(available, request.length);
        Take(port, request.buffer, take);
        Finish(request, 0, static_cast<DWORD>(take));
        return true;
    }
    }
    return false;
}

// Makes what is due at `now` happen without moving the clock. A round first hands over sent frames
// and raises events for all ports, then completes at most one request and starts over, because a
// completion may run a device handler that schedules more.
void SimulatedPlatform::Line::Settle() {
    // A device handler may schedule bytes due now; go round until nothing moves.
    for (int round = 0; round < 1000; ++round) {
        for (auto &entry : ports) {
            Port &port = *entry.second;
            while (!port.outgoing.empty() && port.outgoing.front().doneUs <= now * 1000u) {
                // Taken off the queue before Deliver, so a handler that writes again or purges
                // does not meet this frame there.
                std::vector<uint8_t> sent = std::move(port.outgoing.front().bytes);
                port.outgoing.pop_front();
                Deliver(port, std::move(sent));
            }
            while (port.noticed < port.input.size() && port.input[port.noticed].time <= now) {
                const uint8_t byte = port.input[port.noticed].byte;
                ++port.noticed;
                DWORD events = EV_RXCHAR;
                // In Windows' DCB the EvtChar is a char, which may be signed; without the cast
                // 0xFE would compare as -2 and never match the byte.
                if (byte == static_cast<uint8_t>(port.dcb.EvtChar)) {
                    events |= EV_RXFLAG;
                }
                NoteEvents(port, events);
            }
            for (auto &event : port.events) {
                if (!event.done && event.time <= now) {
                    // Marked instead of erased: the event occurs once, and the loop over the
                    // vector is not disturbed.
                    event.done = true;
                    NoteEvents(port, event.events);
                }
            }
        }
        bool moved = false;
        std::vector<const Port *> reading; // only the oldest read of a port takes bytes
        for (size_t i = 0; i < requests.size(); ++i) {
            Request &request = *requests[i];
            // A cancelled read gives up its place, so the next read of the port may take bytes
            // while the cancel delay runs. A read that pends forever keeps its place and holds
            // back those behind it.
            if (request.kind == Request::Kind::Read && !request.cancelled) {
                if (std::find(reading.begin(), reading.end(), request.port) != reading.end()) {
                    continue;
                }
                reading.push_back(request.port);
            }
            if (TryComplete(request)) {
                requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(i));
                moved = true;
                break;
            }
        }
        if (!moved) {
            return;
        }
    }
}

// Finds the nearest time after `now` at which something happens by itself, or returns false. Only
// later times count: what is due now is Settle's work, and returning it here would keep AdvanceTo
// and the waits from moving on.
bool SimulatedPlatform::Line::NextDue(uint64_t &time) const {
    bool found = false;
    auto consider = [&](uint64_t t) {
        if (t > now && (!found || t < time)) {
            time = t;
            found = true;
        }
    };
    for (const auto &entry : ports) {
        const Port &port = *entry.second;
        if (!port.outgoing.empty()) {
            // Rounded up to the first millisecond at which Settle lets the frame go: 13200 us
            // gives 14. Rounded down to 13, Settle would still find it unsent, and a time of 13
            // would no longer lie ahead, so the frame would never be due.
            consider((port.outgoing.front().doneUs + 999u) / 1000u);
        }
        const size_t arrived = Arrived(port);
        if (arrived < port.input.size()) {
            consider(port.input[arrived].time);
        }
        for (const auto &event : port.events) {
            if (!event.done) {
                consider(event.time);
            }
        }
    }
    for (const auto &owned : requests) {
        const Request &request = *owned;
        if (request.cancelled) {
            consider(request.cancelAt);
            continue;
        }
        if (request.forever) {
            continue;
        }
        if (request.kind == Request::Kind::Write) {
            consider(request.start + request.port->writeDuration);
        } else if (request.kind == Request::Kind::Read) {
            int64_t untilMs;
            // A negative untilMs means that only more bytes can end the read, and their arrival is
            // considered above. Waits need no entry here for the same reason: the bytes, frames
            // and events that end them are already in.
            if (!ReadEnds(request, Arrived(*request.port), untilMs) && untilMs >= 0) {
                consider(now + static_cast<uint64_t>(untilMs));
            }
        }
    }
    return found;
}

// Stops at each due time instead of jumping, so that things happen in order and frames carry their
// own time. The next due time is asked for afresh after each Settle: a device that answers a frame
// of 30 after 20 ms adds a stop at 50 on the way to 100.
void SimulatedPlatform::Line::AdvanceTo(uint64_t time) {
    uint64_t due = 0;
    while (NextDue(due) && due <= time) {
        now = due;
        Settle();
    }
    // A target that is not ahead leaves the clock alone and only settles.
    if (time > now) {
        now = time;
    }
    Settle();
}

// Returns false only for a hang; a time-out is true with `signalled` false. An event already set
// is taken without moving the clock, and a wait of 0 ms is a plain poll.
bool SimulatedPlatform::Line::WaitEvent(HandleRecord &event, DWORD milliseconds, bool &signalled) {
    const bool unlimited = milliseconds == INFINITE;
    const uint64_t deadline = now + milliseconds;
    signalled = false;
    for (;;) {
        if (event.signalled) {
            // An auto-reset event is consumed by the wait that sees it; a manual one stays set
            // until a request resets it.
            if (!event.manualReset) {
                event.signalled = false;
            }
            signalled = true;
            return true;
        }
        uint64_t due = 0;
        const bool pending = NextDue(due);
        if (unlimited) {
            if (!pending) {
                hangDetected = true; // nothing left that could ever signal it
                return false;
            }
            AdvanceTo(due);
            continue;
        }
        if (!pending || due > deadline) {
            // Nothing more is due in time, so the clock goes just to the deadline: from 100 with
            // 50 ms and the next due time at 180 it stops at 150. If the last settling did set the
            // event, the loop goes round once more to consume it.
            AdvanceTo(deadline);
            if (event.signalled) {
                continue;
            }
            return true;
        }
        AdvanceTo(due);
    }
}

// ---------------------------------------------------------------- platform

HANDLE SimulatedPlatform::Line::CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) {
    Enter(Op::CreateFileA);
    // Recorded before the checks, so Opens() also lists the attempts that failed.
    opens.push_back(OpenRequest{name != nullptr ? name : "", access, shareMode, creation, flags});
    if (FaultTaken(Op::CreateFileA)) {
        return INVALID_HANDLE_VALUE;
    }
    if (name == nullptr) {
        lastError = kBadParameter;
        return INVALID_HANDLE_VALUE;
    }
    auto found = ports.find(name);
    if (found == ports.end()) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    Port &port = *found->second;
    // A port has one owner at a time, as a COM port on Windows, whatever the share mode asks for.
    if (port.open != nullptr) {
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = NewPlatformHandle();
    auto record = std::make_unique<HandleRecord>();
    record->kind = HandleRecord::Kind::Port;
    record->port = &port;
    handles[reinterpret_cast<uintptr_t>(handle)] = std::move(record);
    port.open = handle;
    port.history = 0;
    return handle;
}

BOOL SimulatedPlatform::Line::CloseHandle(HANDLE object) {
    Enter(Op::CloseHandle);
    HandleRecord *record = Lookup(object);
    if (record == nullptr || FaultTaken(Op::CloseHandle)) {
        return FALSE;
    }
    record->open = false;
    if (record->kind == HandleRecord::Kind::Port) {
        // Closing a port ends its requests.
        EndRequests([object](const Request &request) { return request.handle == object; }, kAborted);
        record->port->open = nullptr;
    }
    return TRUE;
}

HANDLE SimulatedPlatform::Line::CreateEventA(BOOL manualReset, BOOL initialState) {
    Enter(Op::CreateEventA);
    if (FaultTaken(Op::CreateEventA)) {
        // An event that cannot be made is reported by null, whereas CreateFileA reports failure by
        // INVALID_HANDLE_VALUE.
        return nullptr;
    }
    const HANDLE handle = NewPlatformHandle();
    auto record = std::make_unique<HandleRecord>();
    record->kind = HandleRecord::Kind::Event;
    record->manualReset = manualReset != FALSE;
    record->signalled = initialState != FALSE;
    handles[reinterpret_cast<uintptr_t>(handle)] = std::move(record);
    return handle;
}

BOOL SimulatedPlatform::Line::SetEvent(HANDLE event) {
    HandleRecord *record = EnterEventCall(Op::SetEvent, event);
    if (record == nullptr) {
        return FALSE;
    }
    record->signalled = true;
    return TRUE;
}

BOOL SimulatedPlatform::Line::SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue) {
    Port *port = EnterPortCall(Op::SetupComm, handle);
    if (port == nullptr) {
        return FALSE;
    }
    // The sizes are kept for the test to read; they do not limit how much input a port holds.
    port->inQueue = inQueue;
    port->outQueue = outQueue;
    return TRUE;
}

BOOL SimulatedPlatform::Line::GetCommState(HANDLE handle, DCB *dcb) {
    if (!CopyFromPort(Op::GetCommState, handle, dcb, &Port::dcb)) {
        return FALSE;
    }
    // The stored record may come from SetDcb or SetCommState with some other length in it, so the
    // length is set anew.
    dcb->DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL SimulatedPlatform::Line::SetCommState(HANDLE handle, DCB *dcb) {
    Port *port = EnterRecordCall(Op::SetCommState, handle, dcb);
    if (port == nullptr) {
        return FALSE;
    }
    // Checked in full before anything is stored, so a refused record, such as one with ByteSize 9,
    // leaves the port's settings as they were.
    if (dcb->BaudRate == 0 || dcb->BaudRate == 0xFFFFFFFFu || dcb->Parity > SPACEPARITY || dcb->ByteSize < 5 ||
        dcb->ByteSize > 8 || dcb->StopBits > TWOSTOPBITS) {
        return Fail(kBadParameter);
    }
    port->dcb = *dcb;
    return TRUE;
}

BOOL SimulatedPlatform::Line::GetCommTimeouts(HANDLE handle, COMMTIMEOUTS *timeouts) {
    return CopyFromPort(Op::GetCommTimeouts, handle, timeouts, &Port::timeouts);
}

BOOL SimulatedPlatform::Line::SetCommTimeouts(HANDLE handle, COMMTIMEOUTS *timeouts) {
    return CopyToPort(Op::SetCommTimeouts, handle, timeouts, &Port::timeouts);
}

BOOL SimulatedPlatform::Line::SetCommMask(HANDLE handle, DWORD mask) {
    Port *port = EnterPortCall(Op::SetCommMask, handle);
    if (port == nullptr) {
        return FALSE;
    }
    port->mask = mask;
    // Events noted under the old mask must not end a wait that is issued under the new one.
    port->history = 0;
    // A new mask ends the pending wait with no events.
    EndRequests(
        [port](const Request &request) {
            // A wait whose cancel is still running out is left alone, so that it ends as aborted
            // and not as a success without events.
            return request.port == port && request.kind == Request::Kind::Wait && !request.cancelled;
        },
        0);
    return TRUE;
}

BOOL SimulatedPlatform::Line::GetCommMask(HANDLE handle, DWORD *mask) {
    return CopyFromPort(Op::GetCommMask, handle, mask, &Port::mask);
}

BOOL SimulatedPlatform::Line::WaitCommEvent(HANDLE handle, DWORD *events, OVERLAPPED *overlapped) {
    bool forever = false;
    Port *port = EnterRequest(Op::WaitCommEvent, handle, nullptr,
                              overlapped == nullptr || events == nullptr ? kBadParameter : 0, forever);
    if (port == nullptr) {
        return FALSE;
    }
    // Without a mask nothing could end the wait; a port takes one wait at a time.
    if (port->mask == 0 || HasRequest(*port, Request::Kind::Wait)) {
        return Fail(kBadParameter);
    }
    if (!ResetRequestEvent(*overlapped)) {
        return FALSE;
    }
    // Events noted since the last wait end the call at once, so a byte that arrives between two
    // waits is not missed.
    if (!forever && port->Occurred() != 0) {
        *events = port->TakeOccurred();
        CompleteAtOnce(*overlapped, nullptr, 0);
        return TRUE;
    }
    auto request = std::make_unique<Request>(Request::Kind::Wait, handle, port, overlapped, now, forever);
    request->events = events;
    return Pend(std::move(request));
}

BOOL SimulatedPlatform::Line::WriteFile(HANDLE handle, const void *data, DWORD length, DWORD *written,
                                        OVERLAPPED *overlapped) {
    bool forever = false;
    Port *port = EnterRequest(Op::WriteFile, handle, written, TransferArgumentError(overlapped, data, length), forever);
    if (port == nullptr || !ResetRequestEvent(*overlapped)) {
        return FALSE;
    }
    // The bytes are copied, so the caller may reuse its buffer even while the write pends. A read
    // keeps the caller's pointer instead.
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    std::vector<uint8_t> frame(bytes, bytes + (data != nullptr ? length : 0));
    // The control block says done before Transmit runs, which may call the device handler. At line
    // rate the write also ends here, while its bytes are still leaving; ClearCommError shows them
    // in cbOutQue.
    if (!forever && port->writeDuration == 0) {
        CompleteAtOnce(*overlapped, written, length);
        Transmit(*port, std::move(frame));
        return TRUE;
    }
    auto request = std::make_unique<Request>(Request::Kind::Write, handle, port, overlapped, now, forever);
    request->length = length;
    request->data = std::move(frame);
    return Pend(std::move(request));
}

BOOL SimulatedPlatform::Line::ReadFile(HANDLE handle, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) {
    bool forever = false;
    Port *port = EnterRequest(Op::ReadFile, handle, read, TransferArgumentError(overlapped, buffer, length), forever);
    if (port == nullptr || !ResetRequestEvent(*overlapped)) {
        return FALSE;
    }
    // Built before it is known whether the read ends in the call, because ReadEnds judges a
    // Request; if it does end, the object is simply dropped.
    auto request = std::make_unique<Request>(Request::Kind::Read, handle, port, overlapped, now, forever);
    request->buffer = static_cast<uint8_t *>(buffer);
    request->length = length;
    request->readTimeouts = port->timeouts;
    // A read queued behind another one waits for its turn.
    if (!forever && !HasRequest(*port, Request::Kind::Read)) {
        const size_t available = Arrived(*port);
        int64_t untilMs;
        // With an interval of MAXDWORD and both totals 0 this holds at once, and the read returns
        // what is there, even 0 bytes.
        if (ReadEnds(*request, available, untilMs)) {
            const size_t take = std::min<size_t>(available, length);
            Take(*port, request->buffer, take);
            CompleteAtOnce(*overlapped, read, static_cast<DWORD>(take));
            return TRUE;
        }
    }
    return Pend(std::move(request));
}

BOOL SimulatedPlatform::Line::GetOverlappedResult(HANDLE handle, OVERLAPPED *overlapped, DWORD *count, BOOL wait) {
    Enter(Op::GetOverlappedResult);
    if (count != nullptr) {
        *count = 0;
    }
    if (CheckedPort(Op::GetOverlappedResult, handle) == nullptr) {
        return FALSE;
    }
    if (overlapped == nullptr) {
        return Fail(kBadParameter);
    }
    // The state comes from the control block alone. A waiting caller moves the clock from one due
    // time to the next, and Finish changes the block on the way.
    while (RequestPending(*overlapped)) {
        uint64_t due = 0;
        if (!wait) {
            return Fail(kIoIncomplete);
        }
        // With nothing left to happen the request could never end, so the call notes a hang and
        // fails where a real one would block.
        if (!NextDue(due)) {
            hangDetected = true;
            return Fail(ERROR_GEN_FAILURE);
        }
        AdvanceTo(due);
    }
    if (count != nullptr) {
        *count = static_cast<DWORD>(overlapped->InternalHigh);
    }
    if (const DWORD error = RequestError(*overlapped)) {
        return Fail(error);
    }
    return TRUE;
}

// Takes events only; a port handle fails and is counted as an unknown one. A wait that could never
// end returns WAIT_FAILED, not WAIT_TIMEOUT.
DWORD SimulatedPlatform::Line::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    HandleRecord *event = EnterEventCall(Op::WaitForSingleObject, object);
    if (event == nullptr) {
        return WAIT_FAILED;
    }
    bool signalled = false;
    if (!WaitEvent(*event, milliseconds, signalled)) {
        lastError = ERROR_GEN_FAILURE;
        return WAIT_FAILED;
    }
    return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL SimulatedPlatform::Line::CancelIo(HANDLE handle) {
    Port *port = EnterPortCall(Op::CancelIo, handle);
    if (port == nullptr) {
        return FALSE;
    }
    // Requests already cancelled are left out, so a second CancelIo does not push back their end.
    const auto cancels = [handle](const Request &request) { return request.handle == handle && !request.cancelled; };
    if (cancelDelay == 0) {
        EndRequests(cancels, kAborted);
        return TRUE;
    }
    // With a delay of 30 a cancel at 100 ends the requests at 130. Until then their control blocks
    // say pending, and the caller must wait for them although the call itself succeeded.
    for (auto &request : requests) {
        if (cancels(*request)) {
            request->cancelled = true;
            request->cancelAt = now + cancelDelay;
        }
    }
    return TRUE;
}

BOOL SimulatedPlatform::Line::PurgeComm(HANDLE handle, DWORD flags) {
    Port *port = EnterPortCall(Op::PurgeComm, handle);
    if (port == nullptr) {
        return FALSE;
    }
    port->lastPurge = flags;
    // Ends the requests in the call, whatever cancel delay is set, and before the input is
    // cleared.
    EndRequests(
        [port, flags](const Request &request) {
            return request.port == port && ((request.kind == Request::Kind::Read && (flags & PURGE_RXABORT)) ||
                                            (request.kind == Request::Kind::Write && (flags & PURGE_TXABORT)));
        },
        kAborted);
    // Drops only what has arrived: with bytes due at 10, 20 and 40 and the clock at 25 the first
    // two go, and the third still comes.
    if (flags & PURGE_RXCLEAR) {
        Discard(*port, Arrived(*port));
    }
    if (flags & PURGE_TXCLEAR) {
        port->outgoing.clear(); // what had not left yet never reaches the device
    }
    return TRUE;
}

BOOL SimulatedPlatform::Line::ClearCommError(HANDLE handle, DWORD *errors, COMSTAT *status) {
    Port *port = EnterPortCall(Op::ClearCommError, handle);
    if (port == nullptr) {
        return FALSE;
    }
    if (errors != nullptr) {
        *errors = port->lineErrors;
    }
    // Errors are reported once and reset even when the caller passes no place for them.
    port->lineErrors = 0;
    if (status != nullptr) {
        std::memset(status, 0, sizeof(*status));
        status->cbInQue = static_cast<DWORD>(Arrived(*port));
        status->cbOutQue = BytesInTransmitter(*port);
    }
    return TRUE;
}

BOOL SimulatedPlatform::Line::GetCommModemStatus(HANDLE handle, DWORD *status) {
    return CopyFromPort(Op::GetCommModemStatus, handle, status, &Port::modem);
}

BOOL SimulatedPlatform::Line::EscapeCommFunction(HANDLE handle, DWORD function) {
    Port *port = EnterPortCall(Op::EscapeCommFunction, handle);
    if (port == nullptr) {
        return FALSE;
    }
    switch (function) {
    case SETRTS:
    case CLRRTS:
        // Kept with its time, so a test can compare the RTS switching with the times of the
        // frames.
        port->rts.push_back(RtsChange{now, function == SETRTS});
        return TRUE;
    // Accepted without a record; the DTR line has no effect on the simulation.
    case SETDTR:
    case CLRDTR:
        return TRUE;
    default:
        return Fail(kBadParameter);
    }
}

// This call and the clock calls below enter without asking the gate, so they never fail and use up
// no fault step.
DWORD SimulatedPlatform::Line::GetLastError() {
    Enter(Op::GetLastError);
    return lastError;
}

DWORD SimulatedPlatform::Line::GetTickCount() {
    Enter(Op::GetTickCount);
    // Wraps at 32 bits as the Windows counter does: with a base of 0xFFFFFFF0 and 32 ms gone it
    // reads 0x10, so a test can place the wrap where it wants it.
    return static_cast<DWORD>(tickBase + static_cast<DWORD>(now));
}

void SimulatedPlatform::Line::Sleep(DWORD milliseconds) {
    Enter(Op::Sleep);
    // Returns without real delay, but what falls due during the sleep happens, in order, before it
    // does.
    AdvanceTo(now + milliseconds);
}

BOOL SimulatedPlatform::Line::QueryPerformanceCounter(int64_t *count) {
    Enter(Op::QueryPerformanceCounter);
    *count = static_cast<int64_t>(now);
    return TRUE;
}

// The counter counts milliseconds, hence 1000 per second: a difference of 25 is 25 ms. The call
// does not enter, so it leaves a run of clock reads unbroken.
BOOL SimulatedPlatform::Line::QueryPerformanceFrequency(int64_t *frequency) {
    *frequency = 1000;
    return TRUE;
}
