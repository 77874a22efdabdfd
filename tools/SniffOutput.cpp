/*
 * Turns sniff events into rows, a closing summary and a capture file. Each event is first reduced
 * to short texts, where an empty one means there is no value, and the chosen format then lays out
 * those same texts. The capture writer works apart from the rows: once opened, it appends one
 * record for each frame it is given. Rows and records are flushed as they are written, so both can
 * be followed while a capture runs.
 */
#include "tools/SniffOutput.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "tools/PassOutput.h"

namespace {

// The kind is tested first, since a NoReply event still carries a frame with a role of its own.
const char *RoleName(const SniffEvent &event) {
    if (event.kind == SniffEvent::Kind::NoReply)
        return "none";
    switch (event.frame.role) {
    case FrameRole::Request:
        return "request";
    case FrameRole::Reply:
        return "reply";
    case FrameRole::Noise:
        return "noise";
    }
    return "?";
}

// A negative time stands for a missing value and gives an empty text, which the JSON rows turn
// into null.
std::string Milliseconds(double ms) {
    if (ms < 0)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// Leaves at least one space after the text, so columns never touch: 30 characters in a column of
// 26 become 31 and push the rest of the row right instead of being cut.
std::string Padded(std::string text, size_t width) {
    text.resize(std::max(text.size() + 1, width), ' ');
    return text;
}

// Shifting the bytes out low first makes the file the same on every host, whatever its own byte
// order.
void PutLittle(std::FILE *file, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
}

} // namespace

std::string HexBytes(const std::vector<uint8_t> &bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

std::string CheckText(Protocol protocol, FrameCheck check) {
    const bool modbus = protocol == Protocol::Modbus;
    switch (check) {
    case FrameCheck::Good:
        return modbus ? "CRC ok" : "checksum ok";
    case FrameCheck::NoChecksum:
        return "no checksum";
    case FrameCheck::Bad:
        return modbus ? "bad CRC" : "bad checksum";
    case FrameCheck::Noise:
        return "noise";
    }
    return "?";
}

SniffOutput::SniffOutput(std::ostream &out, OutputFormat format, Protocol protocol, double wallStartMs, bool showBytes)
    : out(out), format(format), protocol(protocol), wallStartMs(wallStartMs), showBytes(showBytes) {}

void SniffOutput::Event(const SniffEvent &event) {
    const LineFrame &frame = event.frame;
    const bool noReply = event.kind == SniffEvent::Kind::NoReply;
    // A missing reply has no bytes of its own, so it is timed at the last byte of the frame the
    // event carries. Its check, gap and bytes stay empty, while the turn-round is passed on as it
    // is.
    const double timeMs = noReply ? frame.lastMs : frame.firstMs;
    const std::string station = frame.station >= 0 ? std::to_string(frame.station) : "";
    const std::string check = noReply ? "" : CheckText(protocol, frame.check);
    const std::string gap = noReply ? "" : Milliseconds(event.gapMs);
    const std::string turnRound = Milliseconds(event.turnRoundMs);
    const std::string bytes = noReply ? "" : HexBytes(frame.bytes);
    if (format == OutputFormat::Table) {
        // The header comes with the first row, so a run without events prints none. Its spacing
        // has to be kept in step with the widths passed to Padded below.
        if (!headerDone) {
            out << "time                      dir      station  function                                check         "
                   "gap ms  turn ms  detail\n";
            headerDone = true;
        }
        out << Padded(UtcTimeText(wallStartMs + timeMs), 26) << Padded(RoleName(event), 9) << Padded(station, 9)
            << Padded(event.functionText, 40) << Padded(check, 14) << Padded(gap, 8) << Padded(turnRound, 9)
            << event.detail << ((frame.role == FrameRole::Noise || showBytes) && !noReply ? ": " + bytes : "") << '\n';
    } else if (format == OutputFormat::Csv) {
        if (!headerDone) {
            out << "time,time_ms,dir,station,function,check,gap_ms,turn_round_ms,detail,bytes\n";
            headerDone = true;
        }
        // Only the texts that could hold a comma or quote go through CsvField; numbers, times and
        // hex bytes are written as they are.
        out << UtcTimeText(wallStartMs + timeMs) << ',' << Milliseconds(timeMs) << ',' << RoleName(event) << ','
            << station << ',' << CsvField(event.functionText) << ',' << CsvField(check) << ',' << gap << ','
            << turnRound << ',' << CsvField(event.detail) << ',' << bytes << '\n';
    } else {
        // An empty text in a number's place would break the JSON line, so it becomes null.
        const auto number = [](const std::string &text) { return text.empty() ? std::string("null") : text; };
        out << "{\"time\":" << JsonString(UtcTimeText(wallStartMs + timeMs)) << ",\"time_ms\":" << Milliseconds(timeMs)
            << ",\"dir\":" << JsonString(RoleName(event)) << ",\"station\":" << number(station)
            << ",\"function\":" << JsonString(event.functionText) << ",\"check\":" << JsonString(check)
            << ",\"gap_ms\":" << number(gap) << ",\"turn_round_ms\":" << number(turnRound)
            << ",\"detail\":" << JsonString(event.detail) << ",\"bytes\":" << JsonString(bytes) << "}\n";
    }
    out << std::flush;
}

void WriteSniffSummary(std::ostream &out, const std::map<int32_t, StationSummary> &stations) {
    if (stations.empty()) {
        out << "no station seen\n";
        return;
    }
    for (const auto &entry : stations) {
        const StationSummary &summary = entry.second;
        out << "station " << entry.first << ": " << summary.requests << " requests, " << summary.replies << " replies, "
            << summary.exceptions << " exceptions, " << summary.noReplies << " no reply";
        if (summary.badFrames > 0)
            out << ", " << summary.badFrames << " bad frames";
        // Without a measured turn-round there is no minimum, median or maximum to show.
        if (!summary.latestTurnRoundsMs.empty())
            out << "; turn-round min/median/max " << Milliseconds(summary.turnRoundMinMs) << '/'
                << Milliseconds(summary.MedianTurnRoundMs()) << '/' << Milliseconds(summary.turnRoundMaxMs) << " ms";
        out << '\n';
        if (summary.lastValues.empty())
            continue;
        std::string line = "  last values:";
        for (const auto &value : summary.lastValues) {
            // A key of "4x" and 11 with the value "250" gives " 4x11=250".
            const std::string item = " " + value.first.first + std::to_string(value.first.second) + "=" + value.second;
            // Wraps before an item that would take the line past 100 characters. Items are never
            // split, so one that is longer by itself still goes out whole.
            if (line.size() + item.size() > 100) {
                out << line << '\n';
                line = "  ";
            }
            line += item;
        }
        out << line << '\n';
    }
    out << std::flush;
}

PcapWriter::~PcapWriter() {
    if (file != nullptr)
        std::fclose(file);
}

bool PcapWriter::Open(const std::string &path, std::string *error) {
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot write " + path;
        return false;
    }
    // The file header is 24 bytes. This number is stored as D4 C3 B2 A1, from which a reader
    // learns the byte order of all later fields. Format version 2.4 and the largest packet size,
    // 65535, follow further down.
    PutLittle(file, 0xA1B2C3D4u, 4); // microsecond time stamps
    PutLittle(file, 2, 2);
    PutLittle(file, 4, 2);
    PutLittle(file, 0, 4); // UTC
    PutLittle(file, 0, 4);
    PutLittle(file, 65535, 4);
    PutLittle(file, kPcapLinkTypeUser0, 4);
    std::fflush(file);
    return true;
}

void PcapWriter::Frame(const std::vector<uint8_t> &bytes, double wallMs) {
    // Frames given before a successful Open are dropped, so callers need not test for a capture
    // file.
    if (file == nullptr)
        return;
    // Rounding down to whole microseconds before the split keeps the remainder below one million:
    // 1234.5678 ms becomes 1234567, stored as 1 second and 234567 microseconds.
    const double micros = std::floor(wallMs * 1000);
    const auto seconds = static_cast<uint32_t>(micros / 1e6);
    const auto rest = static_cast<uint32_t>(micros - seconds * 1e6);
    PutLittle(file, seconds, 4);
    PutLittle(file, rest, 4);
    // The record holds the stored length and the length on the line; they are equal because frames
    // are written whole.
    PutLittle(file, static_cast<uint32_t>(bytes.size()), 4);
    PutLittle(file, static_cast<uint32_t>(bytes.size()), 4);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
}
