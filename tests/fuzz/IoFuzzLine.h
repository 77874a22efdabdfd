// The line an I/O fuzz target runs a driver on: a CSerialPort over a
// simulated platform with a device that answers every request by a reply
// script the fuzzer picks, the configuration the fuzzer picks (time-out,
// direction mode, port options), and the checks every target shares: the
// bound each call keeps, the error codes, and a clean port at the end.
//
// Input layout (FuzzInput, little-endian):
//   configuration: u8 time-out, u8 direction mode, u8 reply end, u8 inter-request
//     delay, u8 recovery guard, u8 cache age, u8 demote-after, u8 demotion time;
//   then operations, each one u8 (the target decodes it) and, for a write, an
//   i32 value; the device reads a reply script from the same input every time
//   a request reaches it:
//     u8 kind, u8 delay (below 160: that many ms; else late, a multiple of T/24
//     past T), u8 pace (0, 1, 2 or 10 ms a byte), then what the kind needs.
// Everything is read in the order the calls happen, so an input replays exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/CDeviceDriver.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "serial/PortOptions.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/serial/support/SimulatedPlatform.h"

using Bytes = std::vector<uint8_t>;

// What the device does with one request.
enum class ReplyKind : uint8_t {
    Proper,        // the right answer
    Mutated,       // the right answer with bytes flipped, its check repaired or not
    Refusal,       // Modbus: an exception reply; Z-ASCII: one of the instrument's faults
    Silence,       // nothing
    Twice,         // the answer twice in one burst
    NoiseBefore,   // fuzzer bytes, then the answer
    NoiseAfter,    // the answer, then fuzzer bytes
    Raw,           // fuzzer bytes only
    PortFault,     // the answer, and a platform call of the port fails
    ReadNeverEnds, // the answer, and a port read pends until it is cancelled
    Babble,        // the answer, then a long run of noise
    CutByAPause,   // the first half, the rest after a pause
    kCount,
};

// The bytes the device sent in answer to one request, and when they arrived.
struct Emission {
    size_t request; // index into FuzzLine::Requests()
    Bytes bytes;
    uint64_t first = 0;          // arrival of the first byte
    uint64_t last = 0;           // arrival of the last byte
    uint32_t pace = 0;           // ms between bytes (a cut answer: of each part)
    std::vector<uint64_t> times; // the arrival of each byte
    bool portFault = false;
};

struct SentRequest {
    Bytes bytes;
    uint64_t time; // when its last byte left
};

// What a protocol tells the line about its frames.
class LineProtocol {
public:
    virtual ~LineProtocol() = default;
    // The device's proper answer; empty when no device answers (broadcast).
    virtual Bytes ProperAnswer(const Bytes &request, FuzzInput &input) = 0;
    // The refusal the script's byte picks.
    virtual Bytes Refusal(const Bytes &request, uint8_t choice) = 0;
    // The answer with its CRC or checksum made right again.
    virtual Bytes Repaired(const Bytes &answer) = 0;
    // Whether the bytes hold a well-formed answer of any kind (reply,
    // acknowledgement, exception) to the request.
    virtual bool HoldsAnswer(const Bytes &request, const Bytes &bytes) = 0;
    virtual uint32_t LongestReply() const = 0;
    virtual const char *Name() const = 0;
};

class FuzzLine {
public:
    FuzzLine(FuzzInput &input, LineProtocol &protocol);
    ~FuzzLine();

    // Reads the configuration, installs the port options and opens the port
    // of the driver; false when the driver refused it (nothing to check then).
    bool Open(std::unique_ptr<CDeviceDriver> newDriver);
    // Closes the port, destroys the driver and checks that nothing was left
    // behind: no pending request, no open or released handle used. With
    // VELTRAMOR_FUZZ_TRACE set in the environment it first prints every call
    // and request of the run (to replay a seed and see what it does).
    void CloseAndCheck();

    CDeviceDriver &Driver() { return *driver; }
    SimulatedPlatform &Sim() { return sim; }
    const std::vector<SentRequest> &Requests() const { return requests; }
    const std::vector<Emission> &Emissions() const { return emissions; }
    int32_t TimeoutMs() const { return timeoutMs; }
    const PortOptions &Options() const { return options; }

    // The emissions a success of a call whose requests begin at firstRequest
    // may have taken its answer from: those of its own requests, and those of
    // earlier requests whose bytes came on while one of its requests was on
    // the line and that the line could not be expected to throw away (the
    // earlier exchange was answered, or failed at the port, or the bytes came
    // later than its time-out and the recovery guard).
    std::vector<const Emission *> AnswersFor(size_t firstRequest) const;
    // The bytes of those emissions in the order they came in after the call's
    // first request went out: what the driver saw when the answers of two
    // requests ran into each other.
    Bytes LineBytesFor(size_t firstRequest) const;

    // The longest a call of `exchanges` exchanges may take.
    uint64_t CallBound(int exchanges) const;

    // Checks a finished call of up to `exchanges` exchanges that began at
    // `start`: a result of 1 or 0, code 0 with 1, else the code the README
    // gives this call's failure (`failCode`), and the bound on its duration.
    void CheckCall(const std::string &what, int32_t result, int32_t code, int32_t failCode, uint64_t start,
                   int exchanges) const;

    // Stops the run: the message, the configuration and every call so far.
    [[noreturn]] void Violation(const std::string &what) const;
    // Adds one line to the history a violation prints.
    void Note(const std::string &line) { history.push_back(line); }

private:
    void Answer(const SimulatedPlatform::Frame &frame);
    void Schedule(Emission emission, uint64_t at, uint32_t pace);

    FuzzInput &input;
    LineProtocol &protocol;
    SimulatedPlatform sim;
    std::string com1;
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    std::unique_ptr<CDeviceDriver> driver;
    PortOptions options;
    int32_t timeoutMs = 0;
    bool cancelMayFail = false; // a fault was injected into CancelIo
    static constexpr uint64_t kNever = ~uint64_t{0};
    uint64_t purgeFaultAt = kNever; // when the first fault was injected into PurgeComm
    std::vector<SentRequest> requests;
    std::vector<Emission> emissions;
    std::vector<std::string> history;
};

std::string Hex(const Bytes &bytes);
