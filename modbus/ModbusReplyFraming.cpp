#include "modbus/ModbusReplyFraming.h"

#include "modbus/ModbusFrame.h"

namespace {

constexpr uint32_t kExceptionLength = 5;
constexpr uint32_t kWriteResponseLength = 8;
constexpr uint32_t kReadOverhead = 5; // station, function, count, CRC

} // namespace

uint32_t ModbusReplyFraming::MoreNeeded(const uint8_t *bytes, size_t size) const {
    size_t p = 0;
    const uint8_t refused = static_cast<uint8_t>(function | 0x80);
    while (p + 1 < size && !(bytes[p] == station && (bytes[p + 1] == function || bytes[p + 1] == refused)))
        ++p;
    if (p + 1 >= size) {
        // No frame has begun yet (noise, or nothing): a whole reply may still come.
        return expected;
    }
    size_t total = 0;
    if (bytes[p + 1] == refused)
        total = p + kExceptionLength;
    else if (function <= FC_READ_INPUT_REGISTERS)
        total = p + 2 < size ? p + kReadOverhead + bytes[p + 2] : p + expected;
    else
        total = p + kWriteResponseLength;
    return total > size ? static_cast<uint32_t>(total - size) : 0;
}
