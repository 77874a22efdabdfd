/*
 * Answers the requests that reach a simulated port and remembers, per element, what the device
 * held once it had dealt with them. OnFrame drives this: Prepare renews the values a read asks for
 * and lists the elements, the simulator answers, the records take the new values, and the chosen
 * fault then decides which bytes go back and when. The lookups read those records, while
 * FrameOnTheLineCarries searches the bytes kept by Send. Attach has to come first, because sending
 * needs its platform and port name.
 */
#include "tests/module/CheckedDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "modbus/ModbusFrame.h"
#include "tools/simulator/ModbusResponder.h"
#include "tools/simulator/SimulatorFaults.h"
#include "zascii/ZAsciiInstrument.h"

namespace campaign {

namespace {

using Bytes = std::vector<uint8_t>;

// Modbus puts the high byte first: 0x01 0x2C gives 300.
uint16_t Word(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

Bytes WithCrc(Bytes frame) {
    ByteString withCrc(frame.begin(), frame.end());
    AppendCrc(withCrc);
    return Bytes(withCrc.begin(), withCrc.end());
}

// Whether the fault leaves bytes on the line that a check may take for a
// frame by chance: bytes added, dropped or cut off, or a late answer that may
// run into the next one. Not a proper answer in another station's name, a
// single flipped bit (a CRC-16 finds every one) or noise that holds no frame.
bool MayPassItsCheckByChance(AnswerFault fault) {
    switch (fault) {
    case AnswerFault::LateLeftQueued:
    case AnswerFault::SlowerThanTimeout:
    case AnswerFault::Partial:
    case AnswerFault::NoiseBefore:
    case AnswerFault::NoiseInside:
    case AnswerFault::NoiseAfter:
    case AnswerFault::DroppedByte:
        return true;
    default:
        return false;
    }
}

// Every Z-ASCII request in a chunk, as the simulator finds them.
std::vector<ZAsciiRequest> ZAsciiRequests(const Bytes &chunk) {
    std::vector<ZAsciiRequest> found;
    const char *bytes = reinterpret_cast<const char *>(chunk.data());
    size_t pos = 0;
    while (pos < chunk.size()) {
        ZAsciiRequest request;
        size_t consumed = 0;
        const ZAsciiParse parse = ParseZAsciiRequest(bytes + pos, chunk.size() - pos, &request, &consumed);
        // An incomplete tail ends the scan, and the requests found before it still count.
        if (parse == ZAsciiParse::Incomplete)
            break;
        // Moving on by a single byte lets a request be found behind noise.
        if (parse == ZAsciiParse::Invalid) {
            ++pos;
            continue;
        }
        found.push_back(request);
        pos += consumed;
    }
    return found;
}

} // namespace

const char *AnswerFaultName(AnswerFault fault) {
    switch (fault) {
    case AnswerFault::None:
        return "None";
    case AnswerFault::NoReply:
        return "NoReply";
    case AnswerFault::LateLeftQueued:
        return "LateLeftQueued";
    case AnswerFault::SlowerThanTimeout:
        return "SlowerThanTimeout";
    case AnswerFault::Partial:
        return "Partial";
    case AnswerFault::NoiseBefore:
        return "NoiseBefore";
    case AnswerFault::NoiseInside:
        return "NoiseInside";
    case AnswerFault::NoiseAfter:
        return "NoiseAfter";
    case AnswerFault::DroppedByte:
        return "DroppedByte";
    case AnswerFault::FlippedBit:
        return "FlippedBit";
    case AnswerFault::WrongStation:
        return "WrongStation";
    case AnswerFault::Burst64K:
        return "Burst64K";
    case AnswerFault::Trickle:
        return "Trickle";
    }
    return "?";
}

// The order of the records map. The protocol is part of the key, so a register and a parameter
// with equal station and number stay two elements.
bool Element::operator<(const Element &other) const {
    return std::tie(zascii, station, number) < std::tie(other.zascii, other.station, other.number);
}

// Seed 0 gives the same values as seed 1.
CheckedDevice::CheckedDevice(simulator::LineSimulator &devices, LateAnswers late, uint32_t seed)
    : devices(devices), late(late), valueState(seed == 0 ? 1 : seed) {}

void CheckedDevice::Attach(SimulatedPlatform &platform, const std::string &name) {
    sim = &platform;
    port = name;
    // The handler keeps a pointer to this object, which must therefore neither move nor go away
    // while the platform can still deliver frames.
    platform.SetDevice(name, [this](const SimulatedPlatform::Frame &frame) { OnFrame(frame); });
}

bool CheckedDevice::HeldAtLastRequest(const Element &element, int32_t *value) const {
    const auto found = records.find(element);
    if (found == records.end())
        return false;
    *value = found->second.value;
    return true;
}

bool CheckedDevice::LastRequestCovering(const Element &element, uint64_t *index) const {
    const auto found = records.find(element);
    if (found == records.end())
        return false;
    *index = found->second.request;
    return true;
}

// Byte i arrives at `at` + i * perByteMs: three bytes from 120 with 1 ms between them arrive at
// 120, 121 and 122. With 0 they arrive together.
void CheckedDevice::Send(uint64_t at, const Bytes &bytes, uint32_t perByteMs) {
    sim->ScheduleBytes(port, at, bytes, perByteMs);
    for (size_t i = 0; i < bytes.size(); ++i)
        sent.push_back(SentByte{at + i * perByteMs, bytes[i]});
    // What is older than any call's window is of no use any more.
    const uint64_t keepFrom = sim->Now() > kSentKeptMs ? sim->Now() - kSentKeptMs : 0;
    // The queue is in order of sending, not of arrival, so a late byte at the front holds back
    // older ones behind it. They change no result, as the search picks its bytes by time.
    while (!sent.empty() && sent.front().time < keepFrom)
        sent.pop_front();
}

bool CheckedDevice::FrameOnTheLineCarries(const Element &element, int32_t value, uint64_t from, uint64_t to) const {
    if (element.zascii)
        return false;
    std::vector<SentByte> window;
    for (const SentByte &byte : sent) {
        if (byte.time >= from && byte.time <= to)
            window.push_back(byte);
    }
    // A late answer can arrive among the bytes of a later one, so the line is rebuilt by arrival.
    // The stable sort keeps bytes of equal time in the order they were sent.
    std::stable_sort(window.begin(), window.end(),
                     [](const SentByte &a, const SentByte &b) { return a.time < b.time; });
    Bytes line;
    for (const SentByte &byte : window)
        line.push_back(byte.value);
    // Noise can shift a frame, so a start is tried at each offset. Five bytes are the least a
    // reply takes: station, function, byte count and two of CRC.
    for (size_t p = 0; p + 5 <= line.size(); ++p) {
        if (line[p] != element.station || line[p + 1] != 3)
            continue;
        const size_t n = line[p + 2];
        // With n = 2 the frame takes 7 bytes, and the CRC covers the first 5 of them. The size
        // test comes first so that the check stays inside the line.
        if (p + n + 5 > line.size() || !CrcMatches(line.data() + p, static_cast<uint32_t>(n + 3)))
            continue;
        // A read reply names no address, so a match in any of its registers counts. An odd last
        // byte is left out.
        for (size_t i = 0; i + 1 < n; i += 2) {
            if (Word(&line[p + 3 + i]) == static_cast<uint16_t>(value))
                return true;
        }
    }
    return false;
}

uint64_t CheckedDevice::LastRequestTime(const Element &element) const {
    const auto found = records.find(element);
    return found == records.end() ? 0 : found->second.time;
}

bool CheckedDevice::HeldEarlier(const Element &element, int32_t value) const {
    const auto found = records.find(element);
    if (found == records.end())
        return false;
    for (int32_t earlier : found->second.earlier) {
        if (earlier == value)
            return true;
    }
    return false;
}

int32_t CheckedDevice::HeldNow(const Element &element) const {
    // The simulator keeps a parameter as text; atoi takes its leading integer and gives 0 when
    // there is none.
    if (element.zascii)
        return std::atoi(devices.ZAscii().ValueText(element.station, element.number).c_str());
    ModbusStation *station = devices.Modbus().Station(static_cast<uint8_t>(element.station));
    return station == nullptr ? -1 : station->holdingRegisters[static_cast<uint16_t>(element.number)];
}

std::string CheckedDevice::RecentExchanges() const {
    std::string text;
    // Each request leaves one line, so `requests` modulo the size is the oldest slot. After 10
    // requests slots 0 and 1 hold #8 and #9, and reading starts at slot 2 with #2. While the ring
    // is still filling, the start is slot 0.
    for (size_t i = 0; i < recent.size(); ++i)
        text += recent[(requests + i) % recent.size()];
    return text;
}

void CheckedDevice::Note(uint64_t time, const Bytes &request, AnswerFault fault, const Bytes &answer) {
    const auto printable = [](const Bytes &bytes) {
        std::string text;
        for (size_t i = 0; i < bytes.size() && i < 48; ++i) {
            char byte[8];
            std::snprintf(byte, sizeof byte, bytes[i] >= 0x20 && bytes[i] < 0x7F ? "%c" : "<%02X>", bytes[i]);
            text += byte;
        }
        return bytes.size() > 48 ? text + "..." : text;
    };
    char head[64];
    // OnFrame has already counted this request, hence the minus 1 for its index, here and for the
    // ring slot below.
    std::snprintf(head, sizeof head, "  %llu ms #%llu ", static_cast<unsigned long long>(time),
                  static_cast<unsigned long long>(requests - 1));
    std::string line = head + printable(request) + " -> " + AnswerFaultName(fault) + " " + printable(answer) + "\n";
    if (recent.size() < kRecent)
        recent.push_back(line);
    else
        recent[(requests - 1) % kRecent] = line;
}

int32_t CheckedDevice::NextValue() {
    // A small generator of its own, so that values do not depend on the
    // faults chosen; 1..30000 reads back the same as a short and a word.
    valueState = valueState * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the lowest 8 are dropped.
    return static_cast<int32_t>(1 + (valueState >> 8) % 30000u);
}

// Must run before the simulator answers, so that a read's answer carries the new values. The chunk
// is taken as Modbus only when it holds no Z-ASCII request.
std::vector<Element> CheckedDevice::Prepare(const Bytes &request) {
    std::vector<Element> covered;
    const std::vector<ZAsciiRequest> texts = ZAsciiRequests(request);
    if (!texts.empty()) {
        for (const ZAsciiRequest &text : texts) {
            if (!devices.ZAscii().Serves(text.station))
                continue;
            // A write gets no new value here; what it stores is read back after the answer.
            if (text.read)
                devices.ZAscii().SetValue(text.station, text.parameter, NextValue());
            covered.push_back(Element{true, text.station, text.parameter});
        }
        return covered;
    }
    // The length test guards the fixed fields read below, up to byte 5.
    if (!simulator::HasValidCrc(request.data(), request.size()) || request.size() < 8)
        return covered;
    ModbusStation *station = devices.Modbus().Station(request[0]);
    if (station == nullptr)
        return covered;
    const uint8_t function = request[1];
    const uint16_t start = Word(&request[2]);
    uint32_t count = 0;
    // Functions other than 3, 6 and 16 keep a count of 0 and so cover no element.
    if (function == 3 || function == 16)
        count = Word(&request[4]);
    else if (function == 6)
        count = 1;
    // 125 registers are the most a Modbus read may ask for; a larger count changes and covers
    // nothing.
    if (count > 125)
        return covered;
    // The second condition keeps a range that runs past the last register inside the table.
    for (uint32_t i = 0; i < count && start + i < ModbusStation::kElements; ++i) {
        const auto address = static_cast<uint16_t>(start + i);
        if (function == 3)
            station->holdingRegisters[address] = static_cast<uint16_t>(NextValue());
        covered.push_back(Element{false, request[0], address});
    }
    return covered;
}

void CheckedDevice::OnFrame(const SimulatedPlatform::Frame &frame) {
    const uint64_t index = requests++;
    const std::vector<Element> covered = Prepare(frame.bytes);
    const Bytes answer = devices.Answer(frame.bytes);
    // Recorded before a fault is chosen: a fault touches the way back, so the device has carried
    // out the request even if the driver hears nothing. HeldNow runs after the answer and so
    // includes a write.
    for (const Element &element : covered) {
        auto found = records.find(element);
        Record record{index, frame.time, HeldNow(element), {-1, -1, -1, -1}};
        if (found != records.end()) {
            // The last value moves to the front of the earlier ones and the oldest drops out:
            // value 7 with {5, 3, -1, -1}, now 9, becomes 9 with {7, 5, 3, -1}. Here -1 fills
            // slots without a request yet.
            record.earlier[0] = found->second.value;
            for (int i = 1; i < kEarlierValues; ++i)
                record.earlier[i] = found->second.earlier[i - 1];
        }
        records[element] = record;
    }
    // A request the simulator leaves unanswered uses up its index without the fault chooser being
    // asked.
    if (answer.empty()) {
        Note(frame.time, frame.bytes, AnswerFault::NoReply, answer);
        return;
    }

    const AnswerFault fault = faults ? faults(index) : AnswerFault::None;
    Note(frame.time, frame.bytes, fault, answer);
    if (MayPassItsCheckByChance(fault) && ZAsciiRequests(frame.bytes).empty())
        ++spoiledModbusAnswers;
    const uint64_t prompt = frame.time + 20;
    switch (fault) {
    case AnswerFault::NoReply:
        return;
    case AnswerFault::LateLeftQueued:
        Send(frame.time + late.leftQueuedMs, answer, 1);
        return;
    case AnswerFault::SlowerThanTimeout:
        Send(frame.time + late.slowerMs, answer, 1);
        return;
    case AnswerFault::Burst64K:
        Send(prompt, answer, 1);
        // Scheduled directly and not through Send, so these 65536 bytes are not kept for the
        // search. They come 2 ms after the answer's last byte.
        sim->ScheduleBytes(port, prompt + answer.size() + 1, Bytes(65536, 0xA5), 0); // holds no frame
        return;
    case AnswerFault::Trickle:
        Send(prompt, answer, 1);
        // 250 bytes at 20 ms apart make the 5 s.
        Send(prompt + answer.size() + 5, Bytes(250, 0x5A), 20);
        return;
    default:
        // An answer without a fault passes here too, and Spoiled returns it unchanged.
        Send(prompt, Spoiled(fault, frame.bytes, answer), 1);
        return;
    }
}

// Works on its own copy of the answer, which must not be empty, since the middle byte is removed
// or changed in place; OnFrame has returned before this for an empty one. For 7 bytes the middle
// index is 3, and a partial answer keeps 3 bytes.
Bytes CheckedDevice::Spoiled(AnswerFault fault, const Bytes &request, Bytes answer) const {
    const auto middle = static_cast<std::ptrdiff_t>(answer.size() / 2);
    switch (fault) {
    case AnswerFault::Partial:
        answer.resize(answer.size() / 2);
        return answer;
    case AnswerFault::NoiseBefore:
        answer.insert(answer.begin(), {0xFF, 0xFE});
        return answer;
    case AnswerFault::NoiseInside:
        answer.insert(answer.begin() + middle, 0x55);
        return answer;
    case AnswerFault::NoiseAfter:
        answer.insert(answer.end(), {0xFF, 0xFE});
        return answer;
    case AnswerFault::DroppedByte:
        answer.erase(answer.begin() + middle);
        return answer;
    case AnswerFault::FlippedBit:
        answer[answer.size() / 2] ^= 0x04;
        return answer;
    case AnswerFault::WrongStation: {
        const std::vector<ZAsciiRequest> texts = ZAsciiRequests(request);
        if (texts.empty()) {
            // The old CRC is cut off and a new one made after the station changes, so the frame
            // passes its CRC and the station alone gives it away. Station 255 wraps to 0.
            answer.resize(answer.size() - 2);
            answer[0] = static_cast<uint8_t>(answer[0] + 1);
            return WithCrc(answer);
        }
        std::string text;
        for (ZAsciiRequest other : texts) {
            char station[8];
            std::snprintf(station, sizeof station, "%03d", (other.station + 1) % 1000);
            // Puts the next station's three digits behind the first character: 7 becomes 008, and
            // 999 becomes 000. `other.station` stays as it was, so the value below is still that
            // of the station asked.
            other.ackText.replace(1, 3, station);
            text += other.read ? BuildReadReply(other, devices.ZAscii().ValueText(other.station, other.parameter))
                               : BuildWriteAcknowledgement(other);
        }
        return Bytes(text.begin(), text.end());
    }
    default:
        return answer;
    }
}

} // namespace campaign
