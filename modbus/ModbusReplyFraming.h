// Where a Modbus RTU reply to one request ends: an exception reply is 5 bytes,
// a read reply 5 plus its byte count, a write response 8, each from the first
// place where the station and the function (or the function with bit 7 set)
// appear.
#pragma once

#include "serial/ReplyFraming.h"

class ModbusReplyFraming final : public ReplyFraming {
public:
    // `expected`: the length of the whole reply the request asks for.
    ModbusReplyFraming(uint8_t station, uint8_t function, uint32_t expected)
        : station(station), function(function), expected(expected) {}

    uint32_t MoreNeeded(const uint8_t *bytes, size_t size) const override;

private:
    uint8_t station;
    uint8_t function;
    uint32_t expected;
};
