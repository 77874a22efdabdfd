#include "serial/CommLink.h"

namespace {

const uint32_t kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                               19200, 38400, 56000, 57600, 115200, 128000, 256000};

// The host counts its parity choices odd, even, none, mark, space.
const int32_t kParities[] = {ODDPARITY, EVENPARITY, NOPARITY, MARKPARITY, SPACEPARITY};

constexpr uint32_t kBaudCount = sizeof(kBaudRates) / sizeof(kBaudRates[0]);
constexpr uint32_t kParityCount = sizeof(kParities) / sizeof(kParities[0]);

} // namespace

uint32_t BaudRateForIndex(uint32_t baudIndex) {
    return baudIndex < kBaudCount ? kBaudRates[baudIndex] : 0xFFFFFFFFu;
}

int32_t ParityForIndex(int16_t parityIndex) {
    // Widened with its sign, then compared as unsigned: a negative index is far
    // outside the table.
    const uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(parityIndex));
    return index < kParityCount ? kParities[index] : 0xFF;
}
