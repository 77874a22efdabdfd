// Modbus/TCP on a line the Modbus driver speaks RTU to: the driver writes an
// RTU request and reads an RTU reply, as on a serial line; the connection
// carries MBAP frames (transaction, protocol 0, length, unit, PDU) without a
// CRC. A reply is let through only when it bears the transaction number of the
// last request and it is the first reply to bear it, so a late answer to an
// earlier request, or an answer repeated, can never pass for the reply to this
// one. What is let through is the RTU frame of the reply (unit as station, the
// PDU, a CRC made here), so the driver's checks apply unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "serial/platform/LineCodec.h"

class ModbusTcpFraming final : public LineCodec {
public:
    // The largest PDU a Modbus/TCP frame carries, and its header's size.
    static constexpr size_t kLargestPdu = 253;
    static constexpr size_t kHeaderBytes = 7;

    // The MBAP frame of an RTU request (station, PDU, CRC) with a new
    // transaction number, which the replies are now awaited under. False, with
    // `wire` untouched, for bytes that are no RTU frame (too short or long, a
    // CRC that does not match): they are not sent.
    bool Encode(const uint8_t *rtu, size_t length, std::vector<uint8_t> &wire) override;

    // Takes the bytes that came over the connection. The RTU frames of the
    // awaited reply go to the end of `line`; other complete frames are dropped
    // and counted. False when the stream is no Modbus/TCP (a protocol number
    // other than 0, a length outside 2..254): the connection cannot be read
    // any further and must be dropped. Nothing is ever answered.
    bool Decode(const uint8_t *bytes, size_t length, std::deque<uint8_t> &line, std::vector<uint8_t> &answer) override;

    // A new connection: nothing half-received, no reply awaited.
    void Reset() override;

    // The complete frames dropped so far.
    size_t Discarded() const { return discarded; }

private:
    std::vector<uint8_t> partial;
    uint16_t nextTransaction = 1;
    uint16_t awaited = 0;
    bool awaiting = false;
    size_t discarded = 0;
};
