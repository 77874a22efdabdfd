/*
 * Computes the starting contents of a simulated device from the address alone, plus the station
 * number for registers, so a test can predict a reading without asking the device. FillWithPattern
 * runs the four Modbus functions over a station's tables. InitialParameterText stands apart and
 * gives the decimal text of a Z-ASCII parameter. Nothing here keeps state, so the same arguments
 * give the same value.
 */
#include "tools/simulator/SimulatorPattern.h"

#include <cstdio>

#include "modbus/ModbusStation.h"

namespace simulator {

namespace {

// Two registers of a 32-bit value, high half first.
uint16_t PairHalf(uint32_t value, uint16_t address, uint16_t first) {
    // Any address other than first yields the low half, so callers must check InPair before they
    // call.
    return address == first ? static_cast<uint16_t>(value >> 16) : static_cast<uint16_t>(value & 0xFFFFu);
}

bool InPair(uint16_t address, uint16_t first) {
    // The sum is computed as int, so a first of 65535 would not wrap round to match address 0.
    return address == first || address == first + 1;
}

} // namespace

bool InitialCoil(uint16_t address) {
    return address % 3 == 0;
}

bool InitialDiscreteInput(uint16_t address) {
    return address % 2 == 1;
}

uint16_t InitialHoldingRegister(uint8_t station, uint16_t address) {
    // The special addresses must be tested before the general formula, which would otherwise
    // answer for them as well.
    if (InPair(address, kPatternFloatAddress))
        return PairHalf(0x41AC0000u, address, kPatternFloatAddress); // 21.5
    if (InPair(address, kPatternLongAddress))
        return PairHalf(123456789u, address, kPatternLongAddress);
    if (address == kPatternBcdAddress)
        return 0x1234;
    if (address == kPatternNegativeAddress)
        return 0xFFD6; // -42
    // The cast keeps the low 16 bits: station 66 at address 0 gives 66000 - 65536 = 464.
    return static_cast<uint16_t>(station * 1000u + address);
}

uint16_t InitialInputRegister(uint8_t station, uint16_t address) {
    if (InPair(address, kPatternFloatAddress))
        return PairHalf(0xC0500000u, address, kPatternFloatAddress); // -3.25
    if (InPair(address, kPatternLongAddress))
        return PairHalf(static_cast<uint32_t>(-100000), address, kPatternLongAddress);
    if (address == kPatternBcdAddress)
        return 0x0099;
    if (address == kPatternNegativeAddress)
        return 0xFFFF; // -1
    return static_cast<uint16_t>(station * 100u + 2u * address);
}

std::string InitialParameterText(int32_t parameter) {
    // Widened before multiplying, because 25 times a large parameter does not fit in 32 bits.
    const int64_t tenths = static_cast<int64_t>(parameter) * 25;
    const int64_t whole = tenths / 10;
    const int64_t fraction = tenths % 10;
    char text[32];
    // Division truncates toward zero and leaves a negative remainder, so the fraction's sign is
    // dropped: parameter -1 gives -25 tenths, whole -2, fraction -5, text "-2.5".
    std::snprintf(text, sizeof text, "%s%lld.%lld", tenths < 0 && whole == 0 ? "-" : "", static_cast<long long>(whole),
                  static_cast<long long>(fraction < 0 ? -fraction : fraction));
    return text;
}

void FillWithPattern(ModbusStation &station) {
    for (uint32_t i = 0; i < ModbusStation::kElements; ++i) {
        const auto element = static_cast<uint16_t>(i);
        station.coils[i] = InitialCoil(element) ? 1 : 0;
        station.discreteInputs[i] = InitialDiscreteInput(element) ? 1 : 0;
        station.inputRegisters[i] = InitialInputRegister(station.Address(), element);
        station.holdingRegisters[i] = InitialHoldingRegister(station.Address(), element);
    }
}

} // namespace simulator
