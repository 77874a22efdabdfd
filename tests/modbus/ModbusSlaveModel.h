// A Modbus RTU slave for the driver's tests: it answers read and write
// requests from its own coils and registers, and misbehaves on purpose at a
// chosen request. The scripted driver and the simulated serial device both
// answer through it, so one fault table serves both.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "serial/ByteString.h"

enum class SlaveFault {
    None,
    Silence,             // no answer at all
    SingleByte,          // only the station byte
    StaleBytesBefore,    // noise in front of a good answer
    BadCrc,              // the answer with its last CRC byte flipped
    BadCrcThenGoodFrame, // a corrupted copy of the answer, then the answer
    ExceptionReply,      // function | 0x80, exception code 2
    WrongByteCount,      // a valid frame carrying one register or byte more than asked
    LateReply,           // nothing now; the answer arrives in front of the next one
    ExtraByteAfter,      // a good answer followed by one more byte
    PaddingBitsSet,      // bit replies with every bit past the quantity set
};

const char *SlaveFaultName(SlaveFault fault);

class ModbusSlaveModel {
public:
    static constexpr uint32_t kElements = 65536;
    static constexpr uint8_t kIllegalDataAddress = 2;

    explicit ModbusSlaveModel(uint8_t station);

    // The answer to the n-th request addressed to this station (counted from
    // 0) gets the fault.
    void FaultAt(uint32_t requestIndex, SlaveFault fault) { faults[requestIndex] = fault; }
    // Elements at and above this address answer with an exception.
    void LimitElements(uint32_t count) { elementLimit = count; }

    // The bytes that go back on the line for one request frame; empty for
    // silence and for requests of other stations.
    ByteString Answer(const ByteString &request);

    uint8_t Station() const { return station; }
    uint32_t RequestsSeen() const { return requestsSeen; }

    std::vector<uint8_t> coils;
    std::vector<uint8_t> discreteInputs;
    std::vector<uint16_t> inputRegisters;
    std::vector<uint16_t> holdingRegisters;

private:
    ByteString Respond(const ByteString &request, bool padBits);
    ByteString Exception(uint8_t function, uint8_t code) const;

    uint8_t station;
    uint32_t elementLimit = kElements;
    uint32_t requestsSeen = 0;
    std::map<uint32_t, SlaveFault> faults;
    ByteString late;
};

// Appends the CRC-16/MODBUS of the frame, low byte first.
ByteString WithCrc(ByteString frame);
