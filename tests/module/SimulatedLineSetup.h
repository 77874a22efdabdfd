// How the line tests (the line-fault table, the fault campaign, the soak run)
// set up a driver's line on the simulated platform, and what they check it
// was left with.
#pragma once

#include <cstdint>
#include <string>

#include "serial/CommLink.h"
#include "serial/PortOptions.h"
#include "tests/serial/support/SimulatedPlatform.h"

// COM1 at 9600 baud, 8 data bits, no parity, the given reply time-out;
// direction mode 1 (RTS around each request, RS-485) unless told otherwise.
CommSettings LineTestSettings(int32_t timeoutMs, int32_t directionMode = 1);

// The options of a port that runs the framed exchange, as a port options
// source hands them out.
PortOptions FramedExchangeOptions(int32_t port);

// What is left on the platform once every port was closed: requests still
// pending, handles still open, uses of closed or unknown handles, a wait that
// could never end. Empty when nothing is.
std::string PlatformLeftovers(const SimulatedPlatform &sim);
