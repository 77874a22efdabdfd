// A tag as the user types it: [STATION:]ADDRESS[:type][=VALUE], where ADDRESS
// may be a range FIRST-LAST of one area (4x1-4x20, RPARA1-RPARA9). Only the
// form is checked here; the driver checks each address.
#pragma once

#include <string>
#include <vector>

#include "tools/ToolOptions.h"

// The most elements one range may name.
constexpr int kMaxRangeElements = 2048;

// Appends the tag, or one tag per element of a range, to `tags`. `withValue`:
// a write, which needs "=VALUE". False with the reason.
bool ParseTagArgumentText(const std::string &text, bool withValue, std::vector<TagArgument> *tags, std::string *error);

// A register number as engineers type it into the tag it means: five digits
// (40001 = 4x1, 30001 = 3x1, 10001 = 1x1, 00001 = 0x1; elements 1..9999) or
// six (400001 = 4x1 .. 465536 = 4x65536). A text that is not all digits is
// left as it is (true); digits of another length, an area digit other than
// 0, 1, 3 or 4, or element 0 are refused with the reason.
bool TranslateRegisterNumber(const std::string &text, std::string *address, std::string *error);

// The data type a tag has when none is given: a bit for the bit areas.
int16_t DefaultDataType(const std::string &address);
