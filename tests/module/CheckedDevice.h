// The tool's simulator as the device on a port of the simulated platform,
// with a record of what it held for every element when it answered the last
// request that covered the element, so that a value a driver reports can be
// checked against it. Values change before every read is answered, so an
// answer taken for another request, or a cached value the driver should have
// forgotten, shows. A fault chosen per request spoils that request's answer
// on its way back.
//
// Elements are Modbus holding registers (station, wire address) and Z-ASCII
// parameters (station, number); the other Modbus tables are served but not
// recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/serial/support/SimulatedPlatform.h"
#include "tools/simulator/LineSimulator.h"

namespace campaign {

enum class AnswerFault {
    None,
    NoReply,
    LateLeftQueued,    // arrives after the call gave up, left in the queue
    SlowerThanTimeout, // every answer later than the time-out
    Partial,           // only the first half
    NoiseBefore,
    NoiseInside,
    NoiseAfter,
    DroppedByte,  // the middle byte missing
    FlippedBit,   // one bit of the middle byte inverted
    WrongStation, // a proper answer naming the next station
    Burst64K,     // the answer, then 64 KiB of noise at once
    Trickle,      // the answer, then a noise byte every 20 ms for 5 s
};
const char *AnswerFaultName(AnswerFault fault);

struct Element {
    bool zascii;
    int32_t station;
    int32_t number; // Modbus wire address or Z-ASCII parameter

    bool operator<(const Element &other) const;
};

class CheckedDevice {
public:
    // The fault for the request with this index (0 = the first the device saw).
    using FaultChooser = std::function<AnswerFault(uint64_t requestIndex)>;

    // When the late answers arrive, in ms after their request. Past the
    // drivers' wait for the first byte (the framed exchange's is the time-out
    // and the longest reply's time on the line), and before twice the
    // time-out, so that the next call's recovery throws them away: a later
    // answer can land in the next exchange (see the README).
    struct LateAnswers {
        uint32_t leftQueuedMs;
        uint32_t slowerMs;
    };

    CheckedDevice(simulator::LineSimulator &devices, LateAnswers late, uint32_t seed = 1);

    // Serves port `name` of `sim` from now on (one platform at a time).
    void Attach(SimulatedPlatform &sim, const std::string &name);
    void ChooseFaults(FaultChooser chooser) { faults = std::move(chooser); }

    // What the device held for `element` right after it answered the last
    // request covering it; false when no request covered it yet.
    bool HeldAtLastRequest(const Element &element, int32_t *value) const;
    // What it holds now.
    int32_t HeldNow(const Element &element) const;
    uint64_t Requests() const { return requests; }
    // How many Modbus answers went out spoiled in a way their CRC may miss:
    // bytes added, dropped or cut off, noise around them, or a late answer
    // that may run into the next one. A proper answer in another station's
    // name, a single flipped bit (which a CRC-16 always finds) and noise that
    // holds no frame do not count.
    uint64_t SpoiledModbusAnswers() const { return spoiledModbusAnswers; }
    // Whether `value` is what the device held for `element` at one of the
    // kEarlierValues requests covering it before the last: a value handed out
    // for the wrong request, where a value no request ever carried is a
    // spoiled answer that passed its check by chance (a 16-bit CRC lets one
    // corruption in 65536 through).
    static constexpr int kEarlierValues = 4;
    bool HeldEarlier(const Element &element, int32_t value) const;
    // Whether the bytes the device put on the line between the virtual times
    // `from` and `to`, in the order they arrived, hold a Modbus read reply of
    // the element's station that passes its CRC and carries `value`: a
    // corruption (noise inside a reply, two answers mixed) that the CRC let
    // through by chance. Always false for Z-ASCII.
    bool FrameOnTheLineCarries(const Element &element, int32_t value, uint64_t from, uint64_t to) const;
    // When the last request covering `element` left; 0 when none did.
    uint64_t LastRequestTime(const Element &element) const;
    // The index of the last request covering `element`; false when none did.
    bool LastRequestCovering(const Element &element, uint64_t *index) const;
    // The last few requests and what went back, for a problem's report.
    std::string RecentExchanges() const;

private:
    struct Record {
        uint64_t request;
        uint64_t time; // when the request's last byte left
        int32_t value;
        int32_t earlier[kEarlierValues]; // the values of the requests before, newest first
    };

    void OnFrame(const SimulatedPlatform::Frame &frame);
    // Changes the values a read request asks for and lists every element
    // the request covers.
    std::vector<Element> Prepare(const std::vector<uint8_t> &request);
    std::vector<uint8_t> Spoiled(AnswerFault fault, const std::vector<uint8_t> &request,
                                 std::vector<uint8_t> answer) const;
    int32_t NextValue();

    simulator::LineSimulator &devices;
    LateAnswers late;
    uint32_t valueState;
    SimulatedPlatform *sim = nullptr;
    std::string port;
    FaultChooser faults;
    uint64_t requests = 0;
    uint64_t spoiledModbusAnswers = 0;
    std::map<Element, Record> records;
    struct SentByte {
        uint64_t time; // of its arrival
        uint8_t value;
    };
    static constexpr uint64_t kSentKeptMs = 20000;
    // Schedules bytes on the port and keeps them for FrameOnTheLineCarries.
    void Send(uint64_t at, const std::vector<uint8_t> &bytes, uint32_t perByteMs);
    std::deque<SentByte> sent;

    std::vector<std::string> recent; // a ring of kRecent lines
    static constexpr size_t kRecent = 8;
    void Note(uint64_t time, const std::vector<uint8_t> &request, AnswerFault fault,
              const std::vector<uint8_t> &answer);
};

} // namespace campaign
