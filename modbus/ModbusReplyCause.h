// What became of a Modbus reply the driver did not take, in the words of the
// frame trace: an exception reply named, or why the bytes are no answer to
// the request. The driver's own checks decide; this only names the outcome.
#pragma once

#include <cstdint>
#include <string>

#include "modbus/ModbusFrame.h"

// "illegal data address" for 02; "exception NN" for codes without a name.
std::string ExceptionName(uint8_t code);
// "exception 02 (illegal data address)".
std::string DescribeException(uint8_t code);

// The outcome of a reply to a request of `station` and `function` whose
// whole frame, CRC included, is `frameLength` bytes (a read's byte count
// implies it): "EXCEPTION exception 02 (illegal data address)", or "FAIL"
// and the cause: cut reply, bad CRC, wrong byte count, two answers, other
// station N, no frame of the request.
std::string RefusedReplyOutcome(const uint8_t *bytes, uint32_t size, uint8_t station, uint8_t function,
                                uint32_t frameLength);
