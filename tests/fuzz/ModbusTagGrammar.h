// The reference model of the Modbus driver's tag addresses: five prefixes, an
// element number and an optional count, read as the documented grammar says.
#pragma once

#include <cstdint>
#include <string>

#include "tests/fuzz/TagOutcome.h"

TagOutcome ParseModbusTag(const std::string &text, int16_t dataType);
