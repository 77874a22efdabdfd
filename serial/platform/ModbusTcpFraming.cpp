/*
 * Turns RTU frames into Modbus/TCP frames and back. Encode checks and strips the CRC, then notes
 * the transaction number it sent; Decode gathers stream bytes in `partial`, cuts out complete
 * frames and gives the one matching that number a new CRC. The two share `awaited` and `awaiting`,
 * so each successful Encode replaces whatever reply was expected before.
 */
#include "serial/platform/ModbusTcpFraming.h"

#include "modbus/Crc16.h"

// Testing for less than 4 first keeps the unsigned `length - 3` from wrapping. The longest request
// accepted is 256 bytes: station, 253 of PDU, two of CRC.
bool ModbusTcpFraming::Encode(const uint8_t *rtu, size_t length, std::vector<uint8_t> &wire) {
    // station + function + CRC at least; the PDU within the protocol's limit
    if (length < 4 || length - 3 > kLargestPdu) {
        return false;
    }
    const uint32_t beforeCrc = static_cast<uint32_t>(length - 2);
    const uint16_t crc = Crc16(rtu, beforeCrc);
    if (rtu[beforeCrc] != (crc & 0xFF) || rtu[beforeCrc + 1] != (crc >> 8)) {
        return false;
    }
    const uint16_t transaction = nextTransaction++;
    // The length field counts the unit but not the six bytes before it: an 8-byte request gives 6
    // here and a 12-byte frame.
    const size_t unitAndPdu = length - 2;
    std::vector<uint8_t> frame;
    frame.reserve(kHeaderBytes - 1 + unitAndPdu);
    frame.push_back(static_cast<uint8_t>(transaction >> 8));
    frame.push_back(static_cast<uint8_t>(transaction & 0xFF));
    frame.push_back(0); // protocol: Modbus
    frame.push_back(0);
    frame.push_back(static_cast<uint8_t>(unitAndPdu >> 8));
    frame.push_back(static_cast<uint8_t>(unitAndPdu & 0xFF));
    frame.insert(frame.end(), rtu, rtu + unitAndPdu);
    wire.swap(frame);
    awaited = transaction;
    awaiting = true;
    return true;
}

bool ModbusTcpFraming::Decode(const uint8_t *bytes, size_t length, std::deque<uint8_t> &line,
                              std::vector<uint8_t> &answer) {
    answer.clear();
    partial.insert(partial.end(), bytes, bytes + length);
    size_t at = 0;
    bool readable = true;
    while (partial.size() - at >= kHeaderBytes) {
        const uint8_t *header = partial.data() + at;
        const uint16_t transaction = static_cast<uint16_t>(header[0] << 8 | header[1]);
        const uint16_t protocol = static_cast<uint16_t>(header[2] << 8 | header[3]);
        const size_t unitAndPdu = static_cast<size_t>(header[4] << 8 | header[5]);
        if (protocol != 0 || unitAndPdu < 2 || unitAndPdu > kLargestPdu + 1) {
            readable = false;
            // Frames ahead of the bad header are already in `line`.
            break;
        }
        if (partial.size() - at < kHeaderBytes - 1 + unitAndPdu) {
            break;
        }
        const uint8_t *frame = header + kHeaderBytes - 1;
        if (awaiting && transaction == awaited) {
            const uint16_t crc = Crc16(frame, static_cast<uint32_t>(unitAndPdu));
            line.insert(line.end(), frame, frame + unitAndPdu);
            line.push_back(static_cast<uint8_t>(crc & 0xFF));
            line.push_back(static_cast<uint8_t>(crc >> 8));
            // Cleared on the first match, so a repeat is counted as discarded.
            awaiting = false;
        } else {
            ++discarded;
        }
        at += kHeaderBytes - 1 + unitAndPdu;
    }
    // Erased once after the loop, since `header` and `frame` point into `partial`; an incomplete
    // tail stays for the next call.
    partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(at));
    if (!readable) {
        partial.clear();
    }
    return readable;
}

void ModbusTcpFraming::Reset() {
    partial.clear();
    awaiting = false;
}
