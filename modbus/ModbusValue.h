// How the elements on the line map to the host's value slots and back: bits,
// 16-bit registers (signed, unsigned, four BCD digits) and register pairs
// (32-bit integer or IEEE-754 single, high half in the first register).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/TagRecords.h"

// Values of the data bytes of a read reply, as the caches keep them.
// Bits: value 8j + k is bit k of byte j; only the first `quantity` are taken,
// so the padding of the last byte is not.
std::vector<uint32_t> DecodeBits(const uint8_t *data, uint32_t byteCount, uint32_t quantity);
// Registers: one unsigned 16-bit value per two bytes.
std::vector<uint32_t> DecodeRegisters(const uint8_t *data, uint32_t byteCount);
// Register pairs: value i from registers i (high) and i + 1 (low); neighbouring
// pairs share a register, so n registers give n - 1 pairs.
std::vector<uint32_t> DecodeRegisterPairs(const uint8_t *data, uint32_t byteCount);

// Fills the slots a cached value gives the host.
void DeliverBit(uint32_t value, TagValue &tag);
// ShortValue, WordValue (its two bytes only) and BcdValue.
void DeliverRegister(uint32_t value, TagValue &tag);
// LongValue and FloatValue, the same 32 bits.
void DeliverRegisterPair(uint32_t value, TagValue &tag);

// The decimal reading of four BCD digits: the value in upper-case hex with at
// least four digits; 0 when one of the first four is a letter.
int32_t BcdReading(uint32_t value);

// The BCD form of a decimal value: the last four decimal digits (keeping the
// sign) read as hexadecimal digits. 1234 gives 0x1234, 12345 gives 0x2345.
uint32_t BcdForm(int32_t decimal);

// The 32-bit value word a write takes from the slot of its data type; coils
// give 0xFF00 for a BitValue of exactly 1 and 0x0000 otherwise.
uint32_t WriteValueWord(const TagValue &tag, int16_t dataType);
