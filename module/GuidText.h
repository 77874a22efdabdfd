// The registry form of a class identifier: 38 characters, upper-case
// hexadecimal digits in braces, as "{D947DAF6-2DBE-447D-9AD7-71A04A0F36DA}".
#pragma once

#include "compat/ComTypes.h"

constexpr int kGuidTextSize = 39; // with the terminating NUL

void FormatGuid(const GUID &guid, char (&text)[kGuidTextSize]);
