// A tag's value as the user types it and as the tool shows it, in the slot of
// the tag's data type.
#pragma once

#include <cstdint>
#include <string>

#include "framework/TagRecords.h"
#include "tools/ToolOptions.h"

// Fills the slot of `dataType` from the text; false with a reason when the
// text is no value of that type. Ranges: bit 0/1 (on/off, true/false), short
// -32768..32767, word 0..65535, bcd 0..9999, long -2147483648..4294967295,
// float any finite number a float holds (a non-zero value that would become
// 0 is refused; a Z-ASCII float, sent as an integer, within 32 bits).
bool ParseTagValue(Protocol protocol, int16_t dataType, const std::string &text, TagValue *value, std::string *error);

// The value in the slot of `dataType`; floats in the shortest form that reads
// back as the same float (163837.5, 1234567, 1e-07).
std::string FormatTagValue(int16_t dataType, const TagValue &value);
std::string FormatFloat(float value);

// The raw register contents of the tag's slot: 0x%04X for one register
// (a bcd tag's four digits), 0x%08X for a pair; a bit as 0 or 1.
std::string FormatTagValueHex(int16_t dataType, const TagValue &value);

// The value a write of `value` puts on the line: a Z-ASCII word above 32767
// goes out as its signed 16-bit value and a float as its integer part, a
// Modbus short as its low 16 bits, a bit as 1 only when it is exactly 1.
std::string SentValueText(Protocol protocol, int16_t dataType, const TagValue &value);
