// CRC-16/MODBUS: initial 0xFFFF, reflected polynomial 0xA001, no final XOR.
// A leaf of its own, so that the line that carries Modbus/TCP can make the RTU
// frames the driver checks without depending on the driver.
#pragma once

#include <cstdint>

uint16_t Crc16(const uint8_t *data, uint32_t length);
