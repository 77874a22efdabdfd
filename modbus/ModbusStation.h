// The station's side of Modbus RTU: the four object tables of one station and
// the way it carries out a request, with the exception replies of the
// protocol for requests it cannot carry out (functions 1 to 6 and 16).
// Simulated stations and the tests' slave answer with it; the module does not
// carry it. Addresses are wire addresses, 0..65535.
#pragma once

#include <cstddef>
#include <cstdint>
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

private:
    uint8_t address;
};
