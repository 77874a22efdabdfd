// The fault campaign's table: every class of fault a line or a port can
// show, one row each, for both drivers. The simulated table runs every row;
// the pseudo-terminal table runs the rows the device simulator's triggers
// can produce on a real line, with the element or station that triggers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/module/CheckedDevice.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace campaign {

enum class RowKind {
    Answer,        // the device's answers are spoiled (AnswerFault)
    Exception,     // the Modbus station refuses with an exception code
    PortFault,     // a platform call of the port fails
    ReadNeverEnds, // the port's read never completes
};

// How the simulator is made to show a row's fault on a real line: a Modbus
// read of `modbusWire` at `modbusStation`, a Z-ASCII request for
// `zasciiParameter`; 0 where it cannot.
struct Trigger {
    int32_t modbusStation = 0;
    uint16_t modbusWire = 0;
    int32_t zasciiParameter = 0;
    bool modbusWrites = false; // writes meet the fault as well
};

struct CampaignRow {
    std::string name;
    RowKind kind = RowKind::Answer;
    AnswerFault fault = AnswerFault::None;
    uint8_t exception = 0;
    SimulatedPlatform::Op op = SimulatedPlatform::Op::ReadFile;
    bool everyCall = false; // otherwise every other call, from the first
    bool mustFail = false;  // no call that meets the fault can succeed
    bool zascii = true;     // the Z-ASCII driver meets it too
    Trigger trigger;
};

// The table, in order: the answer faults, the exceptions 01 to 0B, a failure
// of every platform call that can fail, and the read that never completes.
const std::vector<CampaignRow> &CampaignRows();

} // namespace campaign
