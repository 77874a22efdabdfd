/*
 * Converts between reply bytes, 32-bit cache values and the typed slots of a tag. The Decode
 * functions turn reply data into one value per element, the Deliver functions spread such a value
 * over the slots that can show it, and WriteValueWord goes the other way for a write. Nothing here
 * keeps state.
 */
#include "modbus/ModbusValue.h"

#include <cstdio>
#include <cstring>

std::vector<uint32_t> DecodeBits(const uint8_t *data, uint32_t byteCount, uint32_t quantity) {
    // Widened so that times 8 cannot overflow. The smaller count wins: 2 bytes with quantity 20
    // give 16 values.
    const uint64_t available = static_cast<uint64_t>(byteCount) * 8;
    const uint32_t count = quantity < available ? quantity : static_cast<uint32_t>(available);
    std::vector<uint32_t> values(count);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = (data[i / 8] >> (i % 8)) & 1u;
    return values;
}

std::vector<uint32_t> DecodeRegisters(const uint8_t *data, uint32_t byteCount) {
    // An odd last byte is dropped.
    std::vector<uint32_t> values(byteCount / 2);
    for (uint32_t i = 0; i < values.size(); ++i)
        values[i] = (static_cast<uint32_t>(data[2 * i]) << 8) | data[2 * i + 1];
    return values;
}

std::vector<uint32_t> DecodeRegisterPairs(const uint8_t *data, uint32_t byteCount) {
    const uint32_t registers = byteCount / 2;
    // Guards the subtraction, which would wrap for 0 registers. Three registers give two values,
    // from bytes 0..3 and 2..5.
    std::vector<uint32_t> values(registers < 2 ? 0 : registers - 1);
    for (uint32_t i = 0; i < values.size(); ++i)
        values[i] = (static_cast<uint32_t>(data[2 * i]) << 24) | (static_cast<uint32_t>(data[2 * i + 1]) << 16) |
                    (static_cast<uint32_t>(data[2 * i + 2]) << 8) | data[2 * i + 3];
    return values;
}

void DeliverBit(uint32_t value, TagValue &tag) {
    tag.BitValue = static_cast<int32_t>(value);
}

void DeliverRegister(uint32_t value, TagValue &tag) {
    const uint16_t word = static_cast<uint16_t>(value & 0xFFFF);
    tag.ShortValue = static_cast<int16_t>(word);
    tag.WordValue = word;
    tag.BcdValue = BcdReading(value);
}

void DeliverRegisterPair(uint32_t value, TagValue &tag) {
    tag.LongValue = static_cast<int32_t>(value);
    std::memcpy(&tag.FloatValue, &value, sizeof value);
}

int32_t BcdReading(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    for (int i = 0; i < 4; ++i)
        if (text[i] < '0' || text[i] > '9')
            return 0; // a nibble above 9 is no BCD digit
    // At most eight digits: fits.
    int32_t decimal = 0;
    // Stops at the terminator or at a letter after the fourth digit: 0x12345 reads as 12345,
    // 0x1234A as 1234.
    for (int i = 0; text[i] >= '0' && text[i] <= '9'; ++i)
        decimal = decimal * 10 + (text[i] - '0');
    return decimal;
}

uint32_t BcdForm(int32_t decimal) {
    // Cutting to four digits first also makes the negation below safe for the lowest int32_t.
    const int32_t last = decimal % 10000; // keeps the sign
    uint32_t magnitude = static_cast<uint32_t>(last < 0 ? -last : last);
    uint32_t hex = 0;
    for (uint32_t scale = 1; magnitude != 0; magnitude /= 10, scale *= 16)
        hex += (magnitude % 10) * scale;
    // Negative values become the two's complement of the BCD form: -12345 gives 0 - 0x2345 =
    // 0xFFFFDCBB.
    return last < 0 ? 0u - hex : hex;
}

uint32_t WriteValueWord(const TagValue &tag, int16_t dataType) {
    switch (dataType) {
    case DT_BIT:
        return tag.BitValue == 1 ? 0xFF00u : 0x0000u;
    case DT_SHORT:
        // Sign-extended, so -1 gives 0xFFFFFFFF; the register's content is the low 16 bits.
        return static_cast<uint32_t>(tag.ShortValue);
    case DT_WORD:
        return tag.WordValue;
    case DT_BCD:
        return BcdForm(tag.BcdValue);
    case DT_LONG:
        return static_cast<uint32_t>(tag.LongValue);
    case DT_FLOAT: {
        uint32_t bits;
        std::memcpy(&bits, &tag.FloatValue, sizeof bits);
        return bits;
    }
    default:
        return 0;
    }
}
