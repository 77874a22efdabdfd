/*
 * Builds read and write requests as byte strings and judges the bytes that come back. The builders
 * lay out the fields and leave the closing two bytes to AppendCrc; the checks verify through
 * CrcMatches, which expects the same byte order. CheckReadReply reports where the data lies in the
 * caller's buffer instead of copying it, and IsWriteResponse compares a response with the request
 * that was sent. No state is kept between calls.
 */
#include "modbus/ModbusFrame.h"

#include <algorithm>

void AppendCrc(ByteString &frame) {
    // Computed before the first push_back, so the CRC does not cover its own bytes. A CRC of
    // 0x1234 goes out as 34 12.
    const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

bool CrcMatches(const uint8_t *frame, uint32_t lengthBeforeCrc) {
    const uint16_t crc = Crc16(frame, lengthBeforeCrc);
    return frame[lengthBeforeCrc] == (crc & 0xFF) && frame[lengthBeforeCrc + 1] == (crc >> 8);
}

namespace {

uint8_t High(uint32_t v) {
    return static_cast<uint8_t>((v >> 8) & 0xFF);
}
uint8_t Low(uint32_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}

} // namespace

ByteString BuildReadRequest(uint8_t station, uint8_t function, uint16_t start, uint16_t quantity) {
    ByteString frame{station, function, High(start), Low(start), High(quantity), Low(quantity)};
    AppendCrc(frame);
    return frame;
}

ByteString BuildWriteSingle(uint8_t station, uint8_t function, uint16_t address, uint16_t value) {
    ByteString frame{station, function, High(address), Low(address), High(value), Low(value)};
    AppendCrc(frame);
    return frame;
}

ByteString BuildWritePair(uint8_t station, uint16_t address, uint32_t value) {
    ByteString frame{station,
                     FC_WRITE_MULTIPLE_REGISTERS,
                     High(address),
                     Low(address),
                     0x00,
                     0x02,
                     0x04,
                     static_cast<uint8_t>(value >> 24),
                     static_cast<uint8_t>(value >> 16),
                     static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value)};
    AppendCrc(frame);
    return frame;
}

uint32_t ExpectedReadByteCount(uint8_t function, uint32_t quantity) {
    // Bits are packed eight to a byte, rounded up: 10 coils take (10 + 7) / 8 = 2 bytes, 10
    // registers take 20.
    if (function == FC_READ_COILS || function == FC_READ_DISCRETE_INPUTS)
        return (quantity + 7) / 8;
    return quantity * 2;
}

ReadReply CheckReadReply(const uint8_t *bytes, uint32_t size, uint8_t station, uint8_t function,
                         uint32_t expectedByteCount) {
    ReadReply reply;
    if (!bytes)
        return reply;
    uint32_t p = 0;
    // Written as p + 1 < size because size - 1 would wrap around for an empty reply.
    while (p + 1 < size && !(bytes[p] == station && bytes[p + 1] == function))
        ++p;
    if (p + 1 >= size)
        return reply; // NoFrame
    // Station, function, count, data, two CRC bytes: all must have arrived.
    reply.check = ReplyCheck::BadCrc;
    if (p + 2 >= size)
        return reply;
    const uint32_t n = bytes[p + 2];
    // The 5 is the three header bytes and the CRC: with p = 2 and n = 4, 11 bytes must be there.
    // The 64-bit sum cannot wrap.
    if (static_cast<uint64_t>(p) + n + 5 > size)
        return reply;
    if (!CrcMatches(bytes + p, n + 3))
        return reply;
    // Compared only after the CRC matched, so a count garbled on the line is reported as BadCrc.
    if (n != expectedByteCount) {
        reply.check = ReplyCheck::WrongByteCount;
        return reply;
    }
    // A second answer of the station after this one: one of the two came late
    // for an earlier request, and nothing tells which.
    for (uint32_t q = p + n + 5; q + 1 < size; ++q) {
        if (bytes[q] == station && bytes[q + 1] == function) {
            reply.check = ReplyCheck::TwoAnswers;
            return reply;
        }
    }
    reply.check = ReplyCheck::Ok;
    reply.dataPos = p + 3;
    reply.dataCount = n;
    return reply;
}

bool IsWriteResponse(const ByteString &request, const uint8_t *bytes, uint32_t size) {
    if (!bytes || size != 8 || request.size() < 8)
        return false;
    // This response is shorter than its request and carries a CRC of its own, so six bytes are
    // compared and the CRC is computed afresh.
    if (request[1] == FC_WRITE_MULTIPLE_REGISTERS) {
        for (uint32_t i = 0; i < 6; ++i)
            if (bytes[i] != request[i])
                return false;
        return CrcMatches(bytes, 6);
    }
    if (request.size() != 8)
        return false;
    for (uint32_t i = 0; i < 8; ++i)
        if (bytes[i] != request[i])
            return false;
    return true;
}
