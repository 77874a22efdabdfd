/*
 * Fills a line simulator with Modbus stations and Z-ASCII instruments. SetInitialValues checks one
 * tag at a time, writes its value into the simulated device and notes the station in the list of
 * its protocol. AddSimulatedDevices takes such lists, adds each station and puts the read limit
 * and the missing elements on the Modbus ones. The other functions describe the setup as text and
 * derive the serve timing from the command.
 */
#include "tools/SimulatorSetup.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "framework/TagRecords.h"
#include "tools/TagValueText.h"

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only the address is lowered, so area must be given in lower case. An address that is just the
// area does not match, since something has to follow it.
bool StartsWithArea(const std::string &address, const char *area) {
    const size_t n = std::strlen(area);
    return address.size() > n && Lower(address.substr(0, n)) == area;
}

std::string List(const std::vector<int32_t> &stations) {
    if (stations.empty())
        return "none";
    std::string text;
    for (size_t i = 0; i < stations.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(stations[i]);
    return text;
}

// "4x12" -> "4x", 12; false for a text that is not an area and a number.
bool SplitAddress(const std::string &address, std::string *area, long *number) {
    size_t digits = address.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(address[digits - 1])))
        --digits;
    // A text with no digits at the end or with more than 6 is refused, which also keeps std::stol
    // in range. For 4x12 the walk stops at 2, which splits it into 4x and 12.
    if (digits == address.size() || address.size() - digits > 6)
        return false;
    *area = Lower(address.substr(0, digits));
    *number = std::stol(address.substr(digits));
    return true;
}

// The registers of a value of `dataType`, high word first.
std::vector<uint16_t> RegistersOf(int16_t dataType, const TagValue &value) {
    uint32_t pair = 0;
    switch (dataType) {
    case DT_SHORT:
        return {static_cast<uint16_t>(value.ShortValue & 0xFFFF)};
    case DT_WORD:
        return {value.WordValue};
    case DT_BCD: {
        uint16_t digits = 0;
        // Each turn puts the lowest decimal digit into the next four bits: 1234 gives 0x4, 0x34,
        // 0x234 and then 0x1234. Digits beyond the fourth are dropped.
        for (int32_t n = value.BcdValue, shift = 0; shift < 16; n /= 10, shift += 4)
            digits = static_cast<uint16_t>(digits | ((n % 10) << shift));
        return {digits};
    }
    case DT_LONG:
        pair = static_cast<uint32_t>(value.LongValue);
        break;
    case DT_FLOAT:
        // Copies the bit pattern, not the number: 1.0 becomes 0x3F800000, so the registers are
        // 0x3F80 and 0x0000.
        std::memcpy(&pair, &value.FloatValue, sizeof pair);
        break;
    default:
        return {};
    }
    return {static_cast<uint16_t>(pair >> 16), static_cast<uint16_t>(pair & 0xFFFF)};
}

void AddOnce(std::vector<int32_t> *stations, int32_t station) {
    if (std::find(stations->begin(), stations->end(), station) == stations->end())
        stations->push_back(station);
}

} // namespace

bool SetInitialValues(simulator::LineSimulator &devices, const std::vector<TagArgument> &tags,
                      std::vector<int32_t> *modbusStations, std::vector<int32_t> *zasciiStations, std::string *error) {
    // Tags take effect one by one: when one fails, the values and stations of those before it stay
    // in place.
    for (const TagArgument &tag : tags) {
        const std::string where = "'" + tag.meaning.name + "' (line " + std::to_string(tag.meaning.line) + "): ";
        std::string area;
        long element = 0;
        // The leading 0 turns an empty station text into 0 instead of an exception from std::stol,
        // and a text longer than three characters becomes -1. Both fail the station checks below.
        const long station = tag.stationText.size() <= 3 ? std::stol("0" + tag.stationText) : -1;
        const bool zascii = StartsWithArea(tag.address, "rpara") || StartsWithArea(tag.address, "wpara");
        if (!SplitAddress(tag.address, &area, &element) ||
            (area != "0x" && area != "1x" && area != "3x" && area != "4x" && !zascii)) {
            *error = where + "tag " + tag.address + " holds no value to start with (0x, 1x, 3x, 4x, RPARA, WPARA)";
            return false;
        }
        TagValue value{};
        // ParseTagValue leaves its reason in error, and the tag's name and line are then put in
        // front of it.
        if (!ParseTagValue(zascii ? Protocol::ZAscii : Protocol::Modbus, tag.dataType, tag.valueText, &value, error)) {
            *error = where + *error;
            return false;
        }
        if (zascii) {
            if (station < 1 || station > 255 || element > 65535) {
                *error = where + "a Z-ASCII instrument is station 1..255, parameter 0..65535";
                return false;
            }
            // A word is taken as a signed 16-bit number, so 65535 is stored as -1.
            const double number = tag.dataType == DT_FLOAT  ? value.FloatValue
                                  : tag.dataType == DT_WORD ? static_cast<int16_t>(value.WordValue)
                                                            : value.ShortValue;
            // This refuses 2.5, and also NaN, which is unequal even to itself.
            if (number != std::trunc(number)) {
                *error = where + "a Z-ASCII parameter holds whole numbers, not " + tag.valueText;
                return false;
            }
            AddOnce(zasciiStations, static_cast<int32_t>(station));
            devices.ZAscii().AddStation(static_cast<int32_t>(station));
            devices.ZAscii().SetValue(static_cast<int32_t>(station), static_cast<int32_t>(element),
                                      static_cast<int32_t>(number));
            continue;
        }
        const std::vector<uint16_t> registers = RegistersOf(tag.dataType, value);
        // Area and type must agree: the last test below is true for a bit area with another type
        // and for a register area with DT_BIT. The range test covers the whole value, so a float
        // at 4x65536 is refused because it would need element 65537.
        const bool bits = area == "0x" || area == "1x";
        if (station < 1 || station > 247 || element < 1 ||
            element + static_cast<long>(bits ? 1 : registers.size()) - 1 > 65536 ||
            (bits == (tag.dataType != DT_BIT))) {
            *error = where + "a simulated Modbus station is 1..247, element 1..65536, bit areas hold bits";
            return false;
        }
        AddOnce(modbusStations, static_cast<int32_t>(station));
        devices.Modbus().AddStation(static_cast<uint8_t>(station));
        ModbusStation &target = *devices.Modbus().Station(static_cast<uint8_t>(station));
        // Elements count from 1 and the tables from 0, so a DT_LONG at 4x12 fills the indexes 11
        // and 12.
        const size_t at = static_cast<size_t>(element - 1);
        if (bits) {
            (area == "0x" ? target.coils : target.discreteInputs)[at] = value.BitValue == 1 ? 1 : 0;
            continue;
        }
        std::vector<uint16_t> &table = area == "3x" ? target.inputRegisters : target.holdingRegisters;
        for (size_t i = 0; i < registers.size(); ++i)
            table[at + i] = registers[i];
    }
    return true;
}

void AddSimulatedDevices(simulator::LineSimulator &devices, const std::vector<int32_t> &modbusStations,
                         const std::vector<int32_t> &zasciiStations, const std::vector<SimulatedHoles> &holes,
                         uint32_t maxRegisters) {
    for (int32_t station : modbusStations) {
        devices.Modbus().AddStation(static_cast<uint8_t>(station));
        ModbusStation *served = devices.Modbus().Station(static_cast<uint8_t>(station));
        if (served == nullptr)
            continue;
        served->maxReadRegisters = maxRegisters;
        for (const SimulatedHoles &run : holes) {
            // The order must match the area numbers 0 to 3, as in kAreas of DescribeDeviceMap,
            // since run.area indexes both.
            std::set<uint16_t> *missing[] = {&served->missingCoils, &served->missingDiscreteInputs,
                                             &served->missingInputRegisters, &served->missingHoldingRegisters};
            // A 32-bit counter lets the loop end when last is 65535; a 16-bit one would wrap to 0
            // and never stop.
            for (uint32_t wire = run.first; wire <= run.last; ++wire)
                missing[run.area]->insert(static_cast<uint16_t>(wire));
        }
    }
    for (int32_t station : zasciiStations)
        devices.ZAscii().AddStation(station);
}

std::string DescribeSimulatedDevices(const std::vector<int32_t> &modbusStations,
                                     const std::vector<int32_t> &zasciiStations) {
    return "Modbus RTU stations " + List(modbusStations) + "; Z-ASCII instruments " + List(zasciiStations);
}

std::string DescribeDeviceMap(const std::vector<SimulatedHoles> &holes, uint32_t maxRegisters) {
    static const char *const kAreas[] = {"0x", "1x", "3x", "4x"};
    std::string text;
    for (const SimulatedHoles &run : holes) {
        // The bounds count from 0 and are shown from 1: area 3 with 10 to 13 reads "holes
        // 4x11-4x14".
        text += (text.empty() ? "holes " : ", ") + std::string(kAreas[run.area]) + std::to_string(run.first + 1);
        if (run.last != run.first)
            text += "-" + std::string(kAreas[run.area]) + std::to_string(run.last + 1);
    }
    // A Modbus read can ask for at most 125 registers, so a limit from there up restricts nothing
    // and is not mentioned.
    if (maxRegisters < 125)
        text +=
            (text.empty() ? "" : "; ") + std::string("at most ") + std::to_string(maxRegisters) + " registers a read";
    return text;
}

simulator::ServeTiming ServeTimingFor(const ToolCommand &command) {
    simulator::ServeTiming timing;
    timing.lineRate = command.lineRate;
    timing.baud = command.line.baud;
    // The leading 1 is the start bit: 8 data bits, even parity and 1 stop bit make 1 + 8 + 1 + 1 =
    // 11 bits, without parity 10.
    timing.bitsPerCharacter = static_cast<uint32_t>(1 + command.line.dataBits +
                                                    (command.line.parity == "none" ? 0 : 1) + command.line.stopBits);
    timing.replyDelayMs = command.replyDelayMs;
    return timing;
}
