/*
 * Plays the slave end of the line: a request frame is executed by the station, and the finished
 * reply is then spoiled as the fault table asks. Replies are first built correct, so a fault
 * damages only what it is meant to; one that needs a valid frame drops the CRC, edits the bytes
 * and appends a new one. Two things carry over between calls, the request count that indexes the
 * table and the reply held back by LateReply, so the order of requests matters.
 */
#include "tests/modbus/ModbusSlaveModel.h"

#include "modbus/ModbusFrame.h"

const char *SlaveFaultName(SlaveFault fault) {
    switch (fault) {
    case SlaveFault::None:
        return "None";
    case SlaveFault::Silence:
        return "Silence";
    case SlaveFault::SingleByte:
        return "SingleByte";
    case SlaveFault::StaleBytesBefore:
        return "StaleBytesBefore";
    case SlaveFault::BadCrc:
        return "BadCrc";
    case SlaveFault::BadCrcThenGoodFrame:
        return "BadCrcThenGoodFrame";
    case SlaveFault::ExceptionReply:
        return "ExceptionReply";
    case SlaveFault::DeviceFailureReply:
        return "DeviceFailureReply";
    case SlaveFault::BusyReply:
        return "BusyReply";
    case SlaveFault::WrongByteCount:
        return "WrongByteCount";
    case SlaveFault::LateReply:
        return "LateReply";
    case SlaveFault::ExtraByteAfter:
        return "ExtraByteAfter";
    case SlaveFault::PaddingBitsSet:
        return "PaddingBitsSet";
    case SlaveFault::OtherStation:
        return "OtherStation";
    case SlaveFault::Echo:
        return "Echo";
    case SlaveFault::CutReply:
        return "CutReply";
    }
    return "?";
}

ByteString WithCrc(ByteString frame) {
    const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

namespace {

// A complete frame of the station: its address, the body and the CRC.
ByteString Frame(uint8_t station, const std::vector<uint8_t> &body) {
    ByteString frame{station};
    frame.insert(frame.end(), body.begin(), body.end());
    return WithCrc(frame);
}

// A bit reply with every bit past the quantity set in its last byte.
void SetPaddingBits(ByteString &answer, uint32_t quantity) {
    // For 10 bits, used is 2 and the mask cuts to 0xFC: the last byte keeps its two real bits and
    // gets six ones. A multiple of 8 leaves no padding. Six bytes is the shortest bit reply:
    // address, function, byte count, one data byte, CRC.
    const uint32_t used = quantity % 8;
    if (used == 0 || answer.size() < 6)
        return;
    answer.resize(answer.size() - 2); // drop the CRC
    answer.back() = static_cast<uint8_t>(answer.back() | (0xFFu << used));
    answer = WithCrc(answer);
}

} // namespace

ByteString ModbusSlaveModel::Answer(const ByteString &request) {
    const uint8_t station = Address();
    if (request.size() < 8 || request[0] != station)
        return {};
    // Counted only after the address and length check, so ignored frames do not shift the indexes
    // given to FaultAt.
    const uint32_t index = requestsSeen++;
    const auto found = faults.find(index);
    const SlaveFault fault = found == faults.end() ? SlaveFault::None : found->second;

    // A refused request changes nothing in the slave.
    const uint8_t function = request[1];
    const uint8_t refusal = fault == SlaveFault::ExceptionReply       ? kIllegalDataAddress
                            : fault == SlaveFault::DeviceFailureReply ? 0x04
                            : fault == SlaveFault::BusyReply          ? 0x06
                                                                      : 0;
    // A refusal never reaches Execute. Under the other faults Execute has already run, so a write
    // takes effect even when its reply is lost or damaged. It gets the request without the address
    // and the two CRC bytes.
    ByteString answer = refusal != 0 ? Frame(station, {static_cast<uint8_t>(function | 0x80), refusal})
                                     : Frame(station, Execute(request.data() + 1, request.size() - 3));
    if (fault == SlaveFault::PaddingBitsSet && function <= FC_READ_DISCRETE_INPUTS && (answer[1] & 0x80) == 0)
        SetPaddingBits(answer, static_cast<uint32_t>(request[4] << 8 | request[5]));
    ByteString out;
    // The swap also empties late, so a held reply goes out once, even if this request's own fault
    // is Silence.
    out.swap(late); // a late answer goes out in front of this one
    switch (fault) {
    case SlaveFault::None:
    case SlaveFault::PaddingBitsSet:
        break;
    case SlaveFault::Silence:
        answer.clear();
        break;
    case SlaveFault::SingleByte:
        answer = {station};
        break;
    case SlaveFault::StaleBytesBefore:
        answer.insert(answer.begin(), {0x00, 0xFF, static_cast<uint8_t>(station + 1)});
        break;
    case SlaveFault::BadCrc:
        // XOR with a nonzero value always changes the byte, so the CRC cannot match by chance.
        if (!answer.empty())
            answer.back() ^= 0x5A;
        break;
    case SlaveFault::BadCrcThenGoodFrame: {
        ByteString corrupted = answer;
        if (!corrupted.empty())
            corrupted.back() ^= 0x5A;
        answer.insert(answer.begin(), corrupted.begin(), corrupted.end());
        break;
    }
    case SlaveFault::ExceptionReply:
    case SlaveFault::DeviceFailureReply:
    case SlaveFault::BusyReply:
        break;
    case SlaveFault::WrongByteCount:
        // Only a normal read reply has a byte count in answer[2]; exceptions and write replies
        // pass unchanged. A one-register reply of 7 bytes becomes 9, its count going from 2 to 4.
        if (answer.size() > 5 && (answer[1] & 0x80) == 0 && request[1] <= FC_READ_INPUT_REGISTERS) {
            answer.resize(answer.size() - 2); // drop the CRC
            const uint8_t extra = request[1] <= FC_READ_DISCRETE_INPUTS ? 1 : 2;
            answer[2] = static_cast<uint8_t>(answer[2] + extra);
            answer.insert(answer.end(), extra, 0x00);
            answer = WithCrc(answer);
        }
        break;
    case SlaveFault::LateReply:
        // Held until the next request that passes the address check; two late replies in a row
        // each come out one request later.
        late = answer;
        answer.clear();
        break;
    case SlaveFault::ExtraByteAfter:
        answer.push_back(0x00);
        break;
    case SlaveFault::OtherStation:
        answer.resize(answer.size() - 2); // drop the CRC
        answer[0] = static_cast<uint8_t>(station + 1);
        answer = WithCrc(answer);
        break;
    case SlaveFault::Echo:
        answer = request;
        break;
    case SlaveFault::CutReply:
        // The division rounds down: a 7-byte reply is cut to 3 bytes.
        answer.resize(answer.size() / 2);
        break;
    }
    out.insert(out.end(), answer.begin(), answer.end());
    return out;
}
