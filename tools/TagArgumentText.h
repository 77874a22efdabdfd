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

// The data type a tag has when none is given: a bit for the bit areas.
int16_t DefaultDataType(const std::string &address);
