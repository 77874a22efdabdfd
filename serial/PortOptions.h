// Options of a serial line beyond the host's records, for the integrator who
// wants more speed or more patience than the fixed exchange gives. Their
// defaults are exactly the fixed exchange: a line nobody configured behaves
// as it always did. A port runs with the options of the driver that opened
// it; drivers that take it over share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/Rs485Mode.h"

enum class ReplyEnd {
    Quiet, // the reply ends when the line falls quiet (10 ms pieces, 30 ms read)
    Frame, // the protocol says when the reply is complete
};

enum class ReadPlanning {
    Fixed, // the caches' own blocks: registers and pairs apart, at most 33, gaps of at most 8
    Wide,  // registers and pairs of a station and area together, cut where the line time is least
};

// How a device puts a 32-bit value into two registers.
enum class WordOrder {
    HighFirst, // the high 16 bits in the first register (the Modbus custom)
    LowFirst,  // the low 16 bits in the first register
};

// What one device on the line needs apart from the others. 0 stands for the
// port's (or the driver's) own.
struct DeviceOptions {
    // The most registers or bits one read request of the device may ask for
    // (0: the driver's blocks, at most 34 registers and 1025 bits).
    uint32_t maxBlockRegisters = 0;
    uint32_t maxBlockBits = 0;
    // The reply time-out for this device (0: the link's TimeoutMs).
    uint32_t timeoutMs = 0;
    WordOrder wordOrder = WordOrder::HighFirst;

    bool operator==(const DeviceOptions &other) const {
        return maxBlockRegisters == other.maxBlockRegisters && maxBlockBits == other.maxBlockBits &&
               timeoutMs == other.timeoutMs && wordOrder == other.wordOrder;
    }
};

// One station's own keys (Station7.MaxBlockRegisters=16): those it sets
// override the port's.
struct StationOverride {
    uint32_t station = 0;
    uint32_t maxBlockRegisters = 0; // 0: not set
    uint32_t maxBlockBits = 0;
    uint32_t timeoutMs = 0;
    bool wordOrderSet = false;
    WordOrder wordOrder = WordOrder::HighFirst;

    bool operator==(const StationOverride &other) const {
        return station == other.station && maxBlockRegisters == other.maxBlockRegisters &&
               maxBlockBits == other.maxBlockBits && timeoutMs == other.timeoutMs &&
               wordOrderSet == other.wordOrderSet && wordOrder == other.wordOrder;
    }
};

struct PortOptions {
    ReplyEnd replyEnd = ReplyEnd::Quiet;
    // A pause before every request, for devices that need time between them.
    uint32_t interRequestDelayMs = 0;
    // How long the line must be quiet before the request after a failure;
    // -1: the failed exchange's time-out.
    int64_t recoveryGuardMs = -1;
    // A cached Modbus value older than this is not handed out.
    int64_t cacheMaxAgeMs = 10000;
    // After this many failed exchanges in a row with a station (0: never), its
    // reads and writes fail at once for demotionMs; then one request probes it.
    uint32_t demoteAfterFailures = 0;
    uint32_t demotionMs = 0;
    // How the Modbus driver forms its read blocks.
    ReadPlanning planning = ReadPlanning::Fixed;
    // On an RS-485 link (a direction mode that drives RTS): who drives RTS.
    // Where the port refuses its own control the driver drives it.
    Rs485Control rs485 = Rs485Control::Rts;
    // With the port's own control: RTS up this long before the first bit.
    uint32_t rtsBeforeSendMs = 0;
    // The line echoes every request (a two-wire RS-485 adapter that receives
    // what it sends): each exchange reads the request back and compares it
    // before it waits for the reply.
    bool echo = false;
    // A frame trace of the port's traffic, empty: none. The file is turned
    // over to PATH.1 once it would grow past traceMaxBytes.
    std::string traceFile;
    uint64_t traceMaxBytes = kDefaultTraceMaxBytes;

    static constexpr uint64_t kDefaultTraceMaxBytes = 10000000;
    // A remote line (tcp://HOST:PORT, modbus-tcp://HOST:PORT) in place of the
    // local COM port; empty: the COM port. A lost connection is tried again at
    // most once per reconnectMs.
    std::string remote;
    uint32_t reconnectMs = 2000;
    // How long a Modbus element the device refused on its own (a hole) fails
    // at once before one request asks for it again; 0: never again.
    uint32_t holeRetryMs = 600000;
    // Every device's limits and word order, unless its station says otherwise.
    DeviceOptions devices;
    std::vector<StationOverride> stations;

    // The port's device options with the station's own keys over them.
    DeviceOptions ForStation(uint32_t station) const {
        DeviceOptions device = devices;
        for (const StationOverride &own : stations) {
            if (own.station != station)
                continue;
            if (own.maxBlockRegisters != 0)
                device.maxBlockRegisters = own.maxBlockRegisters;
            if (own.maxBlockBits != 0)
                device.maxBlockBits = own.maxBlockBits;
            if (own.timeoutMs != 0)
                device.timeoutMs = own.timeoutMs;
            if (own.wordOrderSet)
                device.wordOrder = own.wordOrder;
        }
        return device;
    }

    // RS-485 direction by RTS: how long RTS stays up after the last character
    // of a request has left, for a UART that still sends from its FIFO once
    // the driver reports the transmit queue empty.
    uint32_t rtsAfterSendMs = 5;
    // The line's rate in place of the host record's (whose table ends at
    // 256000), for ports that run faster: 230400, 460800, 921600; 0: the
    // record's rate.
    uint32_t baudRate = 0;

    bool operator==(const PortOptions &other) const {
        return replyEnd == other.replyEnd && interRequestDelayMs == other.interRequestDelayMs &&
               recoveryGuardMs == other.recoveryGuardMs && cacheMaxAgeMs == other.cacheMaxAgeMs &&
               demoteAfterFailures == other.demoteAfterFailures && demotionMs == other.demotionMs &&
               planning == other.planning && rtsAfterSendMs == other.rtsAfterSendMs && rs485 == other.rs485 &&
               rtsBeforeSendMs == other.rtsBeforeSendMs && echo == other.echo && traceFile == other.traceFile &&
               traceMaxBytes == other.traceMaxBytes && remote == other.remote && reconnectMs == other.reconnectMs &&
               holeRetryMs == other.holeRetryMs && devices == other.devices && stations == other.stations &&
               baudRate == other.baudRate;
    }
};

// Where the ports' options come from: a function of the port index (0 is
// COM1). Without one installed every port has the defaults. The module
// installs one that reads its options file; tests install their own. Both
// may be called from any number of threads at once.
using PortOptionsSource = PortOptions (*)(int32_t portIndex);
void SetPortOptionsSource(PortOptionsSource source);
PortOptions PortOptionsForPort(int32_t portIndex);
