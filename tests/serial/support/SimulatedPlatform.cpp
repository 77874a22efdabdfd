/*
 * Runs the emulated comm platform on a virtual clock against scripted devices, so that a test
 * decides when bytes, events and answers come. Line owns the clock and the ports; its calls pass
 * through Enter, which lets everything due happen before the call looks at a port, and a blocking
 * call steps through WaitUntil, which moves the clock instead of waiting. Port keeps one device's
 * input, transmit queue and records. The SimulatedPlatform methods are the test's side: attach a
 * port first, then script it, and read back what the code under test did to it. Time moves only by
 * Advance, sleeps, waits and repeated clock reads.
 */
#include "tests/serial/support/SimulatedPlatform.h"

#include "serial/platform/EmulatedPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>

// The scripted device of one port: its input on the virtual clock, its
// transmit queue, the frames and line changes it saw. It outlives the opens
// of its port, as hardware does.
struct SimulatedPlatform::Port final : LineDevice {
    struct Arrival {
        uint64_t time;
        uint8_t byte;
    };
    struct TimedEvent {
        uint64_t time;
        DWORD events;
        // Notice sets this when the event falls due and leaves the entry in the list, so it fires
        // once and NextDue passes over it afterwards.
        bool done;
    };
    // The transmit queue of a port that sends at its line rate: frames whose
    // last byte leaves at `doneUs`, in order.
    struct Outgoing {
        uint64_t doneUs;
        // Kept with the frame, so that a later change of the baud rate does not alter the count of
        // bytes still to leave from a frame already queued.
        uint64_t characterUs;
        std::vector<uint8_t> bytes;
    };

    explicit Port(const Line &owner) : owner(owner) {}

    size_t BytesWaiting(int64_t &lastArrivalMs) override;
    void Take(uint8_t *buffer, size_t count) override;
    DWORD Send(const uint8_t *bytes, DWORD length, DWORD &sent) override;
    int64_t WriteDurationMs() const override { return writeDuration; }
    DWORD TakeEvents(DWORD events) override;
    void ForgetEvents() override { history = 0; }
    DWORD Purge(DWORD flags) override;
    DWORD SetRs485(const Rs485Mode &mode) override {
        rs485.push_back(Rs485Change{Now(), mode});
        return 0;
    }
    // Only the handle goes, which lets CreateFileA accept the port again. Input, settings and
    // records stay for the next open.
    void Closed() override {
        open = nullptr;
        Moved();
    }

    uint64_t Now() const;
    // Something moved on the line: bytes taken or sent, events taken, an open or a close.
    void Moved() const;
    size_t Arrived() const; // how many at the front have arrived
    void Discard(size_t count);
    // The mask is applied when the event happens, not when it is asked for: an event outside the
    // mask at that moment is lost, even if a later mask includes it.
    void NoteEvents(DWORD events) { history |= events & mask; }
    // Hands written bytes to the line: at once, or through the transmit queue.
    void Transmit(std::vector<uint8_t> bytes);
    void Deliver(std::vector<uint8_t> bytes);
    DWORD BytesInTransmitter() const;
    // What became due on the line by now: frames sent, bytes and events arrived.
    void Notice();
    // The next time after now at which something happens on the line.
    void NextDue(const std::function<void(uint64_t)> &consider) const;

    const Line &owner;
    std::string name;
    DeviceHandler device;
    HANDLE open = nullptr;
    DWORD history = 0;         // events of the mask since the last wait took them
    std::deque<Arrival> input; // by arrival time
    // Stays within the input size. Discard moves it along when bytes leave the front, and
    // ScheduleBytes never inserts ahead of it.
    size_t noticed = 0;        // how many at the front have raised their events
    std::vector<TimedEvent> events;
    std::vector<Frame> frames;
    std::vector<RtsChange> rts;
    std::vector<Rs485Change> rs485;
    uint32_t writeDuration = 0;
    bool atLineRate = false;
    std::deque<Outgoing> outgoing;
    DWORD modem = 0;
    DWORD lineErrors = 0;
    bool wholeFrames = false;
    bool WholeFrames() const override { return wholeFrames; }
    DWORD inQueue = 0;
    DWORD outQueue = 0;
    DWORD lastPurge = 0;
};

// The emulation core with the scripted devices and the virtual clock.
class SimulatedPlatform::Line final : public EmulatedPlatform {
public:
    explicit Line(DWORD tickBase) : EmulatedPlatform(true), tickBase(tickBase) {}

    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override;
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override;
    BOOL SetCommState(HANDLE port, DCB *dcb) override;
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override;
    BOOL GetCommModemStatus(HANDLE port, DWORD *status) override;
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override;
    DWORD GetTickCount() override;
    void Sleep(DWORD milliseconds) override;
    void SleepMicros(uint64_t microseconds) override;
    BOOL QueryPerformanceCounter(int64_t *count) override;
    BOOL QueryPerformanceFrequency(int64_t *frequency) override;

    using EmulatedPlatform::IsEventSignalled;
    using EmulatedPlatform::IsLiveHandle;
    using EmulatedPlatform::OpenHandleCount;
    using EmulatedPlatform::PendingRequests;
    using EmulatedPlatform::ReleasedHandleUses;
    using EmulatedPlatform::UnknownHandleUses;

    Port &PortNamed(const std::string &name);
    const Port &PortNamed(const std::string &name) const;
    void AdvanceTo(uint64_t time);

    uint64_t now = 0;
    // Counts what moved on the lines (Port::Moved), for the check against spinning.
    mutable uint64_t activity = 0;
    bool hangDetected = false;
    uint32_t cancelDelay = 0;
    std::map<std::string, std::shared_ptr<Port>> ports;
    std::vector<OpenRequest> opens;

protected:
    int64_t NowMs() override { return static_cast<int64_t>(now); }
    bool WaitUntil(LineDevice *line, int64_t untilMs) override;
    // Every call but QueryPerformanceFrequency starts here: the clock moves
    // for a spinning reader, and what is due happens.
    void Enter(Op op) override;
    DWORD &LastError() override { return lastError; }
    int64_t CancelDelayMs() const override { return cancelDelay; }

private:
    // The cast holds because CreateFileA is where lines are added here, and it adds Ports. A null
    // line stays null, which the callers test for.
    Port *PortOf(LineDevice *line) { return static_cast<Port *>(line); }
    // Everything that is due now happens; a device handler may schedule
    // bytes due now, so it goes round until nothing moves.
    void Settle();
    bool NextDue(uint64_t &time);
    // A caller that spins gets nowhere on the virtual clock: a wait that ends
    // at once or a poll that finds nothing, again and again, with the clock
    // standing still and nothing moving on a line. On real hardware that is a
    // busy loop or a hang; here it would spin without end, so it stops the
    // test with the call that spun. Every call and every step of a wait counts.
    void CheckProgress();

    // Far more than any exchange makes at one instant (a 64 KiB burst read in
    // 10-byte pieces takes bytes at every call, which counts as moving).
    static constexpr uint32_t kStillStepsLimit = 100000;

    DWORD tickBase = 0;
    DWORD lastError = 0;
    bool lastWasTick = false;
    Op lastOp = Op::CreateFileA;
    uint64_t stillAt = 0;
    uint64_t stillActivity = 0;
    uint32_t stillSteps = 0;
};

// ---------------------------------------------------------------- the device

uint64_t SimulatedPlatform::Port::Now() const {
    return owner.now;
}

void SimulatedPlatform::Port::Moved() const {
    ++owner.activity;
}

// Binary search, so the input must stay sorted by time. A byte due exactly now has arrived: times
// 5, 10, 10 and 12 give 3 at time 10.
size_t SimulatedPlatform::Port::Arrived() const {
    return static_cast<size_t>(
        std::upper_bound(input.begin(), input.end(), Now(), [](uint64_t t, const Arrival &a) { return t < a.time; }) -
        input.begin());
}

size_t SimulatedPlatform::Port::BytesWaiting(int64_t &lastArrivalMs) {
    const size_t arrived = Arrived();
    lastArrivalMs = arrived > 0 ? static_cast<int64_t>(input[arrived - 1].time) : 0;
    return arrived;
}

void SimulatedPlatform::Port::Take(uint8_t *buffer, size_t count) {
    // A take of nothing is not counted as movement, so a caller that polls an empty line still
    // runs into CheckProgress. The count must not exceed what BytesWaiting gave, as the bytes are
    // read straight from the front.
    if (count > 0) {
        Moved();
    }
    for (size_t i = 0; i < count; ++i) {
        buffer[i] = input[i].byte;
    }
    Discard(count);
}

void SimulatedPlatform::Port::Discard(size_t count) {
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(count));
    // The bytes removed may include some whose events were not raised yet, and the subtraction
    // must not wrap below zero: 5 noticed less 3 removed leaves 2, but 2 noticed less 3 removed
    // leaves 0.
    noticed -= std::min(noticed, count);
}

DWORD SimulatedPlatform::Port::Send(const uint8_t *bytes, DWORD length, DWORD &sent) {
    Moved();
    Transmit(std::vector<uint8_t>(bytes, bytes + length));
    sent = length;
    return 0;
}

DWORD SimulatedPlatform::Port::TakeEvents(DWORD wanted) {
    const DWORD occurred = history & wanted;
    // The whole history goes, not just the wanted part: with EV_RXCHAR and EV_TXEMPTY noted, a
    // caller that wants EV_RXCHAR gets it and EV_TXEMPTY is forgotten too.
    history = 0;
    if (occurred != 0) {
        Moved();
    }
    return occurred;
}

DWORD SimulatedPlatform::Port::Purge(DWORD flags) {
    Moved();
    lastPurge = flags;
    if (flags & PURGE_RXCLEAR) {
        // Bytes scheduled for later are not in the queue yet and still arrive. Events already
        // noted for the dropped bytes stay in the history.
        Discard(Arrived());
    }
    if (flags & PURGE_TXCLEAR) {
        outgoing.clear(); // what had not left yet never reaches the device
    }
    return 0;
}

void SimulatedPlatform::Port::Deliver(std::vector<uint8_t> bytes) {
    frames.push_back(Frame{name, std::move(bytes), Now()});
    NoteEvents(EV_TXEMPTY);
    if (device) {
        // The handler gets a copy, because it may cause another frame to be sent; the vector can
        // then grow and move its elements, which would leave a reference to the last one dangling.
        const Frame frame = frames.back();
        device(frame);
    }
}

void SimulatedPlatform::Port::Transmit(std::vector<uint8_t> bytes) {
    if (!atLineRate) {
        Deliver(std::move(bytes));
        return;
    }
    const uint64_t characterUs = CharacterMicros(dcb);
    const uint64_t nowUs = Now() * 1000u;
    // A frame starts when the one before it has left, or now if the line is idle. At 1000 us a
    // character, 3 bytes written at 10 ms are gone at 13000 us; 2 more written at 11 ms start
    // there and are gone at 15000 us.
    const uint64_t startUs = outgoing.empty() ? nowUs : std::max(nowUs, outgoing.back().doneUs);
    const uint64_t doneUs = startUs + characterUs * bytes.size();
    outgoing.push_back(Outgoing{doneUs, characterUs, std::move(bytes)});
}

DWORD SimulatedPlatform::Port::BytesInTransmitter() const {
    const uint64_t nowUs = Now() * 1000u;
    uint64_t left = 0;
    for (const Outgoing &frame : outgoing) {
        if (frame.doneUs <= nowUs)
            continue;
        const uint64_t remainingUs = frame.doneUs - nowUs;
        // Rounded up, so a character partly sent still counts. A frame still waiting behind
        // another has more time left than its own bytes need, hence the cap: in the example of
        // Transmit, at 11 ms the first frame has 2 bytes left and the second counts 2 rather than
        // 4.
        left += std::min<uint64_t>(frame.bytes.size(), (remainingUs + frame.characterUs - 1) / frame.characterUs);
    }
    return static_cast<DWORD>(left);
}

void SimulatedPlatform::Port::Notice() {
    const uint64_t now = Now();
    // Frames go before input, so that an answer the device schedules for this same moment is
    // picked up by the next loop. The frame leaves the queue before Deliver runs, since the
    // handler may write again and must find the queue in order.
    while (!outgoing.empty() && outgoing.front().doneUs <= now * 1000u) {
        std::vector<uint8_t> sent = std::move(outgoing.front().bytes);
        outgoing.pop_front();
        Deliver(std::move(sent));
    }
    while (noticed < input.size() && input[noticed].time <= now) {
        const uint8_t byte = input[noticed].byte;
        ++noticed;
        DWORD raised = EV_RXCHAR;
        // EvtChar is a plain char, which is signed on Windows: without the cast a value such as
        // 0xFE would compare as -2 and never match the byte.
        if (byte == static_cast<uint8_t>(dcb.EvtChar)) {
            raised |= EV_RXFLAG;
        }
        NoteEvents(raised);
    }
    for (auto &event : events) {
        if (!event.done && event.time <= now) {
            event.done = true;
            NoteEvents(event.events);
        }
    }
}

void SimulatedPlatform::Port::NextDue(const std::function<void(uint64_t)> &consider) const {
    if (!outgoing.empty()) {
        // Rounded up to the clock's whole milliseconds: a frame done at 12345 us is due at 13, as
        // at 12 Notice would not send it yet. The first frame is enough, because the others end
        // later.
        consider((outgoing.front().doneUs + 999u) / 1000u);
    }
    const size_t arrived = Arrived();
    if (arrived < input.size()) {
        consider(input[arrived].time);
    }
    for (const auto &event : events) {
        if (!event.done) {
            consider(event.time);
        }
    }
}

// ---------------------------------------------------------------- the platform

SimulatedPlatform::SimulatedPlatform(DWORD tickBase) : SimulatedPlatform(std::make_unique<Line>(tickBase)) {}

// The base is built before the line member, so it takes the object through made, and the clock
// captures the bare pointer, which stays valid after the move. The gate is set in the body, once
// this object can answer Admit.
SimulatedPlatform::SimulatedPlatform(std::unique_ptr<Line> made)
    : ObservedPlatform(*made, [inner = made.get()] { return inner->now; }), line(std::move(made)) {
    line->SetGate(this);
}

// Defined here, where Line is a complete type, as the unique_ptr needs that to delete it.
SimulatedPlatform::~SimulatedPlatform() = default;

// ComName(12) gives \\.\COM12, the form Windows requires for numbers above 9. Ports are looked up
// by the exact string, so one attached as COM12 is not found under this name.
std::string SimulatedPlatform::ComName(int number) {
    return "\\\\.\\COM" + std::to_string(number);
}

uint64_t SimulatedPlatform::Now() const {
    return line->now;
}

const std::vector<SimulatedPlatform::OpenRequest> &SimulatedPlatform::Opens() const {
    return line->opens;
}

uint32_t SimulatedPlatform::ReleasedHandleUses() const {
    return line->ReleasedHandleUses();
}

uint32_t SimulatedPlatform::UnknownHandleUses() const {
    return line->UnknownHandleUses();
}

size_t SimulatedPlatform::OpenHandleCount() const {
    return line->OpenHandleCount();
}

bool SimulatedPlatform::IsLiveHandle(HANDLE handle) const {
    return line->IsLiveHandle(handle);
}

bool SimulatedPlatform::IsEventSignalled(HANDLE event) const {
    return line->IsEventSignalled(event);
}

size_t SimulatedPlatform::PendingRequests() const {
    return line->PendingRequests();
}

bool SimulatedPlatform::HangDetected() const {
    return line->hangDetected;
}

void SimulatedPlatform::SetCancelDelay(uint32_t milliseconds) {
    line->cancelDelay = milliseconds;
}

// ---------------------------------------------------------------- test side

void SimulatedPlatform::Advance(uint64_t milliseconds) {
    line->AdvanceTo(line->now + milliseconds);
}

void SimulatedPlatform::AttachPort(const std::string &name, DeviceHandler device) {
    // Attaching a name again puts a new port in its place, with no input, no records and no open
    // handle.
    auto port = std::make_shared<Port>(*line);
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
    // Zeros in all three read fields mean that a read has no time-out. The write fields add up per
    // request: 10 bytes get 7 * 10 + 500 = 570 ms.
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

void SimulatedPlatform::QueueBytes(const std::string &name, const std::vector<uint8_t> &bytes) {
    ScheduleBytes(name, line->now, bytes, 0);
}

void SimulatedPlatform::ScheduleBytes(const std::string &name, uint64_t at, const std::vector<uint8_t> &bytes,
                                      uint32_t perByteMs) {
    Port &port = line->PortNamed(name);
    // A time in the past becomes now. This keeps new bytes behind those already noticed, whose
    // times are not after now. With 5 ms a byte, three bytes at 100 arrive at 100, 105 and 110;
    // asked for at time 102 they arrive at 102, 107 and 112.
    const uint64_t first = std::max(at, line->now);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint64_t time = first + static_cast<uint64_t>(i) * perByteMs;
        // After every byte due at the same time, so that bursts keep their order.
        auto place = std::upper_bound(port.input.begin(), port.input.end(), time,
                                      [](uint64_t t, const Port::Arrival &a) { return t < a.time; });
        port.input.insert(place, Port::Arrival{time, bytes[i]});
    }
}

void SimulatedPlatform::ScheduleEvent(const std::string &name, uint64_t at, DWORD events) {
    // The list needs no order, since Notice and NextDue go through it whole.
    line->PortNamed(name).events.push_back(Port::TimedEvent{std::max(at, line->now), events, false});
}

void SimulatedPlatform::SetWriteDuration(const std::string &name, uint32_t milliseconds) {
    line->PortNamed(name).writeDuration = milliseconds;
}

void SimulatedPlatform::SetTransmitAtLineRate(const std::string &name, bool atLineRate) {
    line->PortNamed(name).atLineRate = atLineRate;
}

void SimulatedPlatform::SetModemStatus(const std::string &name, DWORD status) {
    // Only the value that GetCommModemStatus reports changes. A wait for a modem event is not
    // woken by this; that takes a ScheduleEvent as well.
    line->PortNamed(name).modem = status;
}

void SimulatedPlatform::SetLineErrors(const std::string &name, DWORD errors) {
    line->PortNamed(name).lineErrors = errors;
}

void SimulatedPlatform::SetWholeFrames(const std::string &name, bool whole) {
    line->PortNamed(name).wholeFrames = whole;
}

const std::vector<SimulatedPlatform::Frame> &SimulatedPlatform::Frames(const std::string &name) const {
    return line->PortNamed(name).frames;
}

const std::vector<SimulatedPlatform::RtsChange> &SimulatedPlatform::RtsChanges(const std::string &name) const {
    return line->PortNamed(name).rts;
}

const std::vector<SimulatedPlatform::Rs485Change> &SimulatedPlatform::Rs485Changes(const std::string &name) const {
    return line->PortNamed(name).rs485;
}

DCB SimulatedPlatform::Dcb(const std::string &name) const {
    return line->PortNamed(name).dcb;
}

void SimulatedPlatform::SetDcb(const std::string &name, const DCB &dcb) {
    // Goes past the checks of SetCommState, so a test can also put settings there that the call
    // would refuse.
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
    return line->PortNamed(name).Arrived();
}

size_t SimulatedPlatform::BytesScheduled(const std::string &name) const {
    const Port &port = line->PortNamed(name);
    return port.input.size() - port.Arrived();
}

// ---------------------------------------------------------------- clock

SimulatedPlatform::Port &SimulatedPlatform::Line::PortNamed(const std::string &name) {
    // The ports themselves are not const; only the lookup is shared.
    return const_cast<Port &>(static_cast<const Line &>(*this).PortNamed(name));
}

const SimulatedPlatform::Port &SimulatedPlatform::Line::PortNamed(const std::string &name) const {
    auto found = ports.find(name);
    if (found == ports.end()) {
        // A test that names a port it never attached fails at once. CreateFileA searches the map
        // itself, because for the code under test a missing port is an ordinary error.
        throw std::out_of_range("no simulated port " + name);
    }
    return *found->second;
}

void SimulatedPlatform::Line::Enter(Op op) {
    // Set before the check, so that the message about a spinning caller names this call.
    lastOp = op;
    CheckProgress();
    const bool clockRead = op == Op::GetTickCount || op == Op::QueryPerformanceCounter;
    // The first clock read returns the time as it stands and each further one in a row moves it by
    // 1 ms: reads at 5 give 5, 6, 7. Any other call that enters between them ends the row.
    if (clockRead && lastWasTick) {
        AdvanceTo(now + 1); // a spinning reader sees the counter move
    }
    lastWasTick = clockRead;
    Settle();
}

void SimulatedPlatform::Line::Settle() {
    // A device that keeps answering at the same instant could go on without end, so the rounds are
    // bounded.
    for (int round = 0; round < 1000; ++round) {
        for (auto &entry : ports) {
            entry.second->Notice();
        }
        if (!SettleRequests()) {
            return;
        }
    }
}

bool SimulatedPlatform::Line::NextDue(uint64_t &time) {
    bool found = false;
    auto consider = [&](uint64_t t) {
        // Only times after now count. What is due now belongs to Settle, and reporting it here
        // would keep AdvanceTo on the same moment for ever.
        if (t > now && (!found || t < time)) {
            time = t;
            found = true;
        }
    };
    for (const auto &entry : ports) {
        entry.second->NextDue(consider);
    }
    int64_t requestDue = 0;
    if (NextRequestDue(requestDue)) {
        consider(static_cast<uint64_t>(requestDue));
    }
    return found;
}

void SimulatedPlatform::Line::AdvanceTo(uint64_t time) {
    uint64_t due = 0;
    // The clock stops at each due moment on the way instead of jumping to the end, so frames and
    // answers carry their own times. The next due time is looked up again after each stop, because
    // a handler may have scheduled something earlier than what was known.
    while (NextDue(due) && due <= time) {
        now = due;
        Settle();
    }
    // A target already behind the clock does not turn it back.
    if (time > now) {
        now = time;
    }
    Settle();
}

void SimulatedPlatform::Line::CheckProgress() {
    // Any change since the last look starts the count afresh; it is the 100000th step in a row
    // without one that ends the run.
    if (now != stillAt || activity != stillActivity) {
        stillAt = now;
        stillActivity = activity;
        stillSteps = 0;
        return;
    }
    if (++stillSteps < kStillStepsLimit) {
        return;
    }
    std::fprintf(stderr,
                 "SimulatedPlatform: the caller spins in %s: %u calls and wait steps at virtual time %llu ms "
                 "without the clock moving or a byte, frame or event moving on a line\n",
                 PlatformOpName(lastOp), static_cast<unsigned>(stillSteps), static_cast<unsigned long long>(now));
    std::abort();
}

// Takes one step and returns, so the caller has to look again whether its wait is over. With an
// end at 50, something due at 30 stops the clock at 30 and something due at 80 lets it run to 50.
// A negative end means no limit, and false comes back only if such a wait has nothing left to end
// it. The line is not looked at: what is due on another port ends the step too.
bool SimulatedPlatform::Line::WaitUntil(LineDevice *, int64_t untilMs) {
    CheckProgress();
    uint64_t due = 0;
    const bool pending = NextDue(due);
    if (untilMs < 0) {
        if (!pending) {
            hangDetected = true; // nothing left that could ever end the wait
            return false;
        }
        AdvanceTo(due);
        return true;
    }
    const uint64_t until = static_cast<uint64_t>(untilMs);
    AdvanceTo(pending && due < until ? due : until);
    return true;
}

DWORD SimulatedPlatform::Line::GetTickCount() {
    Enter(Op::GetTickCount);
    // The sum wraps at 32 bits as the real counter does: a base of 0xFFFFFF00 reads 0x100 after
    // 0x200 ms.
    return static_cast<DWORD>(tickBase + static_cast<DWORD>(now));
}

void SimulatedPlatform::Line::Sleep(DWORD milliseconds) {
    Enter(Op::Sleep);
    AdvanceTo(now + milliseconds);
}

// The clock counts whole milliseconds: the wait ends on the first of them
// that is not early.
void SimulatedPlatform::Line::SleepMicros(uint64_t microseconds) {
    Enter(Op::SleepMicros);
    // 1500 us sleep 2 ms, 1000 us sleep 1 and 0 does not move the clock.
    AdvanceTo(now + (microseconds + 999) / 1000);
}

BOOL SimulatedPlatform::Line::QueryPerformanceCounter(int64_t *count) {
    Enter(Op::QueryPerformanceCounter);
    *count = static_cast<int64_t>(now);
    return TRUE;
}

BOOL SimulatedPlatform::Line::QueryPerformanceFrequency(int64_t *frequency) {
    *frequency = 1000;
    return TRUE;
}

// ---------------------------------------------------------------- device calls

HANDLE SimulatedPlatform::Line::CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) {
    Enter(Op::CreateFileA);
    // Noted before anything can refuse the call, so Opens also shows failed attempts; a null name
    // is kept as an empty one.
    opens.push_back(OpenRequest{name != nullptr ? name : "", access, shareMode, creation, flags});
    // An injected failure comes before the look at the name, so it hits whether or not the port
    // exists or is free.
    if (FaultTaken(Op::CreateFileA)) {
        return INVALID_HANDLE_VALUE;
    }
    if (name == nullptr) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto found = ports.find(name);
    if (found == ports.end()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Port &port = *found->second;
    if (port.open != nullptr) {
        Fail(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    port.open = AddLine(found->second);
    // Events from before the open are forgotten, but bytes that arrived by then stay in the input
    // and can be read.
    port.history = 0;
    port.Moved();
    return port.open;
}

BOOL SimulatedPlatform::Line::SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue) {
    Port *port = PortOf(EnterPortCall(Op::SetupComm, handle));
    if (port == nullptr) {
        return FALSE;
    }
    port->inQueue = inQueue;
    port->outQueue = outQueue;
    return TRUE;
}

BOOL SimulatedPlatform::Line::SetCommState(HANDLE handle, DCB *dcb) {
    Port *port = PortOf(EnterRecordCall(Op::SetCommState, handle, dcb));
    if (port == nullptr) {
        return FALSE;
    }
    // Checked before anything is stored: a refused record leaves the old settings whole.
    if (dcb->BaudRate == 0 || dcb->BaudRate == 0xFFFFFFFFu || dcb->Parity > SPACEPARITY || dcb->ByteSize < 5 ||
        dcb->ByteSize > 8 || dcb->StopBits > TWOSTOPBITS) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    port->dcb = *dcb;
    return TRUE;
}

BOOL SimulatedPlatform::Line::ClearCommError(HANDLE handle, DWORD *errors, COMSTAT *status) {
    Port *port = PortOf(EnterPortCall(Op::ClearCommError, handle));
    if (port == nullptr) {
        return FALSE;
    }
    if (errors != nullptr) {
        *errors = port->lineErrors;
    }
    // Errors are reported once, and they are cleared even if the caller passed no place for them.
    port->lineErrors = 0;
    if (status != nullptr) {
        // The flags and other fields read as zero; only the two queue counts are filled in, and
        // bytes scheduled for later are not among them.
        std::memset(status, 0, sizeof(*status));
        status->cbInQue = static_cast<DWORD>(port->Arrived());
        status->cbOutQue = port->BytesInTransmitter();
    }
    return TRUE;
}

BOOL SimulatedPlatform::Line::GetCommModemStatus(HANDLE handle, DWORD *status) {
    Port *port = PortOf(EnterRecordCall(Op::GetCommModemStatus, handle, status));
    if (port == nullptr) {
        return FALSE;
    }
    *status = port->modem;
    return TRUE;
}

BOOL SimulatedPlatform::Line::EscapeCommFunction(HANDLE handle, DWORD function) {
    Port *port = PortOf(EnterPortCall(Op::EscapeCommFunction, handle));
    if (port == nullptr) {
        return FALSE;
    }
    switch (function) {
    case SETRTS:
    case CLRRTS:
        // Kept with its time, so a test can compare the RTS switching with the times of the
        // frames. DTR changes are accepted without a record.
        port->rts.push_back(RtsChange{now, function == SETRTS});
        return TRUE;
    case SETDTR:
    case CLRDTR:
        return TRUE;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
}
