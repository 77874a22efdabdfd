/*
 * Plays the instrument's half of the protocol: finds requests in a byte stream and builds replies,
 * proper or deliberately wrong. ScanZAsciiRequests steps through the bytes and calls
 * ParseZAsciiRequest at each position, which tells a whole frame from one that may still grow and
 * from noise. The parsed request keeps the exact texts a reply must repeat, so the builders need
 * no access to the original bytes. AnswerZAsciiRequest starts from the proper reply for most
 * faults and then spoils it.
 */
#include "zascii/ZAsciiInstrument.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include "zascii/ZAsciiFrame.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Longer than any frame a driver sends (at most 27 characters in all).
constexpr size_t kMaxBody = 40;

std::string Finish(const ZAsciiRequest &request, std::string text, bool withChecksum) {
    // The terminator goes on before the checksum, which covers it.
    text += FramingFor(request.frameMode).terminator;
    if (withChecksum)
        text += ChecksumText(FrameChecksum(text.data(), text.size()));
    return text;
}

} // namespace

ZAsciiParse ParseZAsciiRequest(const char *bytes, size_t length, ZAsciiRequest *request, size_t *consumed) {
    if (length == 0)
        return ZAsciiParse::Incomplete;
    ZAsciiRequest parsed;
    if (bytes[0] == kZAsciiColon)
        parsed.frameMode = 0;
    else if (bytes[0] == kZAsciiStx)
        parsed.frameMode = 1;
    else
        return ZAsciiParse::Invalid;
    const std::string terminator = FramingFor(parsed.frameMode).terminator;

    // Up to the terminator: "SSS" [command] parameter "," data; then the checksum.
    size_t end = 1;
    while (end < length && bytes[end] != terminator[0])
        ++end;
    // Without this bound, a stray start character with no terminator after it would stay
    // Incomplete for ever and block the scan.
    if (end - 1 > kMaxBody)
        return ZAsciiParse::Invalid;
    // The frame is judged only when the terminator and both checksum characters are there.
    if (end + terminator.size() + 2 > length)
        return ZAsciiParse::Incomplete;
    if (terminator.compare(0, terminator.size(), bytes + end, terminator.size()) != 0)
        return ZAsciiParse::Invalid;
    const size_t checksumAt = end + terminator.size();
    if (ChecksumText(FrameChecksum(bytes, checksumAt)).compare(0, 2, bytes + checksumAt, 2) != 0)
        return ZAsciiParse::Invalid;

    const std::string body(bytes + 1, end - 1);
    if (body.size() < 3 || !IsDigit(body[0]) || !IsDigit(body[1]) || !IsDigit(body[2]))
        return ZAsciiParse::Invalid;
    // Any three digits pass, 000 and 999 included; whether a station exists is for the caller to
    // decide.
    parsed.station = (body[0] - '0') * 100 + (body[1] - '0') * 10 + (body[2] - '0');
    size_t pos = 3;
    if (body.compare(pos, 2, "RW") == 0 || body.compare(pos, 2, "WW") == 0) {
        parsed.command = body.substr(pos, 2);
        pos += 2;
    }
    const size_t comma = body.find(',', pos);
    if (comma == std::string::npos)
        return ZAsciiParse::Invalid;
    // Kept as received, with leading zeros and comma, because the master compares it character by
    // character.
    parsed.parameterText = body.substr(pos, comma + 1 - pos);
    const char *first = body.data() + pos;
    const char *last = body.data() + comma;
    const auto number = std::from_chars(first, last, parsed.parameter);
    // The number must fill the whole field up to the comma: "00005" gives 5, while an empty field,
    // "12x" or a number too large for the type is refused.
    if (number.ec != std::errc() || number.ptr != last)
        return ZAsciiParse::Invalid;

    const std::string data = body.substr(comma + 1);
    // The length tells the two kinds apart: a read sends the bare "1", while a write of 1 arrives
    // padded as "00001". Hence shorter data is refused for a write.
    parsed.read = data == "1";
    if (!parsed.read) {
        const auto value = std::from_chars(data.data(), data.data() + data.size(), parsed.value);
        if (data.size() < 5 || value.ec != std::errc() || value.ptr != data.data() + data.size())
            return ZAsciiParse::Invalid;
    }
    // Three station digits and a comma have been found after the start character, so the five
    // bytes exist. Both outputs are set only from here on, when the frame is complete.
    parsed.ackText = std::string(bytes, 5) + 'S';
    *request = parsed;
    *consumed = checksumAt + 2;
    return ZAsciiParse::Complete;
}

size_t ScanZAsciiRequests(const char *bytes, size_t length,
                          const std::function<void(const ZAsciiRequest &, std::string_view frame)> &take) {
    size_t pos = 0;
    while (pos < length) {
        ZAsciiRequest request;
        size_t consumed = 0;
        const ZAsciiParse parse = ParseZAsciiRequest(bytes + pos, length - pos, &request, &consumed);
        // The tail may be the start of a frame, so it is left unconsumed; the returned position
        // tells the caller which bytes to keep for the next call.
        if (parse == ZAsciiParse::Incomplete)
            break;
        if (parse == ZAsciiParse::Invalid) {
            // Moves on by a single byte, so a real frame that starts inside the rejected bytes is
            // still found.
            ++pos;
            continue;
        }
        // The view points into the caller's bytes, so take must copy it if it is needed for longer
        // than they live.
        take(request, std::string_view(bytes + pos, consumed));
        pos += consumed;
    }
    return pos;
}

std::string BuildReadReply(const ZAsciiRequest &request, const std::string &valueText, bool withChecksum) {
    return Finish(request, request.ackText + request.parameterText + valueText, withChecksum);
}

std::string BuildWriteAcknowledgement(const ZAsciiRequest &request) {
    return Finish(request, request.ackText, true);
}

std::string AnswerZAsciiRequest(const ZAsciiRequest &request, const std::string &valueText, ZAsciiFault fault) {
    const auto proper = [&](const ZAsciiRequest &as) {
        return as.read ? BuildReadReply(as, valueText) : BuildWriteAcknowledgement(as);
    };
    switch (fault) {
    case ZAsciiFault::None:
        return proper(request);
    case ZAsciiFault::Silent:
        return std::string();
    case ZAsciiFault::NoChecksum:
        return request.read ? BuildReadReply(request, valueText, false)
                            : request.ackText + FramingFor(request.frameMode).terminator;
    case ZAsciiFault::BadChecksum: {
        std::string answer = proper(request);
        const size_t summed = answer.size() - 2;
        // Off by one in 8 bits, so it differs from the true sum in every case; 0xFF becomes 0x00.
        const uint8_t wrong = static_cast<uint8_t>(FrameChecksum(answer.data(), summed) + 1);
        return answer.replace(summed, 2, ChecksumText(wrong));
    }
    case ZAsciiFault::CutChecksum: {
        std::string answer = proper(request);
        // Leaves one checksum character, which FindReadReply refuses as a cut reply.
        answer.pop_back();
        return answer;
    }
    case ZAsciiFault::NoTerminator:
        return request.read ? request.ackText + request.parameterText + valueText : request.ackText;
    case ZAsciiFault::WrongEcho: {
        ZAsciiRequest other = request;
        if (request.read) {
            char text[16];
            // Names a different parameter within the five digits: 5 becomes "00006," and 65535
            // becomes "00001,".
            std::snprintf(text, sizeof text, "%05d,", static_cast<int>(request.parameter % 65535 + 1));
            other.parameterText = text;
        } else {
            // Index 3 is the last station digit, so station 001 answers as 002, and a 9 turns into
            // 0.
            other.ackText[3] = other.ackText[3] == '9' ? '0' : static_cast<char>(other.ackText[3] + 1);
        }
        return proper(other);
    }
    case ZAsciiFault::StaleBefore: {
        const std::string earlier = BuildReadReply(request, "777");
        // A read gets the back half of an old reply, then that reply whole, then the proper one,
        // so only a reader that takes the last match sees the right value. A write gets just the
        // fragment in front of its acknowledgement.
        return earlier.substr(earlier.size() / 2) + (request.read ? earlier : std::string()) + proper(request);
    }
    case ZAsciiFault::NulBefore:
        // The two checks differ here: FindReadReply treats the NUL as an ordinary byte and still
        // finds the reply, while IsAcknowledgement stops at it and finds nothing.
        return std::string(1, '\0') + proper(request);
    case ZAsciiFault::Cut: {
        const std::string answer = proper(request);
        // A 19-character reply such as ":001RS00005,777" with CR LF and checksum shrinks to
        // ":001RS000", too short to hold the 12-character head.
        return answer.substr(0, answer.size() / 2);
    }
    }
    return std::string();
}
