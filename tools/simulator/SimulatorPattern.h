// The values every simulated device starts with: a fixed pattern, so that a
// reading can be checked against what the device must hold.
//
// Modbus (wire addresses, element number minus 1):
//   coil a:             on when a % 3 == 0 (0x1 on, 0x2 and 0x3 off, 0x4 on)
//   discrete input a:   on when a % 2 == 1 (1x1 off, 1x2 on)
//   holding register a: station * 1000 + a (station 1: 4x1 = 1000, 4x10 = 1009)
//   input register a:   station * 100 + 2 * a (station 1: 3x1 = 100, 3x10 = 118)
//   except at these addresses, for every station:
//     holding 100-101 float 21.5 (0x41AC 0x0000)  input 100-101 float -3.25 (0xC050 0x0000)
//     holding 102-103 long 123456789              input 102-103 long -100000
//     holding 104     0x1234 (BCD 1234)            input 104     0x0099 (BCD 99)
//     holding 105     0xFFD6 (short -42)           input 105     0xFFFF (short -1)
// Z-ASCII: parameter p holds p * 2.5 written with one decimal ("30.0" for
// 12, "7.5" for 3) until a write stores an integer there.
#pragma once

#include <cstdint>
#include <string>

class ModbusStation;

namespace simulator {

constexpr uint16_t kPatternFloatAddress = 100;
constexpr uint16_t kPatternLongAddress = 102;
constexpr uint16_t kPatternBcdAddress = 104;
constexpr uint16_t kPatternNegativeAddress = 105;

bool InitialCoil(uint16_t address);
bool InitialDiscreteInput(uint16_t address);
uint16_t InitialHoldingRegister(uint8_t station, uint16_t address);
uint16_t InitialInputRegister(uint8_t station, uint16_t address);
std::string InitialParameterText(int32_t parameter);

// Puts the pattern into all four tables of a Modbus station.
void FillWithPattern(ModbusStation &station);

} // namespace simulator
