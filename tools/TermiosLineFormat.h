// The data bits, parity and stop bits of the tool's line format as termios
// flags, for the tool's own opens of a serial device (the simulator's line,
// the monitor's).
#pragma once

#include <termios.h>

#include "tools/ToolOptions.h"

// Replaces the format bits of `settings.c_cflag` (size, parity, stop bits)
// with those of `format`; the other flags stay as they are.
void ApplyLineFormat(termios &settings, const LineOptions &format);
