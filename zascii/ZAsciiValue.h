// Conversions between a tag's value slot and the value texts of Z-ASCII
// frames.
#pragma once

#include <cstdint>
#include <string>

#include "framework/TagRecords.h"

// The number a write sends for the tag's data type: ShortValue as it is,
// WordValue as a signed 16-bit number (65535 goes out as -1), FloatValue
// truncated toward zero. False for any other data type and for a float that
// is not a number, infinite, or outside the 32-bit range once truncated.
bool WriteValueFor(int16_t dataType, const TagValue &value, int32_t *number);

// Stores the decimal text of a read reply ("-"? digits ("." digits)?) in the
// slot of the data type, touching nothing else: ShortValue (-32768..32767),
// WordValue (0..65535, or -32768..-1 as the signed form
// writes send, taken as 32768..65535; bytes 12-13 only) or FloatValue. The integer types take
// no fraction other than zeros. False, and nothing stored, for any other
// text, a value out of range, or another data type.
bool StoreReadValue(const std::string &text, int16_t dataType, TagValue &value);
