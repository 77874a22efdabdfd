/*
 * Puts a refused reply into words for the trace. RefusedReplyOutcome finds the first spot where
 * the station answers, normally or with an exception, and tests the frame there for length, CRC,
 * byte count and a second answer. The first test that fails supplies the text, so their order
 * decides which cause is named. An exception frame with a matching CRC gets its text from
 * DescribeException, which builds on ExceptionName.
 */
#include "modbus/ModbusReplyCause.h"

#include <cstdio>

namespace {

constexpr uint8_t kExceptionBit = 0x80;
constexpr uint32_t kExceptionFrame = 5; // station, function | 0x80, code, CRC
constexpr uint32_t kCrcBytes = 2;

bool IsRead(uint8_t function) {
    return function >= FC_READ_COILS && function <= FC_READ_INPUT_REGISTERS;
}

} // namespace

std::string ExceptionName(uint8_t code) {
    switch (code) {
    case 1:
        return "illegal function";
    case 2:
        return "illegal data address";
    case 3:
        return "illegal data value";
    case 4:
        return "server device failure";
    case 5:
        return "acknowledge";
    case 6:
        return "server device busy";
    case 8:
        return "memory parity error";
    case 10:
        return "gateway path unavailable";
    case 11:
        return "gateway target device failed to respond";
    default: {
        char text[24];
        std::snprintf(text, sizeof text, "exception %02X", static_cast<unsigned>(code));
        // Returned as a std::string, so the text outlives the local buffer.
        return text;
    }
    }
}

std::string DescribeException(uint8_t code) {
    char number[8];
    std::snprintf(number, sizeof number, "%02X", static_cast<unsigned>(code));
    // The number is hexadecimal: code 11 gives "exception 0B (gateway target device failed to
    // respond)".
    return std::string("exception ") + number + " (" + ExceptionName(code) + ")";
}

std::string RefusedReplyOutcome(const uint8_t *bytes, uint32_t size, uint8_t station, uint8_t function,
                                uint32_t frameLength) {
    if (bytes == nullptr || size == 0)
        return "FAIL no reply";
    // The first place where the station answers this function, as the
    // driver looks for it; bytes before it are stale.
    uint32_t at = 0;
    // Unlike CheckReadReply, this scan also stops at an exception: for function 3 it accepts 03 or
    // 83.
    while (at + 1 < size &&
           !(bytes[at] == station && (bytes[at + 1] == function || bytes[at + 1] == (function | kExceptionBit))))
        ++at;
    if (at + 1 >= size) {
        if (size >= 2 && bytes[0] != station)
            return "FAIL other station " + std::to_string(bytes[0]);
        return "FAIL no frame of the request";
    }
    const uint8_t *frame = bytes + at;
    const uint32_t left = size - at;
    if (frame[1] == (function | kExceptionBit)) {
        if (left < kExceptionFrame)
            return "FAIL cut reply";
        if (!CrcMatches(frame, kExceptionFrame - kCrcBytes))
            return "FAIL bad CRC";
        return "EXCEPTION " + DescribeException(frame[2]);
    }
    uint32_t length = frameLength;
    if (IsRead(function)) {
        // The count is the third byte, so it must have arrived before frame[2] is read.
        if (left < 3)
            return "FAIL cut reply";
        length = 3u + frame[2] + kCrcBytes; // the frame as its own byte count makes it
    }
    if (left < length)
        return "FAIL cut reply";
    if (!CrcMatches(frame, length - kCrcBytes))
        return "FAIL bad CRC";
    // Only a read can differ here, since other functions keep length at frameLength.
    if (length != frameLength)
        return "FAIL wrong byte count";
    for (uint32_t next = at + length; next + 1 < size; ++next) {
        if (bytes[next] == station && (bytes[next + 1] == function || bytes[next + 1] == (function | kExceptionBit)))
            return "FAIL two answers";
    }
    // Reached when the frame passed each test above, so no closer cause can be named.
    return "FAIL not the answer to the request";
}
