/*
 * Writes the result of a poll pass either as a table, which it leaves to PrintPass, or as one CSV
 * or JSON record per tag. Pass takes one time stamp for all records of the pass, pairs tags with
 * readings by index, and lets CsvField or JsonString fit each text to the format. Between passes
 * it remembers only whether the CSV header is out. The stream is held by reference and must
 * outlive the object.
 */
#include "tools/PassOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "tools/TagValueText.h"

namespace {

// A float that is not a number or is infinite: JSON has no number for it,
// so it is given as null, with status ok.
bool IsNonFinite(const std::string &text) {
    // The test is on the rendered text, so it depends on these exact spellings.
    return text == "nan" || text == "inf" || text == "-inf";
}

// A value JSON takes as a number: not the "-" of a failed read, and not a
// hexadecimal text.
bool IsJsonNumber(const std::string &text) {
    if (text.empty() || text == "-" || IsNonFinite(text))
        return false;
    // An x marks a text such as 0x1F, which JSON can carry only as a string.
    return text.find('x') == std::string::npos;
}

} // namespace

std::string UtcTimeStamp() {
    using namespace std::chrono;
    return UtcTimeText(
        static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()));
}

std::string UtcTimeText(double wallMs) {
    // Rounding down, not toward zero, keeps the milliseconds from going negative before 1970: -1
    // ms gives second -1 and 999 ms.
    const double whole = std::floor(wallMs / 1000);
    const std::time_t seconds = static_cast<std::time_t>(whole);
    // A tiny negative time such as -1e-20 floors to second -1 and leaves a remainder that rounds
    // to 1000; the cap keeps the field at three digits.
    const long millis = std::min(999L, static_cast<long>(wallMs - whole * 1000));
    std::tm parts{};
#ifdef _WIN32
    // The Windows function takes the result first, the POSIX one takes the time first.
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
    return text;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and get escaped as control
    // characters below.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string CsvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // A quote inside the field is doubled: a"b is written as "a""b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

PassOutput::PassOutput(std::ostream &out, OutputFormat format, bool hex, bool showStation)
    : out(out), format(format), hex(hex), showStation(showStation) {}

void PassOutput::Pass(uint32_t number, const std::vector<HostTag> &tags, const std::vector<TagReading> &readings,
                      int64_t requests, double scanMs) {
    if (format == OutputFormat::Table) {
        PrintPass(out, "pass " + std::to_string(number), tags, readings, requests, scanMs, showStation, hex);
        return;
    }
    const std::string stamp = UtcTimeStamp();
    // With a map file each record also carries the name, the unit and the raw
    // value; `value` is then the engineering value.
    const bool named = AnyNamed(tags);
    // The header follows the tags of the first pass, while each pass decides anew whether its
    // records are named. The columns match only as long as AnyNamed gives the same answer for
    // every pass.
    if (format == OutputFormat::Csv && !headerDone) {
        out << (named ? "time,pass,name,station,tag,type,value,unit,raw,status,error\n"
                      : "time,pass,station,tag,type,value,status,error\n");
        headerDone = true;
    }
    // The shorter list ends the loop, so a tag without a reading gets no record.
    for (size_t i = 0; i < tags.size() && i < readings.size(); ++i) {
        const HostTag &tag = tags[i];
        const TagReading &reading = readings[i];
        const std::string raw = reading.ok ? ReadingText(tag, reading, hex) : "";
        const std::string value = reading.ok ? ScaledReadingText(tag, reading, hex) : "";
        const std::string status = reading.ok ? "ok" : "error";
        const std::string error = reading.ok ? "" : reading.status;
        if (format == OutputFormat::Csv) {
            out << stamp << ',' << number << ',' << (named ? CsvField(tag.meaning.name) + "," : "") << tag.station
                << ',' << CsvField(tag.label) << ',' << DataTypeName(tag.dataType) << ',' << CsvField(value) << ','
                << (named ? CsvField(tag.meaning.unit) + "," + CsvField(raw) + "," : "") << status << ','
                << CsvField(error) << '\n';
        } else {
            // A failed reading gives null, a decimal text such as 12.5 stays bare, and a
            // hexadecimal text is quoted. A "-" from a reading that is ok becomes an empty string.
            const auto jsonNumber = [&reading](const std::string &text) {
                return !reading.ok || IsNonFinite(text) ? "null"
                       : IsJsonNumber(text)             ? text
                                                        : JsonString(text == "-" ? "" : text);
            };
            out << "{\"time\":" << JsonString(stamp) << ",\"pass\":" << number << ",\"station\":" << tag.station;
            if (named)
                out << ",\"name\":" << JsonString(tag.meaning.name);
            out << ",\"tag\":" << JsonString(tag.label) << ",\"type\":" << JsonString(DataTypeName(tag.dataType))
                << ",\"value\":" << jsonNumber(value);
            if (named)
                out << ",\"unit\":" << JsonString(tag.meaning.unit) << ",\"raw\":" << jsonNumber(raw);
            out << ",\"status\":" << JsonString(status) << ",\"error\":" << JsonString(error) << "}\n";
        }
    }
    // Flushed once per pass, so that a program reading the stream gets the records without waiting
    // for a full buffer.
    out << std::flush;
}
