/*
 * Cuts a timed byte stream into protocol frames and runs of noise. Push, Idle and Finish drive one
 * scan loop, which asks the protocol's splitter what starts at the oldest byte not yet dealt with,
 * then moves a frame to the results, puts that byte into the noise run, or stops to wait. Arrival
 * times decide only when waiting ends; lengths and check characters decide where a frame ends.
 * Noise is flushed ahead of the frame that follows it, which keeps the results in line order until
 * Take hands them out. The Modbus splitter also remembers the last request, so bytes must be fed
 * in order.
 */
#include "tools/SniffFrames.h"

#include <algorithm>
#include <limits>

#include "modbus/ModbusFrame.h"
#include "zascii/ZAsciiFrame.h"
#include "zascii/ZAsciiInstrument.h"

namespace {

// Modbus RTU: what a frame starting at the first byte may be, by its
// function code and the counts it carries.
class ModbusFrameSplitter final : public FrameSplitter {
public:
    explicit ModbusFrameSplitter(uint32_t baud) : FrameSplitter(baud) {}

protected:
    // Takes the first complete candidate whose CRC matches. If none does, it waits for the longest
    // one still incomplete, so a failed 8-byte request reading does not rule out a 25-byte reply
    // reading of the same bytes.
    Found FrameAtStart(const std::vector<uint8_t> &bytes, bool atEnd, LineFrame *frame, size_t *length) override {
        // The function code is needed to choose lengths. 5 is the shortest frame known here, so a
        // lone byte is not held for long.
        if (bytes.size() < 2) {
            *length = 5;
            return atEnd ? Found::NoFrame : Found::Wait;
        }
        const uint8_t station = bytes[0];
        const uint8_t function = bytes[1];
        const Candidates candidates = CandidatesFor(bytes);
        if (candidates.count == 0 && !candidates.unknownLength)
            return Found::NoFrame;
        size_t wanted = 0;
        for (size_t i = 0; i < candidates.count; ++i) {
            const Candidate &candidate = candidates.items[i];
            if (candidate.length > bytes.size()) {
                wanted = std::max(wanted, candidate.length);
                continue;
            }
            // The CRC is the last two bytes, so it is computed over the rest: six bytes of an
            // 8-byte request.
            if (!CrcMatches(bytes.data(), static_cast<uint32_t>(candidate.length - 2)))
                continue;
            frame->role = candidate.role;
            frame->check = FrameCheck::Good;
            frame->station = station;
            frame->function = function;
            *length = candidate.length;
            // Only a frame with a matching CRC changes the pairing state. The request is kept
            // whole because the echo of functions 5 and 6 is recognised by comparing against it.
            // Any accepted reply ends the wait, whichever station sent it.
            if (candidate.role == FrameRole::Request) {
                awaiting = true;
                awaitedStation = station;
                awaitedFunction = function;
                awaitedRequest.assign(bytes.begin(), bytes.begin() + static_cast<long>(candidate.length));
            } else {
                awaiting = false;
            }
            return Found::Frame;
        }
        // The count byte is the third of a read reply and the seventh of a write request, so 8
        // bytes are enough to include it. The scan asks again after every byte, so this length
        // only sets the deadline.
        if (candidates.unknownLength)
            wanted = std::max<size_t>(wanted, 8);
        if (wanted == 0 || atEnd)
            return Found::NoFrame;
        *length = wanted;
        return Found::Wait;
    }

    size_t LongestFrame() const override { return 256; }

    // A frame with a damaged CRC has had its bytes given up one by one; here the finished run is
    // recognised by its exact length. With no reply due, 01 03 00 00 00 0A and two wrong CRC bytes
    // become a bad request of station 1. Joined to other noise, the length no longer fits and the
    // run stays noise.
    void NameNoise(LineFrame &noise) const override {
        if (noise.bytes.size() < 4)
            return;
        // Only the reading the direction expects: a damaged reply one byte
        // short could otherwise pass for a request of its length.
        const Candidates candidates = CandidatesFor(noise.bytes);
        if (candidates.count > 0 && candidates.items[0].length == noise.bytes.size()) {
            noise.check = FrameCheck::Bad;
            noise.role = candidates.items[0].role;
            noise.station = noise.bytes[0];
            noise.function = noise.bytes[1];
        }
    }

private:
    struct Candidate {
        size_t length = 0;
        FrameRole role = FrameRole::Request;
    };
    // Each path through CandidatesFor adds at most two readings, which is what keeps count within
    // items.
    struct Candidates {
        Candidate items[2];
        size_t count = 0;
        bool unknownLength = false; // a count byte that has not come yet
        // A count byte can promise more than a frame can hold: 255 would make a read reply of 260
        // bytes, which is dropped here instead of being waited for.
        void Add(size_t length, FrameRole role) {
            if (length <= 256)
                items[count++] = Candidate{length, role};
        }
    };

    // The lengths a frame of these first bytes may have, the expected
    // direction first: a frame of the station and function of the request
    // just seen is taken for its reply where both readings fit.
    Candidates CandidatesFor(const std::vector<uint8_t> &bytes) const {
        Candidates candidates;
        const uint8_t function = bytes[1];
        const bool replyDue = awaiting && bytes[0] == awaitedStation && (function & 0x7F) == awaitedFunction;
        const auto addBoth = [&](size_t request, size_t reply) {
            if (replyDue) {
                candidates.Add(reply, FrameRole::Reply);
                candidates.Add(request, FrameRole::Request);
            } else {
                candidates.Add(request, FrameRole::Request);
                candidates.Add(reply, FrameRole::Reply);
            }
        };
        switch (function) {
        case 1:
        case 2:
        case 3:
        case 4:
            // The third byte is the high address byte in a read request but the data count in a
            // reply, where station, function, count and CRC add 5. So 01 03 14 may be a request of
            // 8 bytes or a reply of 25, and both are tried.
            if (bytes.size() < 3) {
                candidates.Add(8, FrameRole::Request);
                candidates.unknownLength = true;
            } else {
                addBoth(8, 5 + size_t{bytes[2]});
            }
            break;
        case 5:
        case 6:
            // A request and its echo look alike: a frame is the reply when it
            // follows the request and repeats it byte for byte.
            candidates.Add(
                8, replyDue && bytes.size() >= 8 &&
                           std::equal(bytes.begin(), bytes.begin() + 8, awaitedRequest.begin(), awaitedRequest.end())
                       ? FrameRole::Reply
                       : FrameRole::Request);
            break;
        case 15:
        case 16:
            // Here the request is the long one: seven bytes up to and including the count, the
            // data, then the CRC. Two registers give a count of 4 and a length of 13. In a reply
            // the same position already holds a CRC byte, so the fixed length of 8 is tried too.
            if (bytes.size() < 7) {
                candidates.Add(8, FrameRole::Reply);
                candidates.unknownLength = true;
            } else {
                addBoth(9 + size_t{bytes[6]}, 8);
            }
            break;
        default: {
            // An exception reply is the station, the function with bit 7 set, a code and the CRC.
            // 0x83 has base 3 and qualifies; 0x87 has base 7, so no frame starts there and nothing
            // is waited for.
            const uint8_t base = function & 0x7F;
            if ((function & 0x80) != 0 && ((base >= 1 && base <= 6) || base == 15 || base == 16))
                candidates.Add(5, FrameRole::Reply);
            break;
        }
        }
        return candidates;
    }

    bool awaiting = false;
    uint8_t awaitedStation = 0;
    uint8_t awaitedFunction = 0;
    std::vector<uint8_t> awaitedRequest;
};

// Z-ASCII: start character, station digits, up to the terminator, then two
// checksum characters (a reply may end at its terminator).
class ZAsciiFrameSplitter final : public FrameSplitter {
public:
    explicit ZAsciiFrameSplitter(uint32_t baud) : FrameSplitter(baud) {}

protected:
    // Unlike the Modbus splitter, this one reports a wrong checksum itself, since the start
    // character and terminator bound the frame without its help.
    Found FrameAtStart(const std::vector<uint8_t> &bytes, bool atEnd, LineFrame *frame, size_t *length) override {
        const uint8_t start = bytes[0];
        if (start != static_cast<uint8_t>(kZAsciiColon) && start != static_cast<uint8_t>(kZAsciiStx))
            return Found::NoFrame;
        const int32_t frameMode = start == static_cast<uint8_t>(kZAsciiColon) ? 0 : 1;
        const std::string terminator = FramingFor(frameMode).terminator;
        const char *text = reinterpret_cast<const char *>(bytes.data());

        size_t end = 1;
        while (end < bytes.size() && bytes[end] != static_cast<uint8_t>(terminator[0])) {
            if (bytes[end] == start)
                return Found::NoFrame; // a frame cut short: look again at the next start
            ++end;
        }
        if (end >= kLongest)
            return Found::NoFrame;
        // True when no terminator has been seen, and also when only part of it has come. The
        // length is still unknown, so the deadline is that of the longest frame.
        if (end + terminator.size() > bytes.size()) {
            *length = kLongest;
            return atEnd ? Found::NoFrame : Found::Wait;
        }
        if (terminator.compare(0, terminator.size(), text + end, terminator.size()) != 0)
            return Found::NoFrame;
        const size_t body = end - 1;
        // Three station digits and one more character are the minimum. This also keeps the reads
        // of bytes[4] and bytes[5] below in range: with a body of four, bytes[5] is the first
        // terminator character.
        if (body < 4 || !IsDigit(bytes[1]) || !IsDigit(bytes[2]) || !IsDigit(bytes[3]))
            return Found::NoFrame;
        const size_t summed = end + terminator.size();
        const size_t after = bytes.size() - summed;

        size_t frameLength = summed;
        FrameCheck check = FrameCheck::NoChecksum;
        // The checksum covers everything from the start character through the terminator. Two hex
        // digits that do not match are still part of the frame; anything else belongs to what
        // follows, and the frame ends at its terminator.
        if (after >= 2) {
            if (ChecksumText(FrameChecksum(text, summed)).compare(0, 2, text + summed, 2) == 0) {
                check = FrameCheck::Good;
                frameLength = summed + 2;
            } else if (IsHex(bytes[summed]) && IsHex(bytes[summed + 1])) {
                check = FrameCheck::Bad;
                frameLength = summed + 2;
            }
        } else if (!atEnd && (after == 0 || bytes[summed] != start)) {
            *length = summed + 2;
            // With fewer than two bytes after the terminator a checksum may still be coming,
            // unless the one byte there is already a start character. Once overdue, the repeated
            // call with atEnd accepts the frame without a checksum.
            return Found::Wait;
        }

        const bool reply = bytes[5] == 'S';
        frame->role = reply ? FrameRole::Reply : FrameRole::Request;
        frame->check = check;
        // The digits 0, 1, 2 give station 12.
        frame->station = (bytes[1] - '0') * 100 + (bytes[2] - '0') * 10 + (bytes[3] - '0');
        frame->function = -1;
        if (reply && (bytes[4] == 'R' || bytes[4] == 'W')) {
            frame->function = bytes[4];
        } else if (!reply) {
            ZAsciiRequest request;
            size_t consumed = 0;
            if (ParseZAsciiRequest(text, frameLength, &request, &consumed) == ZAsciiParse::Complete)
                frame->function = request.read ? 'R' : 'W';
            else if (check == FrameCheck::Good)
                frame->check = FrameCheck::Bad; // its checksum holds, its layout does not
        }
        *length = frameLength;
        return Found::Frame;
    }

    size_t LongestFrame() const override { return kLongest; }

private:
    static constexpr size_t kLongest = 80;
    static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
    static bool IsHex(uint8_t c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
};

} // namespace

const char *FrameCheckName(FrameCheck check) {
    switch (check) {
    case FrameCheck::Good:
        return "good";
    case FrameCheck::NoChecksum:
        return "no checksum";
    case FrameCheck::Bad:
        return "bad";
    case FrameCheck::Noise:
        return "noise";
    }
    return "?";
}

// Counts 11 bit times a character: at 9600 baud about 1.15 ms, so a frame of 8 bytes is given
// about 109 ms including the slack. A baud rate of 0 leaves the slack alone.
FrameSplitter::FrameSplitter(uint32_t baud) : characterMs(baud > 0 ? 11000.0 / baud : 0) {}

// Both vectors must stay parallel, as Scan takes values from one and times from the other by the
// same index. The byte is stored before scanning, so a frame it completes is accepted even when it
// came late.
void FrameSplitter::Push(uint8_t value, double timeMs) {
    pending.push_back(TimedByte{value, timeMs});
    pendingValues.push_back(value);
    Scan(timeMs, false);
}

// While bytes are still waiting the noise run stays open, because they may be given up too and
// belong to the same run.
void FrameSplitter::Idle(double nowMs) {
    Scan(nowMs, false);
    // Nothing left that may become a frame: the noise run has ended.
    if (pending.empty())
        FlushNoise();
}

void FrameSplitter::Finish() {
    // With atEnd set neither splitter waits, so this scan empties the pending bytes.
    Scan(std::numeric_limits<double>::infinity(), true);
    FlushNoise();
}

std::vector<LineFrame> FrameSplitter::Take() {
    std::vector<LineFrame> taken;
    taken.swap(found);
    return taken;
}

void FrameSplitter::NameNoise(LineFrame &) const {}

void FrameSplitter::Scan(double nowMs, bool atEnd) {
    size_t used = 0; // bytes of `pending` dealt with, removed at the end
    std::vector<uint8_t> view;
    while (used < pending.size()) {
        view.assign(pendingValues.begin() + static_cast<long>(used), pendingValues.end());
        LineFrame frame;
        size_t length = 0;
        Found result = FrameAtStart(view, atEnd, &frame, &length);
        // The deadline counts from the frame's first byte. Asking again with atEnd can still yield
        // a frame, such as a Z-ASCII one without a checksum. Otherwise only one byte is dropped,
        // so a real frame behind a false start is still found.
        if (result == Found::Wait) {
            const double overdueAt = pending[used].timeMs + characterMs * static_cast<double>(length) + kFrameSlackMs;
            if (nowMs <= overdueAt)
                break;
            // Overdue: what is there is all there will be of this frame.
            result = FrameAtStart(view, true, &frame, &length);
        }
        // A length of 0 would keep the loop from advancing, and one beyond the view would read
        // past the pending bytes.
        if (result == Found::Frame && length > 0 && length <= view.size()) {
            FlushNoise();
            frame.bytes.assign(view.begin(), view.begin() + static_cast<long>(length));
            frame.firstMs = pending[used].timeMs;
            frame.lastMs = pending[used + length - 1].timeMs;
            found.push_back(std::move(frame));
            used += length;
            continue;
        }
        // No frame starts here: the byte is noise; look again at the next.
        if (noise.bytes.empty())
            noise.firstMs = pending[used].timeMs;
        noise.bytes.push_back(pending[used].value);
        noise.lastMs = pending[used].timeMs;
        ++used;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
    pendingValues.erase(pendingValues.begin(), pendingValues.begin() + static_cast<long>(used));
    // Noise is shown once the next frame or the end is found; a long run of
    // it in the meantime is shown as it grows past a frame's length.
    if (noise.bytes.size() >= LongestFrame())
        FlushNoise();
}

void FrameSplitter::FlushNoise() {
    if (noise.bytes.empty())
        return;
    // These defaults come first because NameNoise may replace them for a run it recognises.
    noise.role = FrameRole::Noise;
    noise.check = FrameCheck::Noise;
    NameNoise(noise);
    found.push_back(std::move(noise));
    noise = LineFrame{};
}

std::unique_ptr<FrameSplitter> MakeFrameSplitter(Protocol protocol, uint32_t baud) {
    if (protocol == Protocol::ZAscii)
        return std::make_unique<ZAsciiFrameSplitter>(baud);
    return std::make_unique<ModbusFrameSplitter>(baud);
}

// The byte times alone move the deadlines here, so the stream must be in arrival order.
std::vector<LineFrame> SplitFrames(Protocol protocol, uint32_t baud, const std::vector<TimedByte> &stream) {
    std::unique_ptr<FrameSplitter> splitter = MakeFrameSplitter(protocol, baud);
    for (const TimedByte &byte : stream)
        splitter->Push(byte.value, byte.timeMs);
    splitter->Finish();
    return splitter->Take();
}
