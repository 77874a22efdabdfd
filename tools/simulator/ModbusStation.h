// The four Modbus object tables of one simulated station, filled with the
// pattern of SimulatorPattern.h. Addresses are wire addresses, 0..65535.
#pragma once

#include <cstdint>
#include <vector>

namespace simulator {

class ModbusStation {
public:
    static constexpr uint32_t kElements = 65536;

    explicit ModbusStation(uint8_t address);

    uint8_t Address() const { return address; }

    bool Coil(uint16_t element) const { return coils[element] != 0; }
    void SetCoil(uint16_t element, bool on) { coils[element] = on ? 1 : 0; }
    bool DiscreteInput(uint16_t element) const { return discreteInputs[element] != 0; }
    uint16_t InputRegister(uint16_t element) const { return inputRegisters[element]; }
    uint16_t HoldingRegister(uint16_t element) const { return holdingRegisters[element]; }
    void SetHoldingRegister(uint16_t element, uint16_t value) { holdingRegisters[element] = value; }

private:
    uint8_t address;
    std::vector<uint8_t> coils;
    std::vector<uint8_t> discreteInputs;
    std::vector<uint16_t> inputRegisters;
    std::vector<uint16_t> holdingRegisters;
};

} // namespace simulator
