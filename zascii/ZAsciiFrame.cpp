/*
 * Builds the master's request frames and judges the replies to them. Both directions share the
 * framing and checksum helpers, so a frameMode has to be the same for a request and for the check
 * of its reply. The builders keep the parameter field beside the full text, because a read reply
 * must repeat it exactly. An acknowledgement is merely searched for, whereas a read reply is
 * parsed step by step from its last matching head.
 */
#include "zascii/ZAsciiFrame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Every int32 fits in 11 characters; the buffers leave room for any of them.
std::string FormatNumber(const char *format, int32_t number) {
    char text[32];
    int written = std::snprintf(text, sizeof text, format, static_cast<int>(number));
    if (written < 0)
        return std::string();
    // snprintf reports the length it wanted to write, which can exceed the buffer, hence the
    // limit.
    return std::string(text, std::min(static_cast<size_t>(written), sizeof text - 1));
}

ZAsciiFrame BuildFrame(int32_t frameMode, int32_t station, const char *command, int32_t offset,
                       const std::string &data) {
    const ZAsciiFraming framing = FramingFor(frameMode);
    ZAsciiFrame frame;
    frame.parameter = FormatNumber("%05d,", offset);
    frame.text += framing.start;
    frame.text += FormatNumber("%03d", station);
    frame.text += command;
    frame.text += frame.parameter;
    frame.text += data;
    frame.text += framing.terminator;
    // Appended last because the sum covers the terminator too. Station 1, area 0, parameter 5 in
    // mode 0 reads ":001RW00005,1" CR LF; the bytes after ':' add up to 675, and 675 - 512 = 163
    // gives "A3".
    frame.text += ChecksumText(FrameChecksum(frame.text.data(), frame.text.size()));
    return frame;
}

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

} // namespace

ZAsciiFraming FramingFor(int32_t frameMode) {
    if (frameMode == 0)
        return {kZAsciiColon, "\r\n"};
    return {kZAsciiStx, std::string(1, kZAsciiEtx)};
}

uint8_t FrameChecksum(const char *text, size_t length) {
    uint8_t sum = 0;
    // Starts at 1 because the start character is not part of the sum.
    for (size_t i = 1; i < length; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(text[i]));
    return sum;
}

std::string ChecksumText(uint8_t checksum) {
    static const char kHex[] = "0123456789ABCDEF";
    // High digit first and a leading zero kept, so the text is two characters long for every
    // value: 7 gives "07".
    return std::string{kHex[checksum >> 4], kHex[checksum & 0x0F]};
}

ZAsciiFrame BuildReadFrame(int32_t frameMode, int32_t station, int32_t area, int32_t offset) {
    return BuildFrame(frameMode, station, area == 0 ? "RW" : "", offset, "1");
}

ZAsciiFrame BuildWriteFrame(int32_t frameMode, int32_t station, int32_t area, int32_t offset, int32_t value) {
    return BuildFrame(frameMode, station, area == 1 ? "WW" : "", offset, FormatNumber("%05d", value));
}

std::string AcknowledgementText(const std::string &request) {
    // The fifth character is the first letter of the command, or the first character of the
    // parameter field when there is no command: ":001RW00005," gives ":001RS" and ":00100005,"
    // gives ":0010S".
    return request.substr(0, 5) + 'S';
}

bool IsAcknowledgement(const ByteString &reply, const ZAsciiFrame &request, int32_t frameMode) {
    const auto begin = reply.begin();
    const auto end = std::find(begin, reply.end(), uint8_t{0});
    const auto contains = [&](const std::string &needle) {
        return std::search(begin, end, needle.begin(), needle.end()) != end;
    };
    return contains(AcknowledgementText(request.text)) && contains(FramingFor(frameMode).terminator);
}

bool FindReadReply(const ByteString &reply, const ZAsciiFrame &request, int32_t frameMode, std::string *valueText,
                   const char **why) {
    const auto refuse = [why](const char *reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    const size_t size = reply.size();
    // For the request ":001RW00005,1" the head is ":001RS00005,", which ties the reply to both
    // station and parameter.
    const std::string head = AcknowledgementText(request.text) + request.parameter;
    // Also protects the subtraction below, which would wrap round for a reply shorter than the
    // head.
    if (size < head.size())
        return refuse("no answer of the station and parameter");

    // The last occurrence of the head is the start of the freshest answer.
    size_t start = size - head.size() + 1;
    do {
        // Decremented before the comparison, so the first place tried is the last one where the
        // whole head still fits, and the search ends after trying position 0.
        --start;
        if (std::memcmp(reply.data() + start, head.data(), head.size()) == 0)
            break;
        if (start == 0)
            return refuse("no answer of the station and parameter");
    } while (true);

    size_t pos = start + head.size();
    const size_t valueBegin = pos;
    if (pos < size && reply[pos] == '-')
        ++pos;
    const size_t integerBegin = pos;
    while (pos < size && IsDigit(reply[pos]))
        ++pos;
    // At least one digit is required on each side of the point, so "-", ".5" and "7." are refused.
    if (pos == integerBegin)
        return refuse("bad value text");
    if (pos < size && reply[pos] == '.') {
        const size_t fractionBegin = ++pos;
        while (pos < size && IsDigit(reply[pos]))
            ++pos;
        if (pos == fractionBegin)
            return refuse("bad value text");
    }
    const size_t valueEnd = pos;

    const std::string terminator = FramingFor(frameMode).terminator;
    // Only a shortage of bytes counts as a cut reply; enough bytes that are not the terminator
    // mean the value text went on with something else.
    if (size - pos < terminator.size())
        return refuse("cut reply");
    if (std::memcmp(reply.data() + pos, terminator.data(), terminator.size()) != 0)
        return refuse("bad value text");
    pos += terminator.size();

    const size_t after = size - pos;
    if (after == 1)
        return refuse("cut reply");
    if (after >= 2) {
        const char *frame = reinterpret_cast<const char *>(reply.data() + start);
        // Summed from this reply's own start character, so stale bytes in front do not disturb it.
        const std::string expected = ChecksumText(FrameChecksum(frame, pos - start));
        if (std::memcmp(reply.data() + pos, expected.data(), 2) != 0)
            return refuse("bad checksum");
        // Another answer of the station begins after this one: this one is
        // then an earlier answer and the later one was spoilt, or the other
        // way round; nothing tells which.
        const std::string station = request.text.substr(0, 4); // start character and station digits
        const auto *rest = reinterpret_cast<const char *>(reply.data() + pos + 2);
        if (std::string(rest, after - 2).find(station) != std::string::npos)
            return refuse("two answers");
    }

    // Written only on success; after a refusal the caller's text is unchanged.
    valueText->assign(reinterpret_cast<const char *>(reply.data() + valueBegin), valueEnd - valueBegin);
    return true;
}
