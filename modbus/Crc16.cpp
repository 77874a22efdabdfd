/*
 * Computes the checksum bit by bit, without a table; no bytes give 0xFFFF.
 */
#include "modbus/Crc16.h"

uint16_t Crc16(const uint8_t *data, uint32_t length) {
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Saved before the shift drops it.
            const bool out = crc & 1;
            crc >>= 1;
            if (out)
                crc ^= 0xA001;
        }
    }
    return crc;
}
