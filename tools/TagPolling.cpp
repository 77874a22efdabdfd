#include "tools/TagPolling.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "tools/PlatformTap.h"
#include "tools/PollStatistics.h"
#include "tools/StopSignal.h"
#include "tools/TagValueText.h"

namespace {

std::string Padded(const std::string &text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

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
    const size_t countDigits = digitsAt(digits + 1);
    if (countDigits == 0 || DigitsValue(after.substr(1, countDigits)) != parsed.Sub[0])
        return after;
    return after.substr(1 + countDigits);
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
    parsed.label = argument.text.substr(0, argument.text.find('='));
    parsed.dataType = argument.dataType;
    parsed.address.DataType = argument.dataType;
    // Marks for the fields the driver leaves alone, so that a number it did
    // not take shows.
    parsed.address.Offset = -1;
    parsed.address.Sub[0] = -1;
    if (driver.Driver().ParseTagAddress(argument.address.c_str(), &parsed.address) == 0) {
        *error = "tag '" + argument.text + "': " + driver.TakeError();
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
    if (parsed.address.Sub[0] < 0)
        parsed.address.Sub[0] = 0;
    *tag = parsed;
    return true;
}

bool CheckTagAccess(const HostTag &tag, TagUse use, std::string *error) {
    const AreaInfo *area = AreaOf(*tag.driver, tag.address.Area);
    const int32_t needed = use == TagUse::Read ? ACCESS_READ : ACCESS_WRITE;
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
    const size_t colonBefore = comma == std::string::npos ? std::string::npos : tag.label.rfind(':', comma);
    const size_t start = colonBefore == std::string::npos ? 0 : colonBefore + 1;
    const size_t end = comma == std::string::npos ? tag.label.size() : tag.label.find(':', comma);
    const std::string before = tag.label.substr(0, start);
    const std::string after = end == std::string::npos ? "" : tag.label.substr(end);
    const std::string areaName = area != nullptr ? area->Name : "?";
    elements.front().label = before + areaName + std::to_string(tag.address.Offset) + after;
    for (int32_t k = 1; k < tag.address.Sub[0] && tag.address.Offset + k <= 65536; ++k) {
        HostTag element = tag;
        element.address.Offset = tag.address.Offset + k;
        element.address.Sub[0] = 0;
        element.label = before + areaName + std::to_string(element.address.Offset) + after;
        elements.push_back(element);
    }
    return elements;
}

std::string FailureDetail(const std::vector<ExchangeRecord> &exchanges) {
    if (exchanges.empty())
        return "";
    const ReplyOutcome outcome = ClassifyReply(exchanges.back());
    switch (outcome.kind) {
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
        if (StopRequested())
            break;
        TagReading reading;
        int32_t station = tag.station;
        reading.ok = tag.driver->Driver().ReadTag(&station, &tag.address, &reading.value) != 0;
        reading.status = reading.ok ? "OK" : tag.driver->TakeError();
        // A stop that came during the call cut its wait short: what the
        // device would have done is not known.
        const bool interrupted = !reading.ok && StopRequested();
        if (tap != nullptr) {
            const std::vector<ExchangeRecord> exchanges = tap->TakeExchanges();
            if (interrupted)
                reading.status += std::string(": ") + ReplyKindName(ReplyKind::Interrupted);
            else if (!reading.ok)
                reading.status += FailureDetail(exchanges);
            if (statistics != nullptr)
                statistics->AddCall(exchanges, reading.ok, interrupted);
        } else if (statistics != nullptr) {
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

void PrintPass(std::ostream &out, const std::string &title, const std::vector<HostTag> &tags,
               const std::vector<TagReading> &readings, int64_t requests, double scanMs, bool showStation, bool hex) {
    out << title << '\n';
    out << "  " << (showStation ? Padded("station", 9) : "") << Padded("tag", 16) << Padded("type", 7)
        << Padded("value", 14) << "status\n";
    for (size_t i = 0; i < tags.size() && i < readings.size(); ++i) {
        const HostTag &tag = tags[i];
        const TagReading &reading = readings[i];
        out << "  " << (showStation ? Padded(tag.stationText, 9) : "") << Padded(tag.label, 16)
            << Padded(DataTypeName(tag.dataType), 7) << Padded(ReadingText(tag, reading, hex), 14) << reading.status
            << '\n';
    }
    char summary[96];
    if (requests >= 0)
        std::snprintf(summary, sizeof summary, "  requests sent: %lld, scan time: %.1f ms\n",
                      static_cast<long long>(requests), scanMs);
    else
        std::snprintf(summary, sizeof summary, "  scan time: %.1f ms\n", scanMs);
    out << summary << std::flush;
}

TagWriteResult WriteHostTag(HostTag &tag, const TagValue &value) {
    TagValue copy = value;
    int32_t station = tag.station;
    TagWriteResult result;
    result.ok = tag.driver->Driver().WriteTag(&station, &tag.address, &copy) != 0;
    result.status = result.ok ? "OK" : tag.driver->TakeError();
    return result;
}
