#include "tools/ExchangeRecord.h"

#include <cstdio>

#include "modbus/ModbusFrame.h"
#include "zascii/ZAsciiFrame.h"

namespace {

constexpr uint8_t kExceptionBit = 0x80;
constexpr size_t kExceptionFrameSize = 5; // station, function | 0x80, code, CRC

} // namespace

bool IsModbusRequest(const std::vector<uint8_t> &request) {
    return request.size() >= 4 && CrcMatches(request.data(), static_cast<uint32_t>(request.size() - 2));
}

namespace {

// A Z-ASCII reply: the last copy of the acknowledgement text (the request's
// first five characters and 'S'), then the terminator, then the checksum of
// everything after the start character through the terminator, if any.
ReplyKind ClassifyZAsciiReply(const std::vector<uint8_t> &request, const std::vector<uint8_t> &reply) {
    if (request.size() < 5)
        return ReplyKind::Refused;
    const std::string text(reply.begin(), reply.end());
    const std::string acknowledgement = std::string(request.begin(), request.begin() + 5) + "S";
    const size_t start = text.rfind(acknowledgement);
    if (start == std::string::npos)
        return ReplyKind::Refused;
    const ZAsciiFraming framing = FramingFor(request[0] == static_cast<uint8_t>(kZAsciiColon) ? 0 : 1);
    const size_t terminator = text.find(framing.terminator, start + acknowledgement.size());
    if (terminator == std::string::npos)
        return ReplyKind::CutReply;
    const size_t end = terminator + framing.terminator.size();
    const size_t after = text.size() - end;
    if (after == 0)
        return ReplyKind::Answered; // a reply without a checksum
    if (after == 1)
        return ReplyKind::CutReply; // a cut checksum
    const std::string checksum = ChecksumText(FrameChecksum(text.data() + start, end - start));
    return text.compare(end, 2, checksum) == 0 ? ReplyKind::Answered : ReplyKind::BadChecksum;
}

} // namespace

ReplyOutcome ClassifyReply(const ExchangeRecord &exchange) {
    ReplyOutcome outcome;
    const std::vector<uint8_t> &reply = exchange.reply;
    if (reply.empty()) {
        outcome.kind = ReplyKind::TimedOut;
        return outcome;
    }
    if (!IsModbusRequest(exchange.request)) {
        outcome.kind = ClassifyZAsciiReply(exchange.request, reply);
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
            if (i + kExceptionFrameSize > reply.size()) {
                outcome.kind = ReplyKind::CutReply;
            } else if (CrcMatches(&reply[i], 3)) {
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
        if (i + 2 >= reply.size() || i + body + 2 > reply.size()) {
            outcome.kind = ReplyKind::CutReply;
            return outcome;
        }
        if (!CrcMatches(&reply[i], static_cast<uint32_t>(body))) {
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
    case ReplyKind::CutReply:
        return "cut reply";
    case ReplyKind::BadCrc:
        return "bad CRC";
    case ReplyKind::BadChecksum:
        return "bad checksum";
    case ReplyKind::Exception:
        return "exception";
    case ReplyKind::Refused:
        return "refused reply";
    case ReplyKind::Interrupted:
        return "interrupted";
    }
    return "?";
}
