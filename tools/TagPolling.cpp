#include "tools/TagPolling.h"

#include <cstdio>

#include "tools/TagValueText.h"

namespace {

std::string Padded(const std::string &text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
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
    if (driver.Driver().ParseTagAddress(argument.address.c_str(), &parsed.address) == 0) {
        *error = "tag '" + argument.text + "': " + driver.TakeError();
        return false;
    }
    *tag = parsed;
    return true;
}

std::vector<TagReading> ReadPass(std::vector<HostTag> &tags) {
    std::vector<TagReading> readings;
    readings.reserve(tags.size());
    for (HostTag &tag : tags) {
        TagReading reading;
        int32_t station = tag.station;
        reading.ok = tag.driver->Driver().ReadTag(&station, &tag.address, &reading.value) != 0;
        reading.status = reading.ok ? "OK" : tag.driver->TakeError();
        readings.push_back(reading);
    }
    return readings;
}

void PrintPass(std::ostream &out, const std::string &title, const std::vector<HostTag> &tags,
               const std::vector<TagReading> &readings, int64_t requests, double scanMs, bool showStation) {
    out << title << '\n';
    out << "  " << (showStation ? Padded("station", 9) : "") << Padded("tag", 16) << Padded("type", 7)
        << Padded("value", 14) << "status\n";
    for (size_t i = 0; i < tags.size() && i < readings.size(); ++i) {
        const HostTag &tag = tags[i];
        const TagReading &reading = readings[i];
        out << "  " << (showStation ? Padded(tag.stationText, 9) : "") << Padded(tag.label, 16)
            << Padded(DataTypeName(tag.dataType), 7)
            << Padded(reading.ok ? FormatTagValue(tag.dataType, reading.value) : "-", 14) << reading.status << '\n';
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
