/*
 * Matches requests on a monitored line with their replies and turns the frames into events with
 * readable text, while a summary per station fills up. FramePairer::Add takes the frames in the
 * order they were seen and holds at most one pending request; Finish closes the capture. The
 * pending request is handed on to the Describe methods because a reply alone may not tell which
 * elements it is about: a Modbus read reply carries only values. Describing a reply also has a
 * side effect, as it stores the last values in `stations`.
 */
#include "tools/SniffPairing.h"

#include <algorithm>
#include <cstdio>

#include "tools/ExchangeRecord.h"
#include "zascii/ZAsciiFrame.h"
#include "zascii/ZAsciiInstrument.h"

namespace {

// High byte first, as Modbus sends its 16-bit fields: 01 2C gives 300. The caller must make sure
// that `at + 1` lies inside the frame.
uint16_t Word(const std::vector<uint8_t> &bytes, size_t at) {
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The area prefix of the elements a Modbus function reaches.
const char *AreaOf(int32_t function) {
    // The mask drops the exception bit, so 0x83 gets the area of function 3. Codes not listed,
    // unknown ones included, fall to "4x".
    switch (function & 0x7F) {
    case 1:
    case 5:
    case 15:
        return "0x";
    case 2:
        return "1x";
    case 4:
        return "3x";
    default:
        return "4x";
    }
}

// Decides whether a read reply is unpacked bit by bit or as two-byte registers.
bool IsBitFunction(int32_t function) {
    const int32_t base = function & 0x7F;
    return base == 1 || base == 2 || base == 5 || base == 15;
}

// "4x1" or "4x1-4x10": element numbers count from 1.
std::string Elements(const char *area, uint32_t address, uint32_t count) {
    // Addresses on the line count from 0, so the last element is address + count with no further +
    // 1: address 9 and count 3 give "4x10-4x12". A count of 0 or 1 names one element.
    std::string text = area + std::to_string(address + 1);
    if (count > 1)
        text += std::string("-") + area + std::to_string(address + count);
    return text;
}

// Register contents as the tool shows a short.
std::string RegisterText(uint16_t value) {
    // The cast makes values from 0x8000 up negative: FFFF shows as -1.
    return std::to_string(static_cast<int16_t>(value));
}

struct ModbusRequestFields {
    uint32_t address = 0;
    uint32_t count = 0;
};

// Start and count of a request's elements; false for a frame too short.
bool RequestFields(const LineFrame &request, ModbusRequestFields *fields) {
    // Eight bytes hold station, function, two bytes of address, two of count or value, and two of
    // check. `fields` stays untouched on false.
    if (request.bytes.size() < 8)
        return false;
    fields->address = Word(request.bytes, 2);
    const int32_t base = request.function & 0x7F;
    // Functions 5 and 6 carry the value to write where the others carry a count; taken as a count,
    // a write of 300 would look like 300 elements.
    fields->count = base == 5 || base == 6 ? 1 : Word(request.bytes, 4);
    return true;
}

} // namespace

void StationSummary::AddTurnRound(double ms) {
    // An empty store marks the first time, so both limits start from it and not from their initial
    // 0. This has to be tested before the push below. The limits are kept apart from the store and
    // so still cover times it has overwritten.
    turnRoundMinMs = latestTurnRoundsMs.empty() ? ms : std::min(turnRoundMinMs, ms);
    turnRoundMaxMs = latestTurnRoundsMs.empty() ? ms : std::max(turnRoundMaxMs, ms);
    if (latestTurnRoundsMs.size() < kKeptTurnRounds) {
        latestTurnRoundsMs.push_back(ms);
        return;
    }
    // The full store is a ring: the new time replaces the oldest, and the index wraps from 9999 to
    // 0.
    latestTurnRoundsMs[oldestTurnRound] = ms;
    oldestTurnRound = (oldestTurnRound + 1) % kKeptTurnRounds;
}

double StationSummary::MedianTurnRoundMs() const {
    if (latestTurnRoundsMs.empty())
        return 0;
    // A copy is sorted, because the ring needs its own order to find the oldest entry. With an
    // even count the upper of the two middle values is taken: 3 for 1, 2, 3, 4.
    std::vector<double> sorted = latestTurnRoundsMs;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

std::string ModbusFunctionText(int32_t function) {
    static const struct {
        int32_t code;
        const char *name;
    } kNames[] = {{1, "read coils"},
                  {2, "read discrete inputs"},
                  {3, "read holding registers"},
                  {4, "read input registers"},
                  {5, "write single coil"},
                  {6, "write single register"},
                  {15, "write multiple coils"},
                  {16, "write multiple registers"}};
    char code[8];
    // The code keeps its exception bit while the name is looked up without it, so 0x90 gives "90
    // exception of write multiple registers".
    std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(function & 0xFF));
    const char *name = "unknown function";
    for (const auto &entry : kNames) {
        if (entry.code == (function & 0x7F))
            name = entry.name;
    }
    return std::string(code) + ((function & 0x80) != 0 ? " exception of " : " ") + name;
}

std::vector<SniffEvent> FramePairer::Add(const LineFrame &frame) {
    std::vector<SniffEvent> events;
    SniffEvent event;
    event.frame = frame;
    // Measured from the previous frame of whatever kind, noise and failed frames included, so
    // lastEndMs is updated before the check is looked at.
    event.gapMs = anyFrame ? frame.firstMs - lastEndMs : -1;
    anyFrame = true;
    lastEndMs = frame.lastMs;

    // Only good frames touch the pending request. After a damaged reply the request keeps waiting,
    // and the next good request or Finish reports it as unanswered unless a matching reply still
    // comes.
    const bool good = frame.check == FrameCheck::Good || frame.check == FrameCheck::NoChecksum;
    if (frame.station >= 0 && frame.check == FrameCheck::Bad)
        ++stations[frame.station].badFrames;
    if (good && frame.role == FrameRole::Request) {
        // Has to come before pendingRequest is overwritten; the old request's event thus stands
        // ahead of the new request's own.
        if (waiting)
            events.push_back(NoReplyTo(pendingRequest));
        ++stations[frame.station].requests;
        // A broadcast (station 0) gets no reply.
        waiting = !(protocol == Protocol::Modbus && frame.station == 0);
        // A broadcast is stored too, but nothing pairs with it while `waiting` is false.
        pendingRequest = frame;
        Describe(event, nullptr);
    } else if (good && frame.role == FrameRole::Reply) {
        // Bit 7 marks an exception, so a reply 0x83 matches function 3. A function below 0 on
        // either side counts as a match, and so does everything in ZAscii, where DescribeZAscii
        // compares the reply with the request later.
        const bool sameFunction = protocol == Protocol::ZAscii || frame.function < 0 || pendingRequest.function < 0 ||
                                  (frame.function & 0x7F) == pendingRequest.function;
        StationSummary &summary = stations[frame.station];
        ++summary.replies;
        if ((protocol == Protocol::Modbus && (frame.function & 0x80) != 0))
            ++summary.exceptions;
        // A reply that does not match is still counted and described, but the request goes on
        // waiting for the right one.
        if (waiting && frame.station == pendingRequest.station && sameFunction) {
            // Set before Describe runs, because DescribeModbus stores written values only for
            // paired replies.
            event.paired = true;
            event.turnRoundMs = frame.firstMs - pendingRequest.lastMs;
            summary.AddTurnRound(event.turnRoundMs);
            waiting = false;
            Describe(event, &pendingRequest);
        } else {
            Describe(event, nullptr);
        }
    } else {
        Describe(event, nullptr);
    }
    events.push_back(std::move(event));
    return events;
}

std::vector<SniffEvent> FramePairer::Finish() {
    std::vector<SniffEvent> events;
    if (waiting)
        events.push_back(NoReplyTo(pendingRequest));
    // Cleared so that a second call does not report and count the same request again.
    waiting = false;
    return events;
}

SniffEvent FramePairer::NoReplyTo(const LineFrame &request) {
    // Counts and describes only; `waiting` is left to the caller. The event's frame is itself the
    // request, so Describe gets no other one, and the gap and turn-round time stay at -1.
    ++stations[request.station].noReplies;
    SniffEvent event;
    event.kind = SniffEvent::Kind::NoReply;
    event.frame = request;
    Describe(event, nullptr);
    event.detail = "no reply to " + (event.detail.empty() ? std::string("the request") : event.detail);
    return event;
}

void FramePairer::Describe(SniffEvent &event, const LineFrame *request) {
    const LineFrame &frame = event.frame;
    // Returns before `stations` is indexed: indexing creates a missing entry, and noise would then
    // appear as a station.
    if (frame.role == FrameRole::Noise && frame.check == FrameCheck::Noise) {
        event.detail =
            std::to_string(frame.bytes.size()) + (frame.bytes.size() == 1 ? " byte" : " bytes") + " outside any frame";
        return;
    }
    StationSummary &summary = stations[frame.station];
    if (protocol == Protocol::Modbus)
        DescribeModbus(event, request, summary);
    else
        DescribeZAscii(event, request, summary);
}

void FramePairer::DescribeModbus(SniffEvent &event, const LineFrame *request, StationSummary &summary) {
    const LineFrame &frame = event.frame;
    const std::vector<uint8_t> &bytes = frame.bytes;
    const int32_t function = frame.function;
    const int32_t base = function & 0x7F;
    const char *area = AreaOf(function);
    event.functionText = ModbusFunctionText(function);
    if (frame.check == FrameCheck::Bad)
        return; // its fields cannot be trusted
    const bool takeValues = event.kind == SniffEvent::Kind::Frame;

    // An exception reply has only its code after station and function, so the elements it refuses
    // are taken from the paired request. Without one, the text is the meaning of the code alone.
    if ((function & 0x80) != 0) {
        ModbusRequestFields asked;
        const std::string where = request != nullptr && RequestFields(*request, &asked)
                                      ? Elements(area, asked.address, asked.count) + ": "
                                      : "";
        event.detail = where + DescribeException(bytes[2]);
        return;
    }

    if (frame.role == FrameRole::Request) {
        const uint32_t address = Word(bytes, 2);
        if (base <= 4) {
            event.detail = Elements(area, address, Word(bytes, 4));
        } else if (base == 5) {
            // Modbus sends a coil to be set as FF00, hence the comparison with that word and not
            // with 1.
            event.detail = Elements(area, address, 1) + " = " + (Word(bytes, 4) == 0xFF00 ? "1" : "0");
        } else if (base == 6) {
            event.detail = Elements(area, address, 1) + " = " + RegisterText(Word(bytes, 4));
        } else {
            const uint32_t count = Word(bytes, 4);
            std::string values;
            // The values start at byte 7, behind the byte count in byte 6. Each break stops short
            // of the two check bytes, so a count too large for the frame shows just the values
            // that are there.
            for (uint32_t i = 0; i < count; ++i) {
                if (base == 15) {
                    // Coils are packed lowest bit first: i = 9 is bit 1 of byte 8.
                    const size_t at = 7 + i / 8;
                    if (at + 2 >= bytes.size())
                        break;
                    values += std::string(values.empty() ? "" : " ") + (((bytes[at] >> (i % 8)) & 1) ? "1" : "0");
                } else {
                    const size_t at = 7 + 2 * size_t{i};
                    if (at + 3 >= bytes.size())
                        break;
                    values += (values.empty() ? "" : " ") + RegisterText(Word(bytes, at));
                }
            }
            event.detail = Elements(area, address, count) + " = " + values;
        }
        return;
    }

    // A reply: a read reply's values belong to the addresses of its request.
    ModbusRequestFields asked;
    const bool known = request != nullptr && RequestFields(*request, &asked);
    if (base <= 4) {
        const uint32_t byteCount = bytes[2];
        std::string values;
        // Bits arrive in whole bytes, so only the request tells how many of them count: 10 coils
        // come in 2 bytes, of which the last 6 bits are padding. Without the request all 16 are
        // shown. For registers the byte count is exact.
        const uint32_t elements = IsBitFunction(function) ? (known ? asked.count : byteCount * 8) : byteCount / 2;
        for (uint32_t i = 0; i < elements; ++i) {
            std::string value;
            if (IsBitFunction(function)) {
                // Ends the list when the reply brings fewer bytes than the request asked for.
                if (i / 8 >= byteCount)
                    break;
                value = ((bytes[3 + i / 8] >> (i % 8)) & 1) ? "1" : "0";
            } else {
                value = RegisterText(Word(bytes, 3 + 2 * size_t{i}));
            }
            values += (values.empty() ? "" : " ") + value;
            // Without the request the values have no element numbers and are only shown. With a
            // request for address 9, the first register is stored under ("4x", 10).
            if (known && takeValues)
                summary.lastValues[{area, static_cast<int32_t>(asked.address + i + 1)}] = value;
        }
        event.detail = (known ? Elements(area, asked.address, asked.count)
                              : std::to_string(elements) + (IsBitFunction(function) ? " bits" : " registers")) +
                       " = " + values;
        return;
    }
    // A write reply repeats the address, followed by the value for functions 5 and 6 or the count
    // for multiple writes, so its text needs no request.
    const uint32_t address = Word(bytes, 2);
    if (base == 5 || base == 6) {
        const std::string value = base == 5 ? (Word(bytes, 4) == 0xFF00 ? "1" : "0") : RegisterText(Word(bytes, 4));
        event.detail = Elements(area, address, 1) + " = " + value + " written";
        if (takeValues && event.paired)
            summary.lastValues[{area, static_cast<int32_t>(address + 1)}] = value;
        return;
    }
    event.detail = Elements(area, address, Word(bytes, 4)) + " written";
    // The values of a multiple write are in its request.
    if (takeValues && event.paired && request != nullptr && request->bytes.size() >= 9) {
        // The count comes from the reply and the values from the request, cut off before its check
        // bytes as in the request's own text.
        const uint32_t count = Word(bytes, 4);
        const std::vector<uint8_t> &asks = request->bytes;
        for (uint32_t i = 0; i < count; ++i) {
            std::string value;
            if (base == 15) {
                const size_t at = 7 + i / 8;
                if (at + 2 >= asks.size())
                    break;
                value = ((asks[at] >> (i % 8)) & 1) ? "1" : "0";
            } else {
                const size_t at = 7 + 2 * size_t{i};
                if (at + 3 >= asks.size())
                    break;
                value = RegisterText(Word(asks, at));
            }
            summary.lastValues[{area, static_cast<int32_t>(address + i + 1)}] = value;
        }
    }
}

void FramePairer::DescribeZAscii(SniffEvent &event, const LineFrame *request, StationSummary &summary) {
    const LineFrame &frame = event.frame;
    event.functionText = frame.function == 'R' ? "read" : frame.function == 'W' ? "write" : "";
    if (frame.check == FrameCheck::Bad)
        return;
    const char *text = reinterpret_cast<const char *>(frame.bytes.data());
    const bool takeValues = event.kind == SniffEvent::Kind::Frame;
    // Names the area by the command: a read is RPARA only for "RW", while a write is WPARA only
    // for "WW".
    const auto tagOf = [](const ZAsciiRequest &parsed) {
        const bool readArea = parsed.read ? parsed.command == "RW" : parsed.command != "WW";
        return std::string(readArea ? "RPARA" : "WPARA");
    };
    if (frame.role == FrameRole::Request) {
        ZAsciiRequest parsed;
        size_t consumed = 0;
        if (ParseZAsciiRequest(text, frame.bytes.size(), &parsed, &consumed) != ZAsciiParse::Complete)
            return;
        event.detail = tagOf(parsed) + std::to_string(parsed.parameter) +
                       (parsed.read ? "" : " = " + std::to_string(parsed.value));
        return;
    }
    // A reply without its request gets no detail, since its text is judged only against what was
    // sent.
    if (request == nullptr)
        return;
    ZAsciiRequest parsed;
    size_t consumed = 0;
    const char *asked = reinterpret_cast<const char *>(request->bytes.data());
    if (ParseZAsciiRequest(asked, request->bytes.size(), &parsed, &consumed) != ZAsciiParse::Complete)
        return;
    const ZAsciiFrame sent{std::string(asked, request->bytes.size()), parsed.parameterText};
    const std::string tag = tagOf(parsed) + std::to_string(parsed.parameter);
    // The request decides the wording from here on, replacing what the reply's own function gave
    // above.
    event.functionText = parsed.read ? "read" : "write";
    if (parsed.read) {
        std::string value;
        // A reply that does not fit stays paired and its turn-round time stays counted; only its
        // value is kept out of lastValues.
        if (!FindReadReply(frame.bytes, sent, parsed.frameMode, &value)) {
            event.detail = tag + ": not its reply";
            return;
        }
        event.detail = tag + " = " + value;
        if (takeValues)
            summary.lastValues[{tagOf(parsed), parsed.parameter}] = value;
    } else if (IsAcknowledgement(frame.bytes, sent, parsed.frameMode)) {
        event.detail = tag + " = " + std::to_string(parsed.value) + " acknowledged";
        if (takeValues)
            summary.lastValues[{tagOf(parsed), parsed.parameter}] = std::to_string(parsed.value);
    } else {
        event.detail = tag + ": not its acknowledgement";
    }
}

std::vector<SniffEvent> PairFrames(Protocol protocol, const std::vector<LineFrame> &frames) {
    // The pairer lives for this call only, and its station summaries go with it; a caller who
    // wants them drives a FramePairer itself.
    FramePairer pairer(protocol);
    std::vector<SniffEvent> events;
    for (const LineFrame &frame : frames) {
        std::vector<SniffEvent> more = pairer.Add(frame);
        events.insert(events.end(), more.begin(), more.end());
    }
    std::vector<SniffEvent> last = pairer.Finish();
    events.insert(events.end(), last.begin(), last.end());
    return events;
}
