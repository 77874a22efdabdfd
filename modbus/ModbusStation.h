// The station's side of Modbus RTU: the four object tables of one station and
// the way it carries out a request, with the exception replies of the
// protocol for requests it cannot carry out (functions 1 to 6 and 16).
// Simulated stations and the tests' slave answer with it; the module does not
// carry it. Addresses are wire addresses, 0..65535.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

// Exception codes a station refuses a request with.
enum : uint8_t {
    kIllegalFunction = 1,
    kIllegalDataAddress = 2,
    kIllegalDataValue = 3,
};

class ModbusStation {
public:
    static constexpr uint32_t kElements = 65536;

    // A station whose tables hold 0 everywhere.
    explicit ModbusStation(uint8_t address);

    uint8_t Address() const { return address; }

    // Carries out one request body (function code onward, no CRC) and gives
    // the reply body; a refused request changes nothing.
    std::vector<uint8_t> Execute(const uint8_t *body, size_t size);

    // One entry per element; a bit is 0 or 1.
    std::vector<uint8_t> coils;
    std::vector<uint8_t> discreteInputs;
    std::vector<uint16_t> inputRegisters;
    std::vector<uint16_t> holdingRegisters;

    // Elements the station does not have, as a device with gaps in its
    // register map: a request that touches one, read or write, is refused with
    // exception 02 (illegal data address). By wire address.
    std::set<uint16_t> missingCoils;
    std::set<uint16_t> missingDiscreteInputs;
    std::set<uint16_t> missingInputRegisters;
    std::set<uint16_t> missingHoldingRegisters;
    // The most registers and bits one read may ask for: a longer read is
    // refused with exception 03 (illegal data value), as small devices do.
    uint32_t maxReadRegisters = 125;
    uint32_t maxReadBits = 2000;

private:
    uint8_t address;
};
