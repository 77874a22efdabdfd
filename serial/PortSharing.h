// Opening a link's port from the host's records, taking over a port another
// driver of the link opened, and releasing it with its last user.
#pragma once

#include <cstdint>

#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"

// Which table entry a driver's port object uses; -1 while it uses none.
struct PortUse {
    int32_t index = -1;
};

enum class OpenOutcome {
    TookOver,          // the link's open port was taken over
    Opened,            // this port object opened and configured the port and published it
    LineFormatRefused, // opened and published, but the line format was refused
    Failed,            // nothing opened, nothing published
};

// Takes over the port the link publishes when the table still holds that
// handle for its users (counting this port object once, and releasing any
// other port it held first); otherwise opens "\\.\COM<Port+1>", configures it
// for request/response traffic with the link's line format and publishes it.
// A Port outside the table fails and touches nothing; a handle in the link that
// the table no longer vouches for (already released) is never used.
// DirectionMode and TimeoutMs are the caller's to copy.
OpenOutcome OpenLinkPort(CSerialPort &port, PortEventTable &table, CommLink &link, PortUse &use);

// The recovery state of the port this port object uses through the table;
// null when it uses none.
LineState *SharedLineState(PortEventTable &table, const PortUse &use);

// Releases this port object's use of its port: the event mask is reset and the
// handle and event are closed only by the last user; other users' port objects
// keep working as they were.
void CloseLinkPort(CSerialPort &port, PortEventTable &table, PortUse &use);
