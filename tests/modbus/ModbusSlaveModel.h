// A Modbus RTU slave for the driver's tests: a station of the device side,
// answering read and write requests from its own coils and registers as the
// simulator's stations do, that misbehaves on purpose at a chosen request. The scripted driver and the simulated serial
// device both answer through it, so one fault table serves both.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "modbus/ModbusStation.h"
#include "serial/ByteString.h"

enum class SlaveFault {
    None,
    Silence,             // no answer at all
    SingleByte,          // only the station byte
    StaleBytesBefore,    // noise in front of a good answer
    BadCrc,              // the answer with its last CRC byte flipped
    BadCrcThenGoodFrame, // a corrupted copy of the answer, then the answer
    ExceptionReply,      // function | 0x80, exception code 2
    DeviceFailureReply,  // exception code 4
    BusyReply,           // exception code 6
    WrongByteCount,      // a valid frame carrying one register or byte more than asked
    LateReply,           // nothing now; the answer arrives in front of the next one
    ExtraByteAfter,      // a good answer followed by one more byte
    PaddingBitsSet,      // bit replies with every bit past the quantity set
    OtherStation,        // the answer in the name of the next station, its CRC right
    Echo,                // the request itself comes back (a line that echoes)
    CutReply,            // only the first half of the answer
};

const char *SlaveFaultName(SlaveFault fault);

// A station of the device side whose answers the tests spoil on purpose.
class ModbusSlaveModel : public ModbusStation {
public:
    explicit ModbusSlaveModel(uint8_t station) : ModbusStation(station) {}

    // The answer to the n-th request addressed to this station (counted from
    // 0) gets the fault.
    void FaultAt(uint32_t requestIndex, SlaveFault fault) { faults[requestIndex] = fault; }

    // The bytes that go back on the line for one request frame; empty for
    // silence and for requests of other stations.
    ByteString Answer(const ByteString &request);

private:
    uint32_t requestsSeen = 0;
    std::map<uint32_t, SlaveFault> faults;
    ByteString late;
};

// Appends the CRC-16/MODBUS of the frame, low byte first.
ByteString WithCrc(ByteString frame);
