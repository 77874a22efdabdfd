#include "tools/ExchangeRecord.h"

#include <cstdio>

#include "modbus/ModbusFrame.h"

namespace {

constexpr uint8_t kExceptionBit = 0x80;
constexpr size_t kExceptionFrameSize = 5; // station, function | 0x80, code, CRC

} // namespace

bool IsModbusRequest(const std::vector<uint8_t> &request) {
    return request.size() >= 4 && CrcMatches(request.data(), static_cast<uint32_t>(request.size() - 2));
}

ReplyOutcome ClassifyReply(const ExchangeRecord &exchange) {
    ReplyOutcome outcome;
    const std::vector<uint8_t> &reply = exchange.reply;
    if (reply.empty()) {
        outcome.kind = ReplyKind::TimedOut;
        return outcome;
    }
    if (!IsModbusRequest(exchange.request)) {
        outcome.kind = ReplyKind::Answered;
        return outcome;
    }
    const uint8_t station = exchange.request[0];
    const uint8_t function = exchange.request[1];
    // Stale bytes may come first: the first position of the station with the
    // function (or its exception form) is the reply, as the drivers take it.
    for (size_t i = 0; i + 1 < reply.size(); ++i) {
        if (reply[i] != station)
            continue;
        if (reply[i + 1] == (function | kExceptionBit)) {
            if (i + kExceptionFrameSize <= reply.size() && CrcMatches(&reply[i], 3)) {
                outcome.kind = ReplyKind::Exception;
                outcome.exceptionCode = reply[i + 2];
            } else {
                outcome.kind = ReplyKind::BadCrc;
            }
            return outcome;
        }
        if (reply[i + 1] != function)
            continue;
        // Reads carry a byte count; writes echo six bytes before the CRC.
        const bool read = function >= FC_READ_COILS && function <= FC_READ_INPUT_REGISTERS;
        const size_t body = read ? (i + 2 < reply.size() ? 3u + reply[i + 2] : reply.size()) : 6u;
        if (i + body + 2 > reply.size() || !CrcMatches(&reply[i], static_cast<uint32_t>(body))) {
            outcome.kind = ReplyKind::BadCrc;
            return outcome;
        }
        outcome.kind = ReplyKind::Answered;
        return outcome;
    }
    outcome.kind = ReplyKind::Refused;
    return outcome;
}

const char *ReplyKindName(ReplyKind kind) {
    switch (kind) {
    case ReplyKind::Answered:
        return "answered";
    case ReplyKind::TimedOut:
        return "time-out";
    case ReplyKind::BadCrc:
        return "bad CRC";
    case ReplyKind::Exception:
        return "exception";
    case ReplyKind::Refused:
        return "refused reply";
    }
    return "?";
}
