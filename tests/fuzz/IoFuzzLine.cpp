/*
 * Runs a driver against a simulated serial line whose port options, replies and faults are drawn
 * from the fuzzer's bytes. Open configures the port; from then on a frame the driver sends reaches
 * Answer, which records the request and schedules a reply. AnswersFor and LineBytesFor work out
 * from those records which bytes a call may have seen, and CheckCall holds its result, code and
 * duration to the rules. CloseAndCheck ends the run by looking for leaked requests and handles. A
 * broken rule ends in Violation, which prints the history and aborts.
 */
#include "tests/fuzz/IoFuzzLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "serial/Exchange.h"

namespace {

// kBaud feeds the time allowances while kBaudIndex goes into the port settings, so change the two
// together.
constexpr uint32_t kBaud = 9600;
constexpr uint32_t kBaudIndex = 6;

// The options the port is opened with; the source the line installs hands them out.
PortOptions installedOptions;
// The argument is ignored: whoever asks gets the options of the line opened last.
PortOptions InstalledOptions(int32_t) {
    return installedOptions;
}

// The remainder makes any byte a valid choice, and a repeated entry weighs more: with {0, 0, 5,
// 50}, half of the byte values give 0 and byte 7 gives 50.
template <typename T, size_t N> T Pick(const T (&table)[N], uint8_t choice) {
    return table[choice % N];
}

// The platform calls a port fault may hit: those of the exchanges. Opening and
// closing are left out, as no request depends on them.
const SimulatedPlatform::Op kFaultOps[] = {
    SimulatedPlatform::Op::ReadFile,
    SimulatedPlatform::Op::WriteFile,
    SimulatedPlatform::Op::WaitForSingleObject,
    SimulatedPlatform::Op::GetOverlappedResult,
    SimulatedPlatform::Op::ClearCommError,
    SimulatedPlatform::Op::PurgeComm,
    SimulatedPlatform::Op::WaitCommEvent,
    SimulatedPlatform::Op::SetCommMask,
    SimulatedPlatform::Op::EscapeCommFunction,
    SimulatedPlatform::Op::CancelIo,
    SimulatedPlatform::Op::SetEvent,
    SimulatedPlatform::Op::SetCommTimeouts,
};

} // namespace

std::string Hex(const Bytes &bytes) {
    std::string out;
    // Room for two hex digits, the space and the terminating NUL.
    char piece[4];
    for (uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, "%02X ", b);
        out += piece;
    }
    // Drops the trailing space; pop_back on an empty string would be undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

// The callback captures this, so the line must stay at its address for as long as the simulated
// platform can deliver frames.
FuzzLine::FuzzLine(FuzzInput &input, LineProtocol &protocol) : input(input), protocol(protocol) {
    com1 = SimulatedPlatform::ComName(1);
    sim.AttachPort(com1, [this](const SimulatedPlatform::Frame &frame) { Answer(frame); });
}

// Without this, ports opened later would still be given this line's options.
FuzzLine::~FuzzLine() {
    SetPortOptionsSource(nullptr);
}

// The order of the reads below is the layout of a seed: adding, removing or swapping one changes
// the meaning of the bytes after it. Returns true only if OpenPort answers 1.
bool FuzzLine::Open(std::unique_ptr<CDeviceDriver> newDriver) {
    static const int32_t timeouts[] = {50, 100, 200, 500, 1000};
    static const uint32_t delays[] = {0, 0, 5, 50};
    static const int64_t guards[] = {-1, -1, 0, 30, 300};
    static const int64_t ages[] = {10000, 10000, 0, 100, 2000};
    static const uint32_t demotions[] = {0, 100, 1000, 30000};
    timeoutMs = Pick(timeouts, input.U8());
    settings.DirectionMode = static_cast<int16_t>(input.U8() % 3);
    // One byte carries two choices, bit 0 the reply end and bit 1 the planning: 3 gives Frame and
    // Wide, 0 gives Quiet and Fixed.
    const uint8_t replyEnd = input.U8();
    options.replyEnd = (replyEnd & 1) ? ReplyEnd::Frame : ReplyEnd::Quiet;
    options.planning = (replyEnd & 2) ? ReadPlanning::Wide : ReadPlanning::Fixed;
    options.interRequestDelayMs = Pick(delays, input.U8());
    options.recoveryGuardMs = Pick(guards, input.U8());
    options.cacheMaxAgeMs = Pick(ages, input.U8());
    options.demoteAfterFailures = input.U8() % 4;
    options.demotionMs = Pick(demotions, input.U8());
    // The options must be complete and installed before the port is created and opened below,
    // since the source returns whatever installedOptions holds when it is asked.
    installedOptions = options;
    SetPortOptionsSource(&InstalledOptions);

    driver = std::move(newDriver);
    driver->UsePortTable(table);
    driver->SetPort(std::make_unique<CSerialPort>(sim));
    settings.Port = 0;
    settings.BaudIndex = kBaudIndex;
    settings.EightDataBits = 1;
    settings.ParityIndex = 0;
    settings.TimeoutMs = timeoutMs;
    // The link points at the line's own settings, which therefore have to outlive the driver's use
    // of the link.
    link.Settings = &settings;
    Note("configuration: T " + std::to_string(timeoutMs) + " ms, direction " + std::to_string(settings.DirectionMode) +
         ", reply end " + (options.replyEnd == ReplyEnd::Frame ? "frame" : "quiet") + ", inter-request delay " +
         std::to_string(options.interRequestDelayMs) + ", recovery guard " + std::to_string(options.recoveryGuardMs) +
         ", cache age " + std::to_string(options.cacheMaxAgeMs) + ", demote after " +
         std::to_string(options.demoteAfterFailures) + ", demotion " + std::to_string(options.demotionMs) +
         ", planning " + (options.planning == ReadPlanning::Wide ? "wide" : "fixed"));
    return driver->OpenPort(&link) == 1;
}

void FuzzLine::CloseAndCheck() {
    if (std::getenv("VELTRAMOR_FUZZ_TRACE") != nullptr) {
        for (const std::string &line : history)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    // Faults still waiting to strike are dropped first, so that they cannot disturb the close and
    // be counted against the driver.
    sim.ClearFaults();
    if (driver) {
        driver->ClosePort(0);
        // The driver is destroyed before the counters are read, so what it releases only on
        // destruction is not reported as a leak.
        driver.reset();
    }
    if (sim.PendingRequests() != 0)
        Violation(std::to_string(sim.PendingRequests()) + " port request(s) still pending after ClosePort");
    if (sim.OpenHandleCount() != 0)
        Violation(std::to_string(sim.OpenHandleCount()) + " handle(s) still open after ClosePort");
    if (sim.ReleasedHandleUses() != 0)
        Violation(std::to_string(sim.ReleasedHandleUses()) + " use(s) of a closed handle");
    if (sim.UnknownHandleUses() != 0)
        Violation(std::to_string(sim.UnknownHandleUses()) + " use(s) of a value that was never a handle");
    if (sim.HangDetected())
        Violation("a wait that could never end (the simulated platform detected a hang)");
}

// Called for a frame the driver has written. It draws kind, delay and pace, then whatever
// ProperAnswer takes, then the bytes of the chosen kind; this order is part of the seed layout.
// ProperAnswer runs even for kinds that do not use its answer.
void FuzzLine::Answer(const SimulatedPlatform::Frame &frame) {
    requests.push_back({frame.bytes, frame.time});
    Emission emission;
    emission.request = requests.size() - 1;
    const uint8_t kind = input.U8() % static_cast<uint8_t>(ReplyKind::kCount);
    const uint8_t delayChoice = input.U8();
    static const uint32_t paces[] = {0, 1, 2, 10};
    uint32_t pace = Pick(paces, input.U8());
    // Choices below 160 are plain milliseconds; the rest start at the time-out and climb in steps
    // of 1/24 of it. With a time-out of 100 ms, 160 gives 100, 184 gives 200 and 255 gives 495, so
    // late answers are covered too.
    const uint64_t delay = delayChoice < 160 ? delayChoice
                                             : static_cast<uint64_t>(timeoutMs) +
                                                   (delayChoice - 160u) * static_cast<uint64_t>(timeoutMs) / 24;
    const Bytes proper = protocol.ProperAnswer(frame.bytes, input);
    Bytes out;
    std::string noteKind;
    switch (static_cast<ReplyKind>(kind)) {
    case ReplyKind::Proper:
        out = proper;
        noteKind = "proper";
        break;
    case ReplyKind::Mutated: {
        out = proper;
        const int flips = input.U8() % 4 + 1;
        for (int i = 0; i < flips; ++i) {
            const uint8_t position = input.U8();
            const uint8_t mask = input.U8();
            // Position and mask are drawn before this test, so an empty answer uses up as much
            // input as a full one. A zero mask leaves its byte as it was.
            if (!out.empty())
                out[position % out.size()] ^= mask;
        }
        const bool repair = input.U8() & 1;
        if (repair && !out.empty())
            out = protocol.Repaired(out);
        noteKind = repair ? "mutated, check repaired" : "mutated";
        break;
    }
    case ReplyKind::Refusal:
        out = protocol.Refusal(frame.bytes, input.U8());
        noteKind = "refusal";
        break;
    case ReplyKind::Silence:
        noteKind = "silence";
        break;
    case ReplyKind::Twice:
        out = proper;
        out.insert(out.end(), proper.begin(), proper.end());
        noteKind = "twice";
        break;
    case ReplyKind::NoiseBefore: {
        const std::string noise = input.Bytes(input.U8() % 32);
        out.assign(noise.begin(), noise.end());
        out.insert(out.end(), proper.begin(), proper.end());
        noteKind = "noise before";
        break;
    }
    case ReplyKind::NoiseAfter: {
        out = proper;
        const std::string noise = input.Bytes(input.U8() % 32);
        out.insert(out.end(), noise.begin(), noise.end());
        noteKind = "noise after";
        break;
    }
    case ReplyKind::Raw: {
        const std::string raw = input.Bytes(input.U8() % 64);
        out.assign(raw.begin(), raw.end());
        noteKind = "raw";
        break;
    }
    case ReplyKind::PortFault: {
        const SimulatedPlatform::Op op = Pick(kFaultOps, input.U8());
        const uint32_t nth = input.U8() % 4 + 1;
        sim.InjectFault(op, nth);
        // Stays set once a CancelIo fault has been injected, and widens CallBound for the later
        // checks.
        cancelMayFail = cancelMayFail || op == SimulatedPlatform::Op::CancelIo;
        // Only the first purge fault counts: from that moment LineBytesFor also admits bytes that
        // a working purge would have discarded.
        if (op == SimulatedPlatform::Op::PurgeComm && purgeFaultAt == kNever)
            purgeFaultAt = sim.Now();
        // Tells AnswersFor that the recovery wait may not have kept this answer away from a later
        // call.
        emission.portFault = true;
        out = proper;
        noteKind = std::string("port fault at call ") + std::to_string(nth) + " of " + SimulatedPlatform::OpName(op);
        break;
    }
    case ReplyKind::ReadNeverEnds: {
        const uint32_t nth = input.U8() % 3 + 1;
        sim.InjectFault(SimulatedPlatform::Op::ReadFile, nth, SimulatedPlatform::kPendForever);
        emission.portFault = true;
        out = proper;
        noteKind = "read " + std::to_string(nth) + " never completes";
        break;
    }
    case ReplyKind::Babble: {
        out = proper;
        // Adds 256 to 2048 filler bytes; the pace is then capped at 1 ms a byte to limit how long
        // they occupy the line.
        out.insert(out.end(), (input.U8() % 8 + 1) * 256u, 0x5A);
        pace = std::min<uint32_t>(pace, 1);
        noteKind = "babble";
        break;
    }
    case ReplyKind::CutByAPause: {
        // One answer in two bursts: the first half, and after a pause the rest.
        const uint64_t pause = input.U8() * 4u;
        // An odd length puts the extra byte in the second burst: 7 bytes split into 3 and 4. A
        // single byte leaves the head empty, but the rest always holds something unless the whole
        // answer is empty.
        const size_t half = proper.size() / 2;
        const uint64_t at = frame.time + delay;
        // With 8 bytes, a pace of 2 ms and a pause of 40 ms, the rest starts 48 ms after the head.
        const uint64_t restAt = at + half * pace + pause;
        const Bytes head(proper.begin(), proper.begin() + static_cast<std::ptrdiff_t>(half));
        const Bytes rest(proper.begin() + static_cast<std::ptrdiff_t>(half), proper.end());
        Note("request " + std::to_string(emission.request) + " at " + std::to_string(frame.time) + ": " +
             Hex(frame.bytes) + " -> cut by a pause of " + std::to_string(pause) + " ms after " +
             std::to_string(delay) + " ms: " + Hex(proper));
        // Must come before rest.size() - 1 below, which would wrap around for an empty answer.
        if (proper.empty())
            return;
        sim.ScheduleBytes(com1, at, head, pace);
        sim.ScheduleBytes(com1, restAt, rest, pace);
        emission.bytes = proper;
        emission.pace = pace;
        emission.first = std::max(at, sim.Now());
        emission.last = std::max(restAt, sim.Now()) + (rest.size() - 1) * pace;
        // The arrival times are recorded here rather than in Schedule, which assumes one even pace
        // and could not express the gap.
        for (size_t i = 0; i < head.size(); ++i)
            emission.times.push_back(emission.first + i * pace);
        for (size_t i = 0; i < rest.size(); ++i)
            emission.times.push_back(std::max(restAt, sim.Now()) + i * pace);
        emissions.push_back(std::move(emission));
        return;
    }
    default:
        break;
    }
    emission.bytes = out;
    Note("request " + std::to_string(emission.request) + " at " + std::to_string(frame.time) + ": " + Hex(frame.bytes) +
         " -> " + noteKind + " after " + std::to_string(delay) + " ms, " + std::to_string(pace) +
         " ms a byte: " + (out.size() > 80 ? Hex(Bytes(out.begin(), out.begin() + 80)) + " ..." : Hex(out)));
    Schedule(std::move(emission), frame.time + delay, pace);
}

// Sends the bytes and records when each arrives: 8 bytes at 100 ms with a pace of 2 run from 100
// to 114. An empty answer leaves no emission, only its request, and returning early keeps size() -
// 1 from wrapping.
void FuzzLine::Schedule(Emission emission, uint64_t at, uint32_t pace) {
    if (emission.bytes.empty())
        return;
    emission.first = std::max(at, sim.Now());
    emission.last = emission.first + (emission.bytes.size() - 1) * pace;
    emission.pace = pace;
    for (size_t i = 0; i < emission.bytes.size(); ++i)
        emission.times.push_back(emission.first + i * pace);
    sim.ScheduleBytes(com1, at, emission.bytes, pace);
    emissions.push_back(std::move(emission));
}

// Collects the answers whose bytes the call starting at firstRequest may have read: those to its
// own requests, plus earlier ones that could have slipped past the recovery wait. The pointers
// refer into emissions, so use them before another answer is recorded.
std::vector<const Emission *> FuzzLine::AnswersFor(size_t firstRequest) const {
    std::vector<const Emission *> answers;
    if (firstRequest >= requests.size())
        return answers;
    const uint64_t timeout = static_cast<uint64_t>(timeoutMs);
    // A negative guard setting means that the time-out serves as the guard.
    const uint64_t guard = options.recoveryGuardMs >= 0 ? static_cast<uint64_t>(options.recoveryGuardMs) : timeout;
    const uint64_t allowance = ReplyAllowanceMs(protocol.LongestReply(), kBaud);
    const SentRequest &first = requests[firstRequest];
    // Whether the exchange right before this call's first request may have
    // ended without a failure: then no recovery wait came before it, only the
    // discarding of what had come in.
    bool previousAnswered = false;
    for (const Emission &emission : emissions)
        if (emission.request + 1 == firstRequest)
            previousAnswered = previousAnswered || emission.portFault ||
                               protocol.HoldsAnswer(requests[emission.request].bytes, emission.bytes);
    for (const Emission &emission : emissions) {
        // Later requests count as well, since one call may make several exchanges.
        if (emission.request >= firstRequest) {
            answers.push_back(&emission);
            continue;
        }
        if (emission.last < first.time)
            continue; // thrown away before this call's request went out
        // Bytes of an earlier answer that still came after the request went
        // out. The recovery wait keeps them out unless the line gave it no
        // chance: no failure before (nothing to recover from), a port fault,
        // an answer that began only after the request (later than the wait),
        // gaps between its bytes as long as the guard, or a line busier than
        // the wait's limit (guard and collection allowance).
        const SentRequest &earlier = requests[emission.request];
        // The last condition covers an answer outlasting the wait: for a request at 0 with a
        // time-out of 100 and a guard of 30, one whose last byte comes after 140 ms.
        const bool unseenByRecovery = previousAnswered || emission.portFault || emission.first >= first.time ||
                                      emission.pace >= guard || emission.last - emission.first >= guard + allowance ||
                                      emission.last > earlier.time + timeout + 10 + guard;
        if (unseenByRecovery)
            answers.push_back(&emission);
    }
    return answers;
}

// Rebuilds the byte stream the call may have read, in order of arrival. Bytes from before its
// first request are left out, unless a purge fault came earlier, in which case they count from
// that fault on.
Bytes FuzzLine::LineBytesFor(size_t firstRequest) const {
    if (firstRequest >= requests.size())
        return {};
    std::vector<std::pair<uint64_t, uint8_t>> arrivals;
    const uint64_t from = std::min(requests[firstRequest].time, purgeFaultAt);
    for (const Emission *emission : AnswersFor(firstRequest))
        for (size_t i = 0; i < emission->bytes.size(); ++i)
            if (emission->times[i] >= from)
                arrivals.emplace_back(emission->times[i], emission->bytes[i]);
    // The stable sort keeps bytes due at the same millisecond in the order their answers were
    // recorded.
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Bytes bytes;
    for (const auto &arrival : arrivals)
        bytes.push_back(arrival.second);
    return bytes;
}

// An upper limit in milliseconds for a call of that many exchanges. With a time-out of 100, a
// guard of 30 and a delay of 5, one exchange may take 305 plus twice the reply allowance; the
// broadcast turnaround is added once per call.
uint64_t FuzzLine::CallBound(int exchanges) const {
    const uint64_t allowance = ReplyAllowanceMs(protocol.LongestReply(), kBaud);
    const uint64_t timeout = static_cast<uint64_t>(timeoutMs);
    const uint64_t guard = options.recoveryGuardMs >= 0 ? static_cast<uint64_t>(options.recoveryGuardMs) : timeout;
    // The recovery wait (quiet for the guard, and at least the failed
    // request's time-out and the guard since it was written), the pause, the
    // write, the wait for the first byte and the collection; a margin of
    // 20 ms for the direction hold and the polls.
    const uint64_t exchange =
        timeout + guard + allowance + options.interRequestDelayMs + 40 + timeout + 10 + allowance + 20;
    // A port whose CancelIo fails waits a bounded second for the request it
    // could not cancel (CSerialPort's cancel wait); the line has no part in it.
    const uint64_t cancelWait = cancelMayFail ? 1000 : 0;
    return static_cast<uint64_t>(exchanges) * (exchange + cancelWait) + kBroadcastTurnaroundMs;
}

// Time is checked first, so even a successful call must keep its bound. Result 1 requires code 0,
// result 0 requires failCode, and any other result is a violation.
void FuzzLine::CheckCall(const std::string &what, int32_t result, int32_t code, int32_t failCode, uint64_t start,
                         int exchanges) const {
    const uint64_t took = sim.Now() - start;
    if (took > CallBound(exchanges))
        Violation(what + " took " + std::to_string(took) + " ms, past its bound of " +
                  std::to_string(CallBound(exchanges)) + " ms");
    if (result == 1) {
        if (code != 0)
            Violation(what + " succeeded with code " + std::to_string(code));
        return;
    }
    if (result != 0)
        Violation(what + " returned " + std::to_string(result));
    if (code != failCode)
        Violation(what + " failed with code " + std::to_string(code) + ", not " + std::to_string(failCode));
}

// Does not return: the abort makes the fuzzer keep the input as a crash, and callers rely on
// nothing running after it.
void FuzzLine::Violation(const std::string &what) const {
    std::fprintf(stderr, "\n%s: %s\n  at %llu ms; history:\n", protocol.Name(), what.c_str(),
                 static_cast<unsigned long long>(sim.Now()));
    for (const std::string &line : history)
        std::fprintf(stderr, "    %s\n", line.c_str());
    // The last platform calls, runs of one operation folded.
    const std::vector<SimulatedPlatform::Call> &calls = sim.Calls();
    std::fprintf(stderr, "  the last platform calls:\n");
    // The comparison guards the unsigned subtraction: 450 calls start at 50, while 300 start at 0
    // instead of wrapping.
    size_t from = calls.size() > 400 ? calls.size() - 400 : 0;
    for (size_t i = from; i < calls.size();) {
        // j always moves at least one past i, so the loop advances; the printed time is that of
        // the run's first call shown.
        size_t j = i;
        while (j < calls.size() && calls[j].op == calls[i].op)
            ++j;
        std::fprintf(stderr, "    %llu ms %s x%zu\n", static_cast<unsigned long long>(calls[i].time),
                     SimulatedPlatform::OpName(calls[i].op), j - i);
        i = j;
    }
    std::abort();
}
