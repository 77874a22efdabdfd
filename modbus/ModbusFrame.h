// Modbus RTU frames as this master sends them and the checks its replies must
// pass. Multi-byte fields go high byte first, the CRC low byte first.
#pragma once

#include <cstdint>

#include "modbus/Crc16.h"
#include "serial/ByteString.h"

enum : uint8_t {
    FC_READ_COILS = 1,
    FC_READ_DISCRETE_INPUTS = 2,
    FC_READ_HOLDING_REGISTERS = 3,
    FC_READ_INPUT_REGISTERS = 4,
    FC_WRITE_SINGLE_COIL = 5,
    FC_WRITE_SINGLE_REGISTER = 6,
    FC_WRITE_MULTIPLE_REGISTERS = 16,
};

// Appends the CRC of the frame's bytes, low byte first.
void AppendCrc(ByteString &frame);

// Whether the two bytes after the first lengthBeforeCrc bytes are their CRC;
// the caller makes sure the frame holds them.
bool CrcMatches(const uint8_t *frame, uint32_t lengthBeforeCrc);

// Station, function, start, quantity, CRC: 8 bytes.
ByteString BuildReadRequest(uint8_t station, uint8_t function, uint16_t start, uint16_t quantity);

// Write Single Coil / Write Single Register: station, function, address,
// value, CRC: 8 bytes.
ByteString BuildWriteSingle(uint8_t station, uint8_t function, uint16_t address, uint16_t value);

// Write Multiple Registers of one register pair, high half to `address`, low
// half to address + 1: 13 bytes.
ByteString BuildWritePair(uint8_t station, uint16_t address, uint32_t value);

// The data byte count a read reply must carry for `quantity` elements.
uint32_t ExpectedReadByteCount(uint8_t function, uint32_t quantity);

enum class ReplyCheck {
    Ok,
    NoFrame,        // no station/function pair (exception replies among them)
    BadCrc,         // at the first pair; also a frame reaching past the bytes
    WrongByteCount, // a valid frame, but not the size this request implies
    TwoAnswers,     // the station and function appear again after a valid frame
};

struct ReadReply {
    ReplyCheck check = ReplyCheck::NoFrame;
    uint32_t dataPos = 0;   // position of the first data byte
    uint32_t dataCount = 0; // number of data bytes
};

// Looks for the reply frame of a read: the first position where the station
// and function code appear; bytes before it are skipped, later positions are
// not tried. A valid frame followed by the station and function again is
// refused: a late answer to an earlier request may be either of them. Never
// reads past `size` bytes.
ReadReply CheckReadReply(const uint8_t *bytes, uint32_t size, uint8_t station, uint8_t function,
                         uint32_t expectedByteCount);

// Whether the received bytes are exactly the station's response to a write
// request: the echo of a single write, or for Write Multiple Registers the
// station, function, address and register count with a valid CRC.
bool IsWriteResponse(const ByteString &request, const uint8_t *bytes, uint32_t size);
