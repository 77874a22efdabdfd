/*
 * Checks station and tag texts with a driver, then reads or writes the resulting tags and lays out
 * a pass as a table. ParseHostTag fills a HostTag, CheckTagAccess compares it with its area's
 * access code, and ElementsOfBlock spreads a counted Modbus tag into one tag per element. ReadPass
 * gives readings in the order of the tags, and PrintPass pairs the two lists by index, so the tags
 * must not be reordered in between. A driver call that fails is followed at once by TakeError on
 * the same driver, which supplies the reason.
 */
#include "tools/TagPolling.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "modbus/CModbusDriver.h"
#include "tools/PlatformTap.h"
#include "tools/PollStatistics.h"
#include "tools/StopSignal.h"
#include "tools/TagMap.h"
#include "tools/TagValueText.h"

namespace {

std::string Padded(const std::string &text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Null when the index is outside the driver's list. The pointer goes into the driver's area table,
// not to a copy.
const AreaInfo *AreaOf(HostDriver &driver, int16_t index) {
    AreaInfo *areas = nullptr;
    int16_t count = 0;
    driver.Driver().GetAreas(&areas, &count);
    if (areas == nullptr || index < 0 || index >= count)
        return nullptr;
    return &areas[index];
}

// Digits only, as a number; -1 when the text is not that (or too long).
long DigitsValue(const std::string &text) {
    // Nine digits at most, 999999999, fit a 32-bit long, so stol cannot throw.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return -1;
    return std::stol(text);
}

// The part of `address` after the area name that the driver did not take:
// the element number must be the one it took, and for Modbus a count the one
// it took; empty when it took it all.
std::string LeftOver(const std::string &address, const AreaInfo &area, const TagAddress &parsed) {
    const size_t nameLength = strnlen(area.Name, sizeof area.Name);
    // min keeps substr from throwing when the address is shorter than the area name.
    const std::string rest = address.substr(std::min(nameLength, address.size()));
    const auto digitsAt = [&rest](size_t from) {
        size_t end = from;
        while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end])))
            ++end;
        return end - from;
    };
    const size_t digits = digitsAt(0);
    if (digits == 0)
        return rest;
    if (DigitsValue(rest.substr(0, digits)) != parsed.Offset)
        return rest;
    const std::string after = rest.substr(digits);
    if (after.empty() || after[0] != ',')
        return after;
    // For 4x1,20 with a count of 20 taken, the numbers match and nothing is left. A driver that
    // takes no count leaves the mark -1 in Sub[0], so ,20 comes back as left over.
    const size_t countDigits = digitsAt(digits + 1);
    if (countDigits == 0 || DigitsValue(after.substr(1, countDigits)) != parsed.Sub[0])
        return after;
    return after.substr(1 + countDigits);
}

// What the area a refused address names takes: "; 4x takes elements 1 to
// 65536 and a count of 1 to 32". Empty when no area's name starts it.
std::string AreaBounds(HostDriver &driver, const std::string &address) {
    AreaInfo *areas = nullptr;
    int16_t count = 0;
    driver.Driver().GetAreas(&areas, &count);
    const AreaInfo *named = nullptr;
    size_t longest = 0;
    for (int16_t i = 0; areas != nullptr && i < count; ++i) {
        const std::string name(areas[i].Name, strnlen(areas[i].Name, sizeof areas[i].Name));
        // Keeps the longest area name that starts the address, without regard to case. The size
        // test must come before std::equal, which would otherwise read past the end of a short
        // address.
        if (name.size() > longest && address.size() >= name.size() &&
            std::equal(name.begin(), name.end(), address.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            named = &areas[i];
            longest = name.size();
        }
    }
    if (named == nullptr)
        return "";
    // The area records carry no element range (their limits are the host's
    // station bounds): the ranges are the drivers' address rules.
    const std::string name(named->Name, longest);
    const std::string lower = Lower(name);
    std::string bounds;
    if (lower == "commerror" || lower == "mode")
        return "; " + name + " takes no element number";
    if (driver.GetProtocol() == Protocol::ZAscii)
        return "; " + name + " takes parameters 0 to 65535";
    const bool bits = lower == "0x" || lower == "1x";
    bounds = "; " + name + " takes elements 1 to 65536 and a count of 1 to " +
             std::to_string(bits ? CModbusDriver::kMaxBitCount : CModbusDriver::kMaxRegisterCount) +
             ", the last element read at 65536 at the latest";
    return bounds;
}

} // namespace

bool ParseHostStation(HostDriver &driver, const std::string &stationText, int32_t *station, std::string *error) {
    int32_t parsed = 0;
    if (driver.Driver().ParseDeviceAddress(stationText.c_str(), &parsed) == 0) {
        *error = "station '" + stationText + "': " + driver.TakeError();
        return false;
    }
    *station = parsed;
    return true;
}

bool ParseHostTag(HostDriver &driver, const std::string &stationText, int32_t station, const TagArgument &argument,
                  HostTag *tag, std::string *error) {
    HostTag parsed;
    parsed.driver = &driver;
    parsed.stationText = stationText;
    parsed.station = station;
    // Cuts off the value of a write: 4x1=5 is labelled 4x1. Without an '=' find gives npos and the
    // whole text stays.
    parsed.label = argument.text.substr(0, argument.text.find('='));
    parsed.dataType = argument.dataType;
    parsed.address.DataType = argument.dataType;
    // Marks for the fields the driver leaves alone, so that a number it did
    // not take shows.
    parsed.address.Offset = -1;
    parsed.address.Sub[0] = -1;
    if (driver.Driver().ParseTagAddress(argument.address.c_str(), &parsed.address) == 0) {
        *error = "tag '" + argument.text + "': " + driver.TakeError();
        // The bounds are added only when the driver's message holds this exact text; a change of
        // its wording would drop them without an error.
        if (error->find("(register not supported)") != std::string::npos)
            *error += AreaBounds(driver, argument.address);
        return false;
    }
    const AreaInfo *area = AreaOf(driver, parsed.address.Area);
    if (area == nullptr) {
        *error = "tag '" + argument.text + "': the driver gave an area it does not list";
        return false;
    }
    const std::string left = LeftOver(argument.address, *area, parsed.address);
    if (!left.empty()) {
        *error = "tag '" + argument.text + "': '" + left + "' is not part of a " + area->Name + " address (" +
                 area->Name + "N" + (driver.GetProtocol() == Protocol::Modbus ? "[,count]" : "") + ")";
        return false;
    }
    // The mark has done its work in LeftOver; 0 now stands for no count given, and ElementsOfBlock
    // treats it as a single element.
    if (parsed.address.Sub[0] < 0)
        parsed.address.Sub[0] = 0;
    *tag = parsed;
    return true;
}

bool CheckTagAccess(const HostTag &tag, TagUse use, std::string *error) {
    const AreaInfo *area = AreaOf(*tag.driver, tag.address.Area);
    const int32_t needed = use == TagUse::Read ? ACCESS_READ : ACCESS_WRITE;
    // An area that cannot be found is refused like one without the access bit, and shown as a
    // question mark.
    if (area != nullptr && (area->Access & needed) != 0)
        return true;
    const std::string name = area != nullptr ? area->Name : "?";
    *error = "tag '" + tag.label + "': " + name + (use == TagUse::Read ? " is write-only" : " is read-only") +
             (use == TagUse::Read ? " (use write)" : "");
    return false;
}

std::vector<HostTag> ElementsOfBlock(const HostTag &tag) {
    std::vector<HostTag> elements{tag};
    if (tag.driver->GetProtocol() != Protocol::Modbus || tag.address.Sub[0] <= 1)
        return elements;
    const AreaInfo *area = AreaOf(*tag.driver, tag.address.Area);
    // The label is [STATION:]ADDRESS,COUNT[:type]; each element keeps the
    // station and the type around its own address.
    const size_t comma = tag.label.find(',');
    // Searching back from the comma finds the station's colon, forward the type's. In
    // 2:4x1,20:word the comma is at 5 and the colons at 1 and 8, so before is "2:" and after is
    // ":word", and the elements are labelled 2:4x1:word to 2:4x20:word.
    const size_t colonBefore = comma == std::string::npos ? std::string::npos : tag.label.rfind(':', comma);
    const size_t start = colonBefore == std::string::npos ? 0 : colonBefore + 1;
    const size_t end = comma == std::string::npos ? tag.label.size() : tag.label.find(':', comma);
    const std::string before = tag.label.substr(0, start);
    const std::string after = end == std::string::npos ? "" : tag.label.substr(end);
    const std::string areaName = area != nullptr ? area->Name : "?";
    // Only the label of the first element changes; its count stays, since it is the tag whose read
    // fetches the block.
    elements.front().label = before + areaName + std::to_string(tag.address.Offset) + after;
    // Stops at the last Modbus element: a count of 20 from 65530 gives 7 elements, 65530 to 65536.
    for (int32_t k = 1; k < tag.address.Sub[0] && tag.address.Offset + k <= 65536; ++k) {
        HostTag element = tag;
        element.address.Offset = tag.address.Offset + k;
        // Clearing the count keeps each further element from reading a block of its own.
        element.address.Sub[0] = 0;
        element.label = before + areaName + std::to_string(element.address.Offset) + after;
        elements.push_back(element);
    }
    return elements;
}

std::string FailureDetail(const std::vector<ExchangeRecord> &exchanges) {
    if (exchanges.empty())
        return "";
    // The last exchange decides, so when a call made several attempts the earlier ones are not
    // reported.
    const ReplyOutcome outcome = ClassifyReply(exchanges.back());
    switch (outcome.kind) {
    // The device did answer, yet the call failed: the driver did not accept the reply.
    case ReplyKind::Answered:
        return ": refused reply";
    case ReplyKind::Exception:
        return ": " + DescribeException(outcome.exceptionCode);
    default:
        return std::string(": ") + ReplyKindName(outcome.kind);
    }
}

std::vector<TagReading> ReadPass(std::vector<HostTag> &tags, PlatformTap *tap, PollStatistics *statistics) {
    std::vector<TagReading> readings;
    readings.reserve(tags.size());
    for (HostTag &tag : tags) {
        // Tested before each tag, so the result may be shorter than tags, but readings[i] still
        // belongs to tags[i].
        if (StopRequested())
            break;
        TagReading reading;
        // ReadTag takes the station by pointer; the copy keeps tag.station from being changed by
        // the call.
        int32_t station = tag.station;
        reading.ok = tag.driver->Driver().ReadTag(&station, &tag.address, &reading.value) != 0;
        reading.status = reading.ok ? "OK" : tag.driver->TakeError();
        // A stop that came during the call cut its wait short: what the
        // device would have done is not known.
        const bool interrupted = !reading.ok && StopRequested();
        if (tap != nullptr) {
            // Taken after good reads too, so that the exchanges of one call are not blamed on the
            // next.
            const std::vector<ExchangeRecord> exchanges = tap->TakeExchanges();
            if (interrupted)
                reading.status += std::string(": ") + ReplyKindName(ReplyKind::Interrupted);
            else if (!reading.ok)
                reading.status += FailureDetail(exchanges);
            if (statistics != nullptr)
                statistics->AddCall(exchanges, reading.ok, interrupted);
        } else if (statistics != nullptr) {
            // With no tap the exchanges are unknown, but the result of the call is still counted.
            statistics->AddCall({}, reading.ok, interrupted);
        }
        readings.push_back(reading);
    }
    return readings;
}

std::string ReadingText(const HostTag &tag, const TagReading &reading, bool hex) {
    if (!reading.ok)
        return "-";
    return hex ? FormatTagValueHex(tag.dataType, reading.value) : FormatTagValue(tag.dataType, reading.value);
}

std::string ScaledReadingText(const HostTag &tag, const TagReading &reading, bool hex) {
    // A scaled value ignores hex; in a pass with names the raw column still shows the hexadecimal
    // form.
    if (!reading.ok || !tag.meaning.scaled)
        return ReadingText(tag, reading, hex);
    char text[48];
    // Ten significant digits hide binary rounding: a product such as 123.40000000000001 prints as
    // 123.4.
    std::snprintf(text, sizeof text, "%.10g", ScaledValue(tag.meaning, TagValueNumber(tag.dataType, reading.value)));
    return text;
}

bool AnyNamed(const std::vector<HostTag> &tags) {
    return std::any_of(tags.begin(), tags.end(), [](const HostTag &tag) { return !tag.meaning.name.empty(); });
}

void PrintPass(std::ostream &out, const std::string &title, const std::vector<HostTag> &tags,
               const std::vector<TagReading> &readings, int64_t requests, double scanMs, bool showStation, bool hex,
               const std::vector<bool> *changed) {
    // With a map file: the name first, the engineering value with its unit,
    // and the raw value beside it.
    const bool named = AnyNamed(tags);
    out << title << '\n';
    out << "  " << (named ? Padded("name", 18) : "") << (showStation ? Padded("station", 9) : "") << Padded("tag", 16)
        << Padded("type", 7) << Padded("value", 14) << (named ? Padded("unit", 8) + Padded("raw", 12) : "")
        << "status\n";
    for (size_t i = 0; i < tags.size() && i < readings.size(); ++i) {
        const HostTag &tag = tags[i];
        const TagReading &reading = readings[i];
        // The star is joined to the value before padding, so a marked value that fits its column
        // does not shift the ones after it.
        out << "  " << (named ? Padded(tag.meaning.name, 18) : "") << (showStation ? Padded(tag.stationText, 9) : "")
            << Padded(tag.label, 16) << Padded(DataTypeName(tag.dataType), 7)
            << Padded(ScaledReadingText(tag, reading, hex) +
                          (changed != nullptr && i < changed->size() && (*changed)[i] ? "*" : ""),
                      14);
        if (named)
            out << Padded(tag.meaning.unit.empty() ? "-" : tag.meaning.unit, 8)
                << Padded(ReadingText(tag, reading, hex), 12);
        out << reading.status << '\n';
    }
    char summary[96];
    if (requests >= 0)
        std::snprintf(summary, sizeof summary, "  requests sent: %lld, scan time: %.1f ms\n",
                      static_cast<long long>(requests), scanMs);
    else
        std::snprintf(summary, sizeof summary, "  scan time: %.1f ms\n", scanMs);
    // Flushed so that a pass shows at once even when the output is a pipe or a file.
    out << summary << std::flush;
}

// Sends the value as given: scaling (RawValueText) and the access check (CheckTagAccess) are left
// to the caller. The copies exist because WriteTag takes station and value by non-const pointer.
TagWriteResult WriteHostTag(HostTag &tag, const TagValue &value) {
    TagValue copy = value;
    int32_t station = tag.station;
    TagWriteResult result;
    result.ok = tag.driver->Driver().WriteTag(&station, &tag.address, &copy) != 0;
    result.status = result.ok ? "OK" : tag.driver->TakeError();
    return result;
}
