// The soak run: both drivers on one shared line (one CommLink) against the
// tool's simulator, for a given wall-clock time, with random faults on the
// answers and the port (seeded; the seed is printed) and values that change
// with every read. Every reported value is checked against what the device
// held when it answered; the process's resident memory is sampled every
// minute. Prints the counts and the memory curve; exits 1 on any wrong value,
// wrong code, call past its bound or port left unclean, with one allowance:
// a spoiled Modbus answer whose CRC passes by chance (one in 65,536 at best
// for a 16-bit CRC) is a wrong value no master can refuse, so those are
// counted apart and judged against the rate the run's spoiled answers give.
//
//   module_soak [MINUTES] [--seed N]      (MINUTES may be fractional)
//
// It runs on the simulated platform's virtual clock, which a new platform
// takes over every few thousand calls: the platform keeps a record of every
// call and frame, which would otherwise grow with the run.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modbus/CModbusDriver.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "tests/module/CheckedCalls.h"
#include "tests/module/CheckedDevice.h"
#include "tests/module/SimulatedLineSetup.h"
#include "tests/module/TestDrivers.h"
#include "tools/simulator/LineSimulator.h"
#include "tools/simulator/SimulatorFaults.h"
#include "zascii/CZASCIIDriver.h"

namespace {

using campaign::AnswerFault;
using campaign::CallCheck;
using campaign::CheckedCalls;
using campaign::CheckedDevice;
using campaign::Element;

// The fixed exchange only: it gives up on the first byte at the time-out, so
// late answers just after it and up to twice it are thrown away.
constexpr uint32_t kTimeoutMs = 100;
constexpr uint64_t kCallsPerPlatform = 4000;
constexpr int32_t kZAsciiStation = 5;

// Spoiled frames that pass a CRC-16 by chance: one in 65,536 of them, taken
// four times over (a spoiled answer may be tried at more than one place, or
// run into the next one), and a count beyond what that rate gives once in a
// million runs fails the run.
constexpr double kCrcPassRate = 1.0 / 65536;
constexpr double kCrcRateMargin = 4;
constexpr double kCrcFalseAlarm = 1e-6;

// The smallest k with P(X > k) < tail for X Poisson with mean `mean`.
uint64_t PoissonUpperLimit(double mean, double tail) {
    double term = std::exp(-mean); // P(X = 0)
    double below = term;
    uint64_t k = 0;
    while (1 - below >= tail && k < 1000000) {
        ++k;
        term *= mean / static_cast<double>(k);
        below += term;
    }
    return k;
}

// The kinds of trouble a call meets, as the counts show them.
enum class Trouble { None, Answer, Exception, SilentStation, PortFault, ReadNeverEnds, InstrumentFault };

const char *TroubleName(Trouble trouble) {
    switch (trouble) {
    case Trouble::None:
        return "none";
    case Trouble::Answer:
        return "answer fault";
    case Trouble::Exception:
        return "exception";
    case Trouble::SilentStation:
        return "silent station";
    case Trouble::PortFault:
        return "port fault";
    case Trouble::ReadNeverEnds:
        return "read never ends";
    case Trouble::InstrumentFault:
        return "instrument fault";
    }
    return "?";
}

// The platform calls a port fault may hit during reads and writes.
const SimulatedPlatform::Op kFaultableOps[] = {
    SimulatedPlatform::Op::SetEvent,
    SimulatedPlatform::Op::GetCommTimeouts,
    SimulatedPlatform::Op::SetCommTimeouts,
    SimulatedPlatform::Op::SetCommMask,
    SimulatedPlatform::Op::GetCommMask,
    SimulatedPlatform::Op::WaitCommEvent,
    SimulatedPlatform::Op::WriteFile,
    SimulatedPlatform::Op::ReadFile,
    SimulatedPlatform::Op::GetOverlappedResult,
    SimulatedPlatform::Op::WaitForSingleObject,
    SimulatedPlatform::Op::CancelIo,
    SimulatedPlatform::Op::PurgeComm,
    SimulatedPlatform::Op::ClearCommError,
    SimulatedPlatform::Op::EscapeCommFunction,
    SimulatedPlatform::Op::QueryPerformanceCounter,
};

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

struct Counts {
    uint64_t reads = 0, readsGood = 0, writes = 0, writesGood = 0;
    uint64_t wrongValues = 0, staleValues = 0, passedCrc = 0, wrongCodes = 0, overBound = 0, unclean = 0;
    uint64_t longestReadMs = 0, longestWriteMs = 0;
    std::map<std::string, uint64_t> failures; // by the trouble the call met
    std::map<std::string, uint64_t> faultsMet;
};

class Soak {
public:
    explicit Soak(uint32_t seed) : rng(seed), device(devices, {kTimeoutMs + 20, 2 * kTimeoutMs - 10}, seed) {
        devices.Modbus().AddStation(1);
        devices.Modbus().AddStation(2);
        devices.Modbus().AddStation(simulator::kSilentStation);
        devices.ZAscii().AddStation(kZAsciiStation);
        modbus.UsePortTable(table);
        zascii.UsePortTable(table);
        settings = LineTestSettings(kTimeoutMs);
        link.Settings = &settings;
        device.ChooseFaults([this](uint64_t) { return FaultOfRequest(); });
    }

    bool Open() {
        auto next = std::make_unique<SimulatedPlatform>();
        next->AttachPort(com1);
        if (sim)
            next->Advance(sim->Now());
        device.Attach(*next, com1);
        modbus.SetPort(std::make_unique<CSerialPort>(*next));
        zascii.SetPort(std::make_unique<CSerialPort>(*next));
        sim = std::move(next);
        return modbus.OpenPort(&link) == 1 && zascii.OpenPort(&link) == 1;
    }

    void Close() {
        zascii.ClosePort(0);
        modbus.ClosePort(0);
        const std::string left = PlatformLeftovers(*sim);
        if (!left.empty()) {
            ++counts.unclean;
            std::printf("unclean port: %s\n", left.c_str());
        }
    }

    // Reads every element once, so that the Modbus driver takes them in.
    void FirstPass() {
        std::vector<uint16_t> addresses(std::begin(kHolding), std::end(kHolding));
        for (uint8_t code = 1; code <= simulator::kLastExceptionCode; ++code)
            addresses.push_back(static_cast<uint16_t>(simulator::kExceptionAddressBase + code));
        for (uint16_t address : addresses) {
            for (int32_t s : {1, 2, static_cast<int32_t>(simulator::kSilentStation)}) {
                int32_t station = s;
                TagAddress tag = CheckedCalls::HoldingRegisterTag(address);
                TagValue value{};
                modbus.ReadTag(&station, &tag, &value);
            }
        }
    }

    void OneCall() {
        trouble = PickTrouble();
        troubleText = TroubleName(trouble);
        if (trouble == Trouble::PortFault) {
            const auto op = kFaultableOps[Pick(std::size(kFaultableOps))];
            const uint32_t nth = 1 + static_cast<uint32_t>(Pick(4));
            sim->InjectFault(op, nth);
            ++counts.faultsMet[std::string("port ") + SimulatedPlatform::OpName(op)];
            troubleText = std::string("port ") + SimulatedPlatform::OpName(op) + " call " + std::to_string(nth);
        } else if (trouble == Trouble::ReadNeverEnds) {
            sim->InjectFault(SimulatedPlatform::Op::ReadFile, 1 + static_cast<uint32_t>(Pick(3)),
                             SimulatedPlatform::kPendForever);
        } else if (trouble == Trouble::Answer) {
            answerFault = static_cast<AnswerFault>(1 + Pick(static_cast<size_t>(AnswerFault::Trickle)));
            ++counts.faultsMet[campaign::AnswerFaultName(answerFault)];
            troubleText = campaign::AnswerFaultName(answerFault);
        }
        const bool zasciiCall = Pick(3) == 0;
        const bool write = Pick(4) == 0;
        CallCheck check = zasciiCall ? ZAsciiCall(write) : ModbusCall(write);
        sim->ClearFaults();
        Count(check, write);
        answerFault = AnswerFault::None;
    }

    void Run(double minutes) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto end =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
        auto nextSample = start;
        int minute = 0;
        if (!Open()) {
            std::printf("the port did not open\n");
            ++counts.unclean;
            return;
        }
        FirstPass();
        uint64_t calls = 0;
        for (;;) {
            const auto now = Clock::now();
            if (now >= nextSample) {
                curve.push_back(ResidentKiB());
                std::printf("minute %d: %" PRIu64 " reads, %" PRIu64 " writes, %" PRIu64 " wrong, RSS %ld KiB\n",
                            minute, counts.reads, counts.writes, counts.wrongValues, curve.back());
                std::fflush(stdout);
                ++minute;
                nextSample += std::chrono::minutes(1);
            }
            if (now >= end)
                break;
            for (int i = 0; i < 100; ++i)
                OneCall();
            calls += 100;
            if (calls % kCallsPerPlatform == 0) {
                Close();
                if (!Open()) {
                    std::printf("the port did not open again\n");
                    ++counts.unclean;
                    return;
                }
            }
        }
        Close();
        if (curve.empty() || Clock::now() - start > std::chrono::seconds(5))
            curve.push_back(ResidentKiB());
    }

    int Report(uint32_t seed, double minutes) const {
        std::printf("\nsoak: seed %u, %.2f minutes, %.1f virtual hours on the line\n", seed, minutes,
                    static_cast<double>(sim ? sim->Now() : 0) / 3.6e6);
        std::printf("reads  %" PRIu64 " (%" PRIu64 " good, %" PRIu64 " failed), longest %" PRIu64 " ms\n", counts.reads,
                    counts.readsGood, counts.reads - counts.readsGood, counts.longestReadMs);
        std::printf("writes %" PRIu64 " (%" PRIu64 " done, %" PRIu64 " failed), longest %" PRIu64 " ms\n",
                    counts.writes, counts.writesGood, counts.writes - counts.writesGood, counts.longestWriteMs);
        std::printf("failures by the trouble the call met:\n");
        for (const auto &failure : counts.failures)
            std::printf("  %-18s %" PRIu64 "\n", failure.first.c_str(), failure.second);
        std::printf("faults met:\n");
        for (const auto &fault : counts.faultsMet)
            std::printf("  %-28s %" PRIu64 "\n", fault.first.c_str(), fault.second);
        std::printf("wrong values %" PRIu64 " (%" PRIu64 " of an earlier request, %" PRIu64
                    " from a corrupted frame that passed its CRC, %" PRIu64 " else)\n",
                    counts.wrongValues, counts.staleValues, counts.passedCrc,
                    counts.wrongValues - counts.staleValues - counts.passedCrc);
        const uint64_t spoiled = device.SpoiledModbusAnswers();
        const double expected = static_cast<double>(spoiled) * kCrcPassRate;
        const uint64_t allowed = PoissonUpperLimit(kCrcRateMargin * expected, kCrcFalseAlarm);
        std::printf("spoiled Modbus answers %" PRIu64 ": %.2f expected to pass their CRC, %" PRIu64
                    " passed, up to %" PRIu64 " accepted\n",
                    spoiled, expected, counts.passedCrc, allowed);
        std::printf("wrong codes %" PRIu64 ", calls past their bound %" PRIu64 ", unclean ports %" PRIu64 "\n",
                    counts.wrongCodes, counts.overBound, counts.unclean);
        std::printf("memory (RSS KiB, one a minute):");
        for (long kib : curve)
            std::printf(" %ld", kib);
        std::printf("\n");
        const bool ok = counts.wrongValues == counts.passedCrc && counts.passedCrc <= allowed &&
                        counts.wrongCodes == 0 && counts.overBound == 0 && counts.unclean == 0 && counts.reads > 0;
        std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
        return ok ? 0 : 1;
    }

private:
    static constexpr uint16_t kHolding[] = {0, 1, 2, 3, 5, 8, 13, 20, 21, 22, 40, 41};
    static constexpr uint16_t kWritten[] = {29, 30, 31, 41};
    static constexpr int32_t kParameters[] = {10, 11, 12, 13, 14, 15};

    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

    Trouble PickTrouble() {
        const size_t roll = Pick(100);
        if (roll < 50)
            return Trouble::None;
        if (roll < 80)
            return Trouble::Answer;
        if (roll < 86)
            return Trouble::Exception;
        if (roll < 89)
            return Trouble::SilentStation;
        if (roll < 95)
            return Trouble::PortFault;
        if (roll < 97)
            return Trouble::ReadNeverEnds;
        return Trouble::InstrumentFault;
    }

    // Half the requests of a call with an answer fault get it, so that a
    // write's repeats may still get through.
    AnswerFault FaultOfRequest() {
        return answerFault != AnswerFault::None && Pick(2) == 0 ? answerFault : AnswerFault::None;
    }

    CallCheck ModbusCall(bool write) {
        int32_t station = 1 + static_cast<int32_t>(Pick(2));
        uint16_t address = write ? kWritten[Pick(std::size(kWritten))] : kHolding[Pick(std::size(kHolding))];
        if (trouble == Trouble::Exception) {
            const uint8_t code = static_cast<uint8_t>(1 + Pick(simulator::kLastExceptionCode));
            address = static_cast<uint16_t>(simulator::kExceptionAddressBase + code);
            ++counts.faultsMet["exception " + std::to_string(code)];
        } else if (trouble == Trouble::SilentStation) {
            station = simulator::kSilentStation;
        }
        const Element element{false, station, address};
        const TagAddress tag = CheckedCalls::HoldingRegisterTag(address);
        if (write)
            return calls.Write(modbus, *sim, tag, element, NextWritten());
        return calls.Read(modbus, *sim, tag, element);
    }

    CallCheck ZAsciiCall(bool write) {
        int32_t parameter = write ? 20 + static_cast<int32_t>(Pick(3)) : kParameters[Pick(std::size(kParameters))];
        if (trouble == Trouble::InstrumentFault) {
            // An acknowledgement counts by its text and terminator, its
            // checksum unread, and faults 2, 3, 4, 7 and 8 keep both; but the
            // simulator stores no write it answers with a fault, so writes
            // get only the faults that leave no acknowledgement.
            static constexpr int32_t kSpoilingFaults[] = {1, 5, 6, 9};
            const int32_t n =
                write ? kSpoilingFaults[Pick(std::size(kSpoilingFaults))] : 1 + static_cast<int32_t>(Pick(9));
            parameter = simulator::kZAsciiFaultParameterBase + n;
            ++counts.faultsMet["instrument fault " + std::to_string(n)];
        }
        const Element element{true, kZAsciiStation, parameter};
        if (write)
            return calls.Write(zascii, *sim, CheckedCalls::ParameterTag(true, parameter), element, NextWritten());
        return calls.Read(zascii, *sim, CheckedCalls::ParameterTag(false, parameter), element);
    }

    int16_t NextWritten() { return static_cast<int16_t>(1 + Pick(30000)); }

    void Count(const CallCheck &check, bool write) {
        ++(write ? counts.writes : counts.reads);
        if (check.succeeded)
            ++(write ? counts.writesGood : counts.readsGood);
        else
            ++counts.failures[TroubleName(trouble)];
        uint64_t &longest = write ? counts.longestWriteMs : counts.longestReadMs;
        if (check.elapsedMs > longest)
            longest = check.elapsedMs;
        counts.wrongValues += check.wrongValue ? 1 : 0;
        counts.staleValues += check.staleValue ? 1 : 0;
        counts.passedCrc += check.passedCrc ? 1 : 0;
        counts.wrongCodes += check.wrongCode ? 1 : 0;
        counts.overBound += check.overBound ? 1 : 0;
        if (!check.Passed() && reported++ < 20)
            std::printf("problem (%s%s%s): %s\n", TroubleName(trouble), trouble == Trouble::Answer ? " " : "",
                        trouble == Trouble::Answer ? campaign::AnswerFaultName(answerFault) : "", check.detail.c_str());
        char line[160];
        std::snprintf(line, sizeof line, "  call at %llu ms, %llu ms long: %s %s, %s\n",
                      static_cast<unsigned long long>(sim->Now() - check.elapsedMs),
                      static_cast<unsigned long long>(check.elapsedMs), write ? "write" : "read",
                      check.succeeded ? "done" : "failed", troubleText.c_str());
        recentCalls[callCount++ % kRecentCalls] = line;
        if (!check.Passed() && reported <= 5) {
            std::printf("%s", device.RecentExchanges().c_str());
            for (size_t i = 0; i < kRecentCalls; ++i)
                std::printf("%s", recentCalls[(callCount + i) % kRecentCalls].c_str());
        }
    }

    static constexpr size_t kRecentCalls = 6;
    std::string recentCalls[kRecentCalls];
    uint64_t callCount = 0;
    std::string troubleText;

    std::mt19937 rng;
    simulator::LineSimulator devices;
    CheckedDevice device;
    CheckedCalls calls{device, kTimeoutMs};
    PortEventTable table;
    StandaloneModbusDriver modbus;
    StandaloneZAsciiDriver zascii;
    CommSettings settings{};
    CommLink link{};
    std::unique_ptr<SimulatedPlatform> sim;
    const std::string com1 = SimulatedPlatform::ComName(1);
    Trouble trouble = Trouble::None;
    AnswerFault answerFault = AnswerFault::None;
    Counts counts;
    std::vector<long> curve;
    int reported = 0;
};

} // namespace

int main(int argc, char **argv) {
    double minutes = 10;
    uint32_t seed = static_cast<uint32_t>(std::random_device{}());
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            char *end = nullptr;
            minutes = std::strtod(argv[i], &end);
            if (end == argv[i] || *end != '\0' || minutes <= 0) {
                std::fprintf(stderr, "usage: module_soak [MINUTES] [--seed N]\n");
                return 2;
            }
        }
    }
    std::printf("soak: seed %u, %.2f minutes (rerun with --seed %u)\n", seed, minutes, seed);
    std::fflush(stdout);
    Soak soak(seed);
    soak.Run(minutes);
    return soak.Report(seed, minutes);
}
