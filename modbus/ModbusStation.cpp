/*
 * Answers one request body the way a station would. The function code picks a branch, and each
 * branch checks in the same order: body length, then count or value, then address range and
 * missing elements, and only then reads or changes a table. The first check that fails ends the
 * call with an exception body, so a refusal leaves the tables as they were. Tables are indexed by
 * wire address, and 16-bit fields travel high byte first.
 */
#include "modbus/ModbusStation.h"

namespace {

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

// Summed in 32 bits, so a range past the end is seen instead of wrapping: 65535 + 1 = 65536 fits,
// 65535 + 2 does not.
bool RangeFits(uint32_t start, uint32_t count) {
    return start + count <= ModbusStation::kElements;
}

// Whether the range touches an element the station does not have.
bool TouchesMissing(const std::set<uint16_t> &missing, uint32_t start, uint32_t count) {
    // The set is ordered, so the first missing element at or after the start decides: if it lies
    // past the range, so do the rest.
    auto it = missing.lower_bound(static_cast<uint16_t>(start));
    return it != missing.end() && *it < start + count;
}

} // namespace

// Full-size tables make every 16-bit address a valid index, so the branches need no further bounds
// check.
ModbusStation::ModbusStation(uint8_t address)
    : coils(kElements), discreteInputs(kElements), inputRegisters(kElements), holdingRegisters(kElements),
      address(address) {}

std::vector<uint8_t> ModbusStation::Execute(const uint8_t *body, size_t size) {
    if (size == 0)
        return {};
    const uint8_t function = body[0];
    std::vector<uint8_t> reply{function};
    switch (function) {
    case 1:
    case 2: {
        if (size != 5)
            return Exception(function, kIllegalDataValue);
        const uint16_t start = Word(body + 1);
        const uint16_t count = Word(body + 3);
        // The station's own limit can only tighten the fixed 2000, which keeps the byte count at
        // 250 or less, within its single byte.
        if (count < 1 || count > 2000 || count > maxReadBits)
            return Exception(function, kIllegalDataValue);
        if (!RangeFits(start, count) ||
            TouchesMissing(function == 1 ? missingCoils : missingDiscreteInputs, start, count))
            return Exception(function, kIllegalDataAddress);
        // Rounded up to whole bytes: 10 bits give 17 / 8 = 2.
        const size_t bytes = (count + 7u) / 8u;
        reply.push_back(static_cast<uint8_t>(bytes));
        // Zero filled, since the loop only sets ones; padding bits of the last byte stay 0.
        reply.resize(2 + bytes, 0);
        const std::vector<uint8_t> &bits = function == 1 ? coils : discreteInputs;
        for (uint16_t i = 0; i < count; ++i) {
            // Lowest bit first: i = 9 lands in bit 1 of reply[3], the second data byte.
            if (bits[static_cast<uint16_t>(start + i)] != 0)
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
        if (count < 1 || count > 125 || count > maxReadRegisters)
            return Exception(function, kIllegalDataValue);
        if (!RangeFits(start, count) ||
            TouchesMissing(function == 3 ? missingHoldingRegisters : missingInputRegisters, start, count))
            return Exception(function, kIllegalDataAddress);
        reply.push_back(static_cast<uint8_t>(2 * count));
        const std::vector<uint16_t> &registers = function == 3 ? holdingRegisters : inputRegisters;
        for (uint16_t i = 0; i < count; ++i)
            PutWord(reply, registers[static_cast<uint16_t>(start + i)]);
        return reply;
    }
    case 5: {
        if (size != 5)
            return Exception(function, kIllegalDataValue);
        const uint16_t value = Word(body + 3);
        if (value != 0xFF00 && value != 0x0000)
            return Exception(function, kIllegalDataValue);
        // No range check is needed: one element at a 16-bit address always fits the table.
        if (TouchesMissing(missingCoils, Word(body + 1), 1))
            return Exception(function, kIllegalDataAddress);
        coils[Word(body + 1)] = value == 0xFF00 ? 1 : 0;
        return std::vector<uint8_t>(body, body + size);
    }
    case 6: {
        if (size != 5)
            return Exception(function, kIllegalDataValue);
        if (TouchesMissing(missingHoldingRegisters, Word(body + 1), 1))
            return Exception(function, kIllegalDataAddress);
        holdingRegisters[Word(body + 1)] = Word(body + 3);
        return std::vector<uint8_t>(body, body + size);
    }
    case 16: {
        if (size < 6)
            return Exception(function, kIllegalDataValue);
        const uint16_t start = Word(body + 1);
        const uint16_t count = Word(body + 3);
        const uint8_t byteCount = body[5];
        // The three sizes must agree, or the copy below could read past the body: 2 registers need
        // byteCount 4 and size 10.
        if (count < 1 || count > 123 || byteCount != 2 * count || size != 6u + byteCount)
            return Exception(function, kIllegalDataValue);
        if (!RangeFits(start, count) || TouchesMissing(missingHoldingRegisters, start, count))
            return Exception(function, kIllegalDataAddress);
        for (uint16_t i = 0; i < count; ++i)
            holdingRegisters[static_cast<uint16_t>(start + i)] = Word(body + 6 + 2 * i);
        // The reply gives back only start and count, not the values written.
        PutWord(reply, start);
        PutWord(reply, count);
        return reply;
    }
    default:
        return Exception(function, kIllegalFunction);
    }
}
