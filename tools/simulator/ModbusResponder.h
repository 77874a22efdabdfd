// The slave side of Modbus RTU for a set of simulated stations: takes one
// request frame (as delimited by the quiet on the line) and gives the reply
// the addressed station sends, with the simulator's fault triggers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "modbus/ModbusStation.h"

namespace simulator {

// Whether the last two bytes are the CRC of the ones before; false below 4 bytes.
bool HasValidCrc(const uint8_t *frame, size_t size);

class ModbusResponder {
public:
    // Station addresses 1..247, filled with the simulator's pattern; others
    // are not served.
    bool AddStation(uint8_t address);
    bool Serves(uint8_t address) const { return stations.count(address) != 0; }
    ModbusStation *Station(uint8_t address);

    // The reply to one request frame, CRC included; empty when no reply goes
    // out: a frame with a bad CRC, for a station not served or the silent
    // one, or a broadcast (station 0, which every station carries out).
    std::vector<uint8_t> Answer(const uint8_t *frame, size_t size);

private:
    std::map<uint8_t, std::unique_ptr<ModbusStation>> stations;
};

} // namespace simulator
