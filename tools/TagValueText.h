// A tag's value as the user types it and as the tool shows it, in the slot of
// the tag's data type.
#pragma once

#include <cstdint>
#include <string>

#include "framework/TagRecords.h"
#include "tools/ToolOptions.h"

// Fills the slot of `dataType` from the text; false with a reason when the
// text is no value of that type. Ranges: bit 0/1 (on/off, true/false), short
// -32768..32767 (Z-ASCII sends any 32-bit number), word 0..65535, bcd
// 0..9999, long -2147483648..4294967295, float any finite number.
bool ParseTagValue(Protocol protocol, int16_t dataType, const std::string &text, TagValue *value, std::string *error);

// The value in the slot of `dataType`.
std::string FormatTagValue(int16_t dataType, const TagValue &value);
