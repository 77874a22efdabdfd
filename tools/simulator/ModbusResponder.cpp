#include "tools/simulator/ModbusResponder.h"

#include <iterator>

#include "modbus/ModbusFrame.h"
#include "tools/simulator/SimulatorFaults.h"

namespace simulator {

namespace {

constexpr uint8_t kBroadcast = 0;
constexpr uint8_t kLastStation = 247;

uint16_t Word(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void PutWord(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

std::vector<uint8_t> Exception(uint8_t function, uint8_t code) {
    return {static_cast<uint8_t>(function | 0x80), code};
}

bool IsRead(uint8_t function) {
    return function >= 1 && function <= 4;
}

// Whether a read request body names a range that covers `address`.
bool ReadCovers(const uint8_t *body, size_t size, uint16_t address) {
    if (size != 5 || !IsRead(body[0]))
        return false;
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
    uint32_t count = 1;
    if (IsRead(function) || function == 16)
        count = Word(body + 3);
    else if (function != 5 && function != 6)
        return 0;
    for (uint8_t code = 1; code <= kLastExceptionCode; ++code) {
        const uint32_t address = kExceptionAddressBase + code;
        if (address >= start && address < start + count)
            return code;
    }
    return 0;
}

bool RangeFits(uint32_t start, uint32_t count) {
    return start + count <= ModbusStation::kElements;
}

} // namespace

bool HasValidCrc(const uint8_t *frame, size_t size) {
    return size >= 4 && CrcMatches(frame, static_cast<uint32_t>(size - 2));
}

bool ModbusResponder::AddStation(uint8_t address) {
    if (address == kBroadcast || address > kLastStation)
        return false;
    if (!Serves(address))
        stations.emplace(address, std::make_unique<ModbusStation>(address));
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
    const size_t bodySize = size - 3;

    if (address == kBroadcast) {
        // Only writes make sense to every station at once; nobody answers.
        if (!IsRead(body[0])) {
            for (auto &station : stations)
                Execute(*station.second, body, bodySize);
        }
        return {};
    }
    ModbusStation *station = Station(address);
    if (station == nullptr || address == kSilentStation)
        return {};

    // The answer of the next station, for a master's check of the address.
    const bool otherStation = ReadCovers(body, bodySize, kWrongStationAddress);
    std::vector<uint8_t> reply{static_cast<uint8_t>(otherStation ? address % kLastStation + 1 : address)};
    const uint8_t refusal = TriggeredException(body, bodySize);
    const std::vector<uint8_t> replyBody =
        refusal != 0 ? Exception(body[0], refusal) : Execute(*station, body, bodySize);
    reply.insert(reply.end(), replyBody.begin(), replyBody.end());
    AppendCrc(reply);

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

std::vector<uint8_t> ModbusResponder::Execute(ModbusStation &station, const uint8_t *body, size_t size) {
    const uint8_t function = body[0];
    std::vector<uint8_t> reply{function};
    switch (function) {
    case 1:
    case 2: {
        if (size != 5)
            return Exception(function, kIllegalDataValue);
        const uint16_t start = Word(body + 1);
        const uint16_t count = Word(body + 3);
        if (count < 1 || count > 2000)
            return Exception(function, kIllegalDataValue);
        if (!RangeFits(start, count))
            return Exception(function, kIllegalDataAddress);
        const size_t bytes = (count + 7u) / 8u;
        reply.push_back(static_cast<uint8_t>(bytes));
        reply.resize(2 + bytes, 0);
        for (uint16_t i = 0; i < count; ++i) {
            const auto element = static_cast<uint16_t>(start + i);
            const bool on = function == 1 ? station.Coil(element) : station.DiscreteInput(element);
            if (on)
                reply[2 + i / 8] = static_cast<uint8_t>(reply[2 + i / 8] | (1u << (i % 8)));
        }
        return reply;
    }
    case 3:
    case 4: {
        if (size != 5)
            return Exception(function, kIllegalDataValue);
        const uint16_t start = Word(body + 1);
        const uint16_t count = Word(body + 3);
        if (count < 1 || count > 125)
            return Exception(function, kIllegalDataValue);
        if (!RangeFits(start, count))
            return Exception(function, kIllegalDataAddress);
        reply.push_back(static_cast<uint8_t>(2 * count));
        for (uint16_t i = 0; i < count; ++i) {
            const auto element = static_cast<uint16_t>(start + i);
            PutWord(reply, function == 3 ? station.HoldingRegister(element) : station.InputRegister(element));
        }
        return reply;
    }
    case 5: {
        if (size != 5)
            return Exception(function, kIllegalDataValue);
        const uint16_t value = Word(body + 3);
        if (value != 0xFF00 && value != 0x0000)
            return Exception(function, kIllegalDataValue);
        station.SetCoil(Word(body + 1), value == 0xFF00);
        return std::vector<uint8_t>(body, body + size);
    }
    case 6: {
        if (size != 5)
            return Exception(function, kIllegalDataValue);
        station.SetHoldingRegister(Word(body + 1), Word(body + 3));
        return std::vector<uint8_t>(body, body + size);
    }
    case 16: {
        if (size < 6)
            return Exception(function, kIllegalDataValue);
        const uint16_t start = Word(body + 1);
        const uint16_t count = Word(body + 3);
        const uint8_t byteCount = body[5];
        if (count < 1 || count > 123 || byteCount != 2 * count || size != 6u + byteCount)
            return Exception(function, kIllegalDataValue);
        if (!RangeFits(start, count))
            return Exception(function, kIllegalDataAddress);
        for (uint16_t i = 0; i < count; ++i)
            station.SetHoldingRegister(static_cast<uint16_t>(start + i), Word(body + 6 + 2 * i));
        PutWord(reply, start);
        PutWord(reply, count);
        return reply;
    }
    default:
        return Exception(function, kIllegalFunction);
    }
}

} // namespace simulator
