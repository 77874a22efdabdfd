/*
 * Builds a station's tables at full size, so any 16-bit address is a valid index. Start values of
 * registers depend on station and element, those of bits on the element alone.
 */
#include "tools/simulator/ModbusStation.h"

#include "tools/simulator/SimulatorPattern.h"

namespace simulator {

ModbusStation::ModbusStation(uint8_t address)
    : address(address), coils(kElements), discreteInputs(kElements), inputRegisters(kElements),
      holdingRegisters(kElements) {
    // A 16-bit counter would wrap to 0 before reaching 65536 and never end the loop.
    for (uint32_t i = 0; i < kElements; ++i) {
        const auto element = static_cast<uint16_t>(i);
        coils[i] = InitialCoil(element) ? 1 : 0;
        discreteInputs[i] = InitialDiscreteInput(element) ? 1 : 0;
        inputRegisters[i] = InitialInputRegister(address, element);
        holdingRegisters[i] = InitialHoldingRegister(address, element);
    }
}

} // namespace simulator
