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
    case SlaveFault::WrongByteCount:
        return "WrongByteCount";
    case SlaveFault::LateReply:
        return "LateReply";
    case SlaveFault::ExtraByteAfter:
        return "ExtraByteAfter";
    case SlaveFault::PaddingBitsSet:
        return "PaddingBitsSet";
    }
    return "?";
}

ByteString WithCrc(ByteString frame) {
    const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

ModbusSlaveModel::ModbusSlaveModel(uint8_t station)
    : coils(kElements), discreteInputs(kElements), inputRegisters(kElements), holdingRegisters(kElements),
      station(station) {}

ByteString ModbusSlaveModel::Exception(uint8_t function, uint8_t code) const {
    return WithCrc({station, static_cast<uint8_t>(function | 0x80), code});
}

ByteString ModbusSlaveModel::Respond(const ByteString &request, bool padBits) {
    const uint8_t function = request[1];
    const uint32_t address = (request[2] << 8) | request[3];
    const uint32_t quantity = (request[4] << 8) | request[5];
    switch (function) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS: {
        if (quantity == 0 || address + quantity > elementLimit)
            return Exception(function, kIllegalDataAddress);
        const auto &bits = function == FC_READ_COILS ? coils : discreteInputs;
        const uint32_t bytes = (quantity + 7) / 8;
        ByteString reply{station, function, static_cast<uint8_t>(bytes)};
        for (uint32_t j = 0; j < bytes; ++j) {
            uint8_t byte = 0;
            for (uint32_t k = 0; k < 8; ++k) {
                const uint32_t i = 8 * j + k;
                const bool bit = i < quantity ? bits[address + i] != 0 : padBits;
                byte |= static_cast<uint8_t>(bit ? 1u << k : 0u);
            }
            reply.push_back(byte);
        }
        return WithCrc(reply);
    }
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS: {
        if (quantity == 0 || quantity > 125 || address + quantity > elementLimit)
            return Exception(function, kIllegalDataAddress);
        const auto &regs = function == FC_READ_HOLDING_REGISTERS ? holdingRegisters : inputRegisters;
        ByteString reply{station, function, static_cast<uint8_t>(quantity * 2)};
        for (uint32_t i = 0; i < quantity; ++i) {
            reply.push_back(static_cast<uint8_t>(regs[address + i] >> 8));
            reply.push_back(static_cast<uint8_t>(regs[address + i] & 0xFF));
        }
        return WithCrc(reply);
    }
    case FC_WRITE_SINGLE_COIL:
        if (address >= elementLimit)
            return Exception(function, kIllegalDataAddress);
        coils[address] = request[4] == 0xFF ? 1 : 0;
        return ByteString(request.begin(), request.begin() + 8);
    case FC_WRITE_SINGLE_REGISTER:
        if (address >= elementLimit)
            return Exception(function, kIllegalDataAddress);
        holdingRegisters[address] = static_cast<uint16_t>((request[4] << 8) | request[5]);
        return ByteString(request.begin(), request.begin() + 8);
    case FC_WRITE_MULTIPLE_REGISTERS: {
        if (request.size() < 9 || address + quantity > elementLimit || request[6] != quantity * 2 ||
            request.size() < 9u + request[6])
            return Exception(function, kIllegalDataAddress);
        for (uint32_t i = 0; i < quantity; ++i)
            holdingRegisters[address + i] = static_cast<uint16_t>((request[7 + 2 * i] << 8) | request[8 + 2 * i]);
        return WithCrc(ByteString(request.begin(), request.begin() + 6));
    }
    default:
        return Exception(function, 1);
    }
}

ByteString ModbusSlaveModel::Answer(const ByteString &request) {
    if (request.size() < 8 || request[0] != station)
        return {};
    const uint32_t index = requestsSeen++;
    const auto found = faults.find(index);
    const SlaveFault fault = found == faults.end() ? SlaveFault::None : found->second;

    // A refused request changes nothing in the slave.
    ByteString answer = fault == SlaveFault::ExceptionReply ? Exception(request[1], kIllegalDataAddress)
                                                            : Respond(request, fault == SlaveFault::PaddingBitsSet);
    ByteString out;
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
        break;
    case SlaveFault::WrongByteCount:
        if (answer.size() > 5 && (answer[1] & 0x80) == 0 && request[1] <= FC_READ_INPUT_REGISTERS) {
            answer.resize(answer.size() - 2); // drop the CRC
            const uint8_t extra = request[1] <= FC_READ_DISCRETE_INPUTS ? 1 : 2;
            answer[2] = static_cast<uint8_t>(answer[2] + extra);
            answer.insert(answer.end(), extra, 0x00);
            answer = WithCrc(answer);
        }
        break;
    case SlaveFault::LateReply:
        late = answer;
        answer.clear();
        break;
    case SlaveFault::ExtraByteAfter:
        answer.push_back(0x00);
        break;
    }
    out.insert(out.end(), answer.begin(), answer.end());
    return out;
}
