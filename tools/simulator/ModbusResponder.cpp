/*
 * Answers a Modbus frame in stages: check the CRC, pick the station, build a normal or exception
 * reply, then damage it if the range covers a fault address. The stations live in a map keyed by
 * address and keep what is written to them between requests. Because the faults are applied one
 * after another to the same reply, a range that covers several of them gets them combined.
 */
#include "tools/simulator/ModbusResponder.h"

#include <iterator>

#include "modbus/ModbusFrame.h"
#include "tools/simulator/SimulatorFaults.h"
#include "tools/simulator/SimulatorPattern.h"

namespace simulator {

namespace {

constexpr uint8_t kBroadcast = 0;
constexpr uint8_t kLastStation = 247;

uint16_t Word(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::vector<uint8_t> Exception(uint8_t function, uint8_t code) {
    return {static_cast<uint8_t>(function | 0x80), code};
}

bool IsRead(uint8_t function) {
    return function >= 1 && function <= 4;
}

// Whether a read request body names a range that covers `address`.
bool ReadCovers(const uint8_t *body, size_t size, uint16_t address) {
    // A read body is the function, a two-byte start and a two-byte count.
    if (size != 5 || !IsRead(body[0]))
        return false;
    // 32 bits keep the end of the range from wrapping: start 65535 with count 1 ends at 65536. A
    // count of 0 covers nothing.
    const uint32_t start = Word(body + 1);
    const uint32_t count = Word(body + 3);
    return address >= start && address < start + count;
}

// The exception a fault trigger in the request's range asks for; 0 for none.
uint8_t TriggeredException(const uint8_t *body, size_t size) {
    if (size < 5)
        return 0;
    const uint8_t function = body[0];
    const uint32_t start = Word(body + 1);
    // Functions 5 and 6 name a single element and carry a value where the others have a count.
    uint32_t count = 1;
    if (IsRead(function) || function == 16)
        count = Word(body + 3);
    else if (function != 5 && function != 6)
        return 0;
    // Going upwards makes the lowest code win: start 9200 with count 5 covers codes 1 to 4 and
    // gives 1.
    for (uint8_t code = 1; code <= kLastExceptionCode; ++code) {
        const uint32_t address = kExceptionAddressBase + code;
        if (address >= start && address < start + count)
            return code;
    }
    return 0;
}

} // namespace

bool HasValidCrc(const uint8_t *frame, size_t size) {
    return size >= 4 && CrcMatches(frame, static_cast<uint32_t>(size - 2));
}

bool ModbusResponder::AddStation(uint8_t address) {
    if (address == kBroadcast || address > kLastStation)
        return false;
    // Adding a station again keeps the existing one and its current values.
    if (!Serves(address)) {
        auto station = std::make_unique<ModbusStation>(address);
        FillWithPattern(*station);
        stations.emplace(address, std::move(station));
    }
    return true;
}

ModbusStation *ModbusResponder::Station(uint8_t address) {
    const auto found = stations.find(address);
    return found == stations.end() ? nullptr : found->second.get();
}

std::vector<uint8_t> ModbusResponder::Answer(const uint8_t *frame, size_t size) {
    if (!HasValidCrc(frame, size))
        return {}; // a slave stays silent on a damaged frame
    const uint8_t address = frame[0];
    const uint8_t *body = frame + 1;
    // Takes off the address and two CRC bytes. The CRC check requires 4 bytes, so this cannot
    // underflow and body[0] exists.
    const size_t bodySize = size - 3;

    if (address == kBroadcast) {
        // Only writes make sense to every station at once; nobody answers.
        if (!IsRead(body[0])) {
            for (auto &station : stations)
                station.second->Execute(body, bodySize);
        }
        return {};
    }
    ModbusStation *station = Station(address);
    if (station == nullptr || address == kSilentStation)
        return {};

    // The answer of the next station, for a master's check of the address.
    const bool otherStation = ReadCovers(body, bodySize, kWrongStationAddress);
    // The modulo wraps the next address within 1 to 247: 5 becomes 6, 246 becomes 247.
    std::vector<uint8_t> reply{static_cast<uint8_t>(otherStation ? address % kLastStation + 1 : address)};
    const uint8_t refusal = TriggeredException(body, bodySize);
    // A refused request never reaches Execute, so a refused write changes nothing.
    const std::vector<uint8_t> replyBody =
        refusal != 0 ? Exception(body[0], refusal) : station->Execute(body, bodySize);
    reply.insert(reply.end(), replyBody.begin(), replyBody.end());
    AppendCrc(reply);

    // The order matters from here: the CRC must be in place before it is spoiled, and noise is
    // added after the cut so that its bytes stay whole.
    if (ReadCovers(body, bodySize, kBadCrcAddress))
        reply.back() ^= 0x01;
    if (ReadCovers(body, bodySize, kCutReplyAddress))
        reply.resize(reply.size() / 2);
    if (ReadCovers(body, bodySize, kNoiseBeforeAddress))
        reply.insert(reply.begin(), std::begin(kNoiseBytes), std::end(kNoiseBytes));
    if (ReadCovers(body, bodySize, kNoiseAfterAddress))
        reply.insert(reply.end(), std::begin(kNoiseBytes), std::end(kNoiseBytes));
    return reply;
}

} // namespace simulator
