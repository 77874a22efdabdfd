// zascii_io: the Z-ASCII driver reading and writing parameters of stations 1,
// 2 and 255 and switching the framing with MODE, over the simulated line
// (IoFuzzLine.h gives the input layout of the configuration and of the reply
// scripts). Each operation is two bytes: u8 what (bit 0: write; bits 1-2:
// station 1, 2, 255, 1; bits 3-7: the tag, modulo the read or the write
// table), u8 the host's pause before it (0, 50 ms, 1.5 s, 11 s); a write then
// takes an i32, the value. A proper read reply takes one more byte from the
// script: the value text (bits 0-2) and whether a checksum follows (bit 3).
//
// After every call:
// - a read that succeeded hands out the value of a reply the device sent in
//   answer to this call's request: its acknowledgement text and parameter
//   field, a value text of the documented form that suits the tag, the
//   terminator of the framing in force, then nothing or the right checksum;
// - a write that succeeded got an acknowledgement (its text and the
//   terminator) from the device, and each request carries the value the host
//   wrote as the README says integers go out;
// - every request is a well-formed frame, in the framing the last MODE write chose;
// - codes, bounds and the clean port as IoFuzzLine.h says.
#include <cmath>
#include <cstring>
#include <memory>

#include "tests/fuzz/IoFuzzLine.h"
#include "tests/module/TestDrivers.h"
#include "zascii/CZASCIIDriver.h"
#include "zascii/ZAsciiInstrument.h"

namespace {

struct TagRow {
    const char *text;
    int16_t dataType;
};

const TagRow kReads[] = {{"RPARA12", DT_SHORT}, {"RPARA7", DT_WORD}, {"RPARA3", DT_FLOAT}};
const TagRow kWrites[] = {{"WPARA7", DT_SHORT}, {"WPARA9", DT_WORD}, {"WPARA3", DT_FLOAT}, {"MODE", DT_SHORT}};

bool ParseRequest(const Bytes &request, ZAsciiRequest *parsed) {
    size_t consumed = 0;
    return ParseZAsciiRequest(reinterpret_cast<const char *>(request.data()), request.size(), parsed, &consumed) ==
               ZAsciiParse::Complete &&
           consumed == request.size();
}

std::string TerminatorOf(int32_t frameMode) {
    return frameMode ? std::string("\x03") : std::string("\r\n");
}

uint8_t SumOf(const Bytes &bytes, size_t from, size_t to) {
    uint32_t sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

bool IsChecksum(const Bytes &bytes, size_t at, uint8_t sum) {
    static const char digits[] = "0123456789ABCDEF";
    return bytes[at] == digits[sum >> 4] && bytes[at + 1] == digits[sum & 15];
}

size_t Find(const Bytes &bytes, const std::string &part, size_t from) {
    if (part.empty() || bytes.size() < part.size())
        return std::string::npos;
    for (size_t at = from; at + part.size() <= bytes.size(); ++at)
        if (std::memcmp(bytes.data() + at, part.data(), part.size()) == 0)
            return at;
    return std::string::npos;
}

// The value texts of the read replies in the emission that answer the request.
std::vector<std::string> ReadReplies(const ZAsciiRequest &request, const Emission &emission) {
    const Bytes &bytes = emission.bytes;
    std::vector<std::string> texts;
    const std::string prefix = request.ackText + request.parameterText;
    const std::string terminator = TerminatorOf(request.frameMode);
    for (size_t at = Find(bytes, prefix, 0); at != std::string::npos; at = Find(bytes, prefix, at + 1)) {
        size_t end = at + prefix.size();
        while (end < bytes.size() && (std::isdigit(bytes[end]) || bytes[end] == '-' || bytes[end] == '.'))
            ++end;
        if (Find(bytes, terminator, end) != end)
            continue;
        const size_t after = end + terminator.size();
        const size_t following = bytes.size() - after;
        if (following == 1 || (following >= 2 && !IsChecksum(bytes, after, SumOf(bytes, at + 1, after))))
            continue;
        texts.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + prefix.size()),
                           bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return texts;
}

// The documented value text: an optional '-', digits, optionally '.' and digits.
bool WellFormed(const std::string &text) {
    size_t i = text[0] == '-' ? 1 : 0;
    const size_t digitsFrom = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == digitsFrom)
        return false;
    if (i == text.size())
        return true;
    if (text[i] != '.' || i + 1 == text.size())
        return false;
    for (++i; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Whether the host's slot holds what the value text means for the tag's type.
bool SlotHolds(const TagValue &value, int16_t dataType, const std::string &text) {
    if (!WellFormed(text))
        return false;
    if (dataType == DT_FLOAT) {
        const float single = std::strtof(text.c_str(), nullptr);
        const float viaDouble = static_cast<float>(std::strtod(text.c_str(), nullptr));
        return std::memcmp(&value.FloatValue, &single, sizeof single) == 0 ||
               std::memcmp(&value.FloatValue, &viaDouble, sizeof viaDouble) == 0;
    }
    const size_t point = text.find('.');
    if (point != std::string::npos && text.find_first_not_of('0', point + 1) != std::string::npos)
        return false; // an integer tag takes no fraction but zeros
    const std::string whole = text.substr(0, point);
    const bool negative = whole[0] == '-';
    int64_t n = 0;
    for (size_t i = negative ? 1 : 0; i < whole.size(); ++i) {
        n = n * 10 + (whole[i] - '0');
        if (n > 100000)
            return false;
    }
    if (negative)
        n = -n;
    if (dataType == DT_SHORT)
        return n >= -32768 && n <= 32767 && value.ShortValue == n;
    if (n < -32768 || n > 65535)
        return false;
    return value.WordValue == static_cast<uint16_t>(n < 0 ? n + 65536 : n);
}

// The instruments on the line: every station answers, its read values change
// with every answer so that an answer taken for another shows.
class ZAsciiLine : public LineProtocol {
public:
    Bytes ProperAnswer(const Bytes &request, FuzzInput &input) override {
        ZAsciiRequest parsed;
        if (!ParseRequest(request, &parsed))
            return {};
        std::string text;
        if (parsed.read) {
            const uint8_t choice = input.U8();
            const int32_t n = 1000 + static_cast<int32_t>((++answers * 7919u) % 30000u);
            static const char *const fixed[] = {"65535", "-32768", "40000", "0.000"};
            switch (choice & 7) {
            case 0:
                text = std::to_string(n);
                break;
            case 1:
                text = "-" + std::to_string(n);
                break;
            case 2:
                text = std::to_string(n) + ".0";
                break;
            case 3:
                text = std::to_string(n) + ".25";
                break;
            default:
                text = fixed[(choice & 7) - 4];
                break;
            }
            text = BuildReadReply(parsed, text, (choice & 8) == 0);
        } else {
            text = BuildWriteAcknowledgement(parsed);
        }
        return Bytes(text.begin(), text.end());
    }

    Bytes Refusal(const Bytes &request, uint8_t choice) override {
        ZAsciiRequest parsed;
        if (!ParseRequest(request, &parsed))
            return {};
        const std::string text =
            AnswerZAsciiRequest(parsed, std::to_string(++answers), static_cast<ZAsciiFault>(choice % 10));
        return Bytes(text.begin(), text.end());
    }

    Bytes Repaired(const Bytes &answer) override {
        const std::string terminator = TerminatorOf(answer[0] == 0x02 ? 1 : 0);
        const size_t at = Find(answer, terminator, 1);
        if (at == std::string::npos)
            return answer;
        const size_t after = at + terminator.size();
        Bytes repaired(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(after));
        static const char digits[] = "0123456789ABCDEF";
        const uint8_t sum = SumOf(repaired, 1, after);
        repaired.push_back(static_cast<uint8_t>(digits[sum >> 4]));
        repaired.push_back(static_cast<uint8_t>(digits[sum & 15]));
        return repaired;
    }

    bool HoldsAnswer(const Bytes &request, const Bytes &bytes) override {
        ZAsciiRequest parsed;
        return ParseRequest(request, &parsed) && Find(bytes, parsed.ackText, 0) != std::string::npos;
    }

    uint32_t LongestReply() const override { return CZASCIIDriver::kLongestReply; }
    const char *Name() const override { return "zascii_io"; }

private:
    uint32_t answers = 0;
};

class ZAsciiIoRun {
public:
    explicit ZAsciiIoRun(FuzzInput &input) : input(input), line(input, protocol) {}

    void Run() {
        if (!line.Open(std::make_unique<StandaloneZAsciiDriver>()))
            return;
        Parse(kReads, reads);
        Parse(kWrites, writes);
        static const int32_t stations[] = {1, 2, 255, 1};
        static const uint64_t pauses[] = {0, 50, 1500, 11000};
        for (int call = 0; call < 24 && input.Remaining() > 0; ++call) {
            const uint8_t what = input.U8();
            line.Sim().Advance(pauses[input.U8() % 4]);
            const int32_t station = stations[(what >> 1) & 3];
            const size_t before = line.Requests().size();
            if (what & 1)
                Write(call, station, (what >> 3) % 4, input.I32());
            else
                Read(call, station, (what >> 3) % 3);
            for (size_t r = before; r < line.Requests().size(); ++r) {
                ZAsciiRequest parsed;
                if (!ParseRequest(line.Requests()[r].bytes, &parsed))
                    line.Violation("the request " + Hex(line.Requests()[r].bytes) + " is no well-formed frame");
                if (parsed.frameMode != frameMode || parsed.station != station)
                    line.Violation("the request " + Hex(line.Requests()[r].bytes) + " is not framed for station " +
                                   std::to_string(station) + (frameMode ? " with STX/ETX" : " with ':' and CR LF"));
            }
        }
        line.CloseAndCheck();
    }

private:
    template <size_t N> void Parse(const TagRow (&rows)[N], TagAddress *tags) {
        for (size_t i = 0; i < N; ++i) {
            tags[i].DataType = rows[i].dataType;
            if (line.Driver().ParseTagAddress(rows[i].text, &tags[i]) != 1)
                line.Violation(std::string("the tag ") + rows[i].text + " is refused");
        }
    }

    std::string Describe(const char *verb, int call, int32_t station, const TagRow &row) const {
        return std::string(verb) + " " + std::to_string(call) + " of " + row.text + " (type " +
               std::to_string(row.dataType) + ") at station " + std::to_string(station);
    }

    void Read(int call, int32_t station, size_t index) {
        const TagRow &row = kReads[index];
        const std::string what = Describe("read", call, station, row);
        TagAddress tag = reads[index];
        TagValue value{};
        int32_t address = station;
        const size_t before = line.Requests().size();
        const uint64_t start = line.Sim().Now();
        const int32_t result = line.Driver().ReadTag(&address, &tag, &value);
        const int32_t code = line.Driver().Error().GetCode(0);
        const size_t sent = line.Requests().size() - before;
        line.Note(what + ": result " + std::to_string(result) + ", code " + std::to_string(code) + ", short " +
                  std::to_string(value.ShortValue) + " word " + std::to_string(value.WordValue) + " float " +
                  std::to_string(value.FloatValue) + ", " + std::to_string(sent) + " request(s), " +
                  std::to_string(line.Sim().Now() - start) + " ms");
        line.CheckCall(what, result, code, 5, start, 1);
        if (sent > 1)
            line.Violation(what + ": a read is one exchange");
        if (result != 1)
            return;
        if (sent == 0)
            line.Violation(what + " succeeded without a request");
        ZAsciiRequest request;
        ParseRequest(line.Requests()[before].bytes, &request);
        if (!request.read)
            line.Violation(what + ": its request is no read");
        std::vector<Emission> sources;
        for (const Emission *emission : line.AnswersFor(before))
            sources.push_back(*emission);
        // The answers as they ran into each other on the line.
        Emission merged;
        merged.bytes = line.LineBytesFor(before);
        sources.push_back(merged);
        for (const Emission &emission : sources)
            for (const std::string &text : ReadReplies(request, emission))
                if (SlotHolds(value, row.dataType, text))
                    return;
        line.Violation(what + " succeeded with a value no reply the device sent to this call's request carried");
    }

    void Write(int call, int32_t station, size_t index, int32_t raw) {
        const TagRow &row = kWrites[index];
        const std::string what = Describe("write", call, station, row) + " of " + std::to_string(raw);
        TagAddress tag = writes[index];
        TagValue value{};
        value.ShortValue = static_cast<int16_t>(raw);
        value.WordValue = static_cast<uint16_t>(raw);
        std::memcpy(&value.FloatValue, &raw, sizeof raw);
        int32_t address = station;
        const size_t before = line.Requests().size();
        const uint64_t start = line.Sim().Now();
        const int32_t result = line.Driver().WriteTag(&address, &tag, &value);
        const int32_t code = line.Driver().Error().GetCode(0);
        const size_t sent = line.Requests().size() - before;
        line.Note(what + ": result " + std::to_string(result) + ", code " + std::to_string(code) + ", " +
                  std::to_string(sent) + " request(s), " + std::to_string(line.Sim().Now() - start) + " ms");
        // A float the integers cannot carry may be refused as a value of the wrong kind.
        const bool integral = std::isfinite(value.FloatValue) && std::fabs(value.FloatValue) < 2147483648.0f;
        const bool refusable = row.dataType == DT_FLOAT && !integral;
        line.CheckCall(what, result, code, refusable && code == 4 ? 4 : 6, start, kZAsciiWriteAttempts);
        if (row.text[0] == 'M') {
            if (result != 1 || sent != 0)
                line.Violation(what + ": MODE is set locally, without a request");
            frameMode = value.ShortValue != 0 ? 1 : 0;
            return;
        }
        if (sent > static_cast<size_t>(kZAsciiWriteAttempts))
            line.Violation(what + ": more than three attempts");
        int64_t wanted = row.dataType == DT_SHORT  ? value.ShortValue
                         : row.dataType == DT_WORD ? static_cast<int16_t>(value.WordValue)
                         : integral                ? static_cast<int64_t>(std::trunc(value.FloatValue))
                                                   : INT64_MIN;
        for (size_t r = before; r < line.Requests().size(); ++r) {
            ZAsciiRequest request;
            if (ParseRequest(line.Requests()[r].bytes, &request) && wanted != INT64_MIN &&
                (request.read || request.value != wanted))
                line.Violation(what + ": the request " + Hex(line.Requests()[r].bytes) + " does not carry " +
                               std::to_string(wanted));
        }
        if (result != 1)
            return;
        // The protocol's acknowledgement rule: a reply acknowledges a write when
        // it holds the acknowledgement text and, anywhere, the terminator, not
        // necessarily right after the text (instruments answer so).
        bool holdsText = false, holdsTerminator = false;
        for (size_t r = before; r < line.Requests().size(); ++r) {
            ZAsciiRequest request;
            if (!ParseRequest(line.Requests()[r].bytes, &request))
                continue;
            const std::string acknowledgement = request.ackText + TerminatorOf(request.frameMode);
            for (const Emission *emission : line.AnswersFor(before)) {
                if (Find(emission->bytes, acknowledgement, 0) != std::string::npos)
                    return;
                holdsText = holdsText || Find(emission->bytes, request.ackText, 0) != std::string::npos;
                holdsTerminator =
                    holdsTerminator || Find(emission->bytes, TerminatorOf(request.frameMode), 0) != std::string::npos;
            }
        }
        if (holdsText && holdsTerminator)
            return;
        const Bytes merged = line.LineBytesFor(before);
        for (size_t r = before; r < line.Requests().size(); ++r) {
            ZAsciiRequest request;
            if (ParseRequest(line.Requests()[r].bytes, &request) &&
                Find(merged, request.ackText, 0) != std::string::npos &&
                Find(merged, TerminatorOf(request.frameMode), 0) != std::string::npos)
                return;
        }
        line.Violation(what + " succeeded, but the device sent no acknowledgement of its request");
    }

    FuzzInput &input;
    ZAsciiLine protocol;
    FuzzLine line;
    TagAddress reads[3] = {};
    TagAddress writes[4] = {};
    int32_t frameMode = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput input(data, size);
    ZAsciiIoRun(input).Run();
    return 0;
}
