// The reference model of device (station) addresses: one radix and one range
// per driver, and the whole text read in that radix, as the documented rule
// says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DeviceRule {
    int32_t radix = 10;
    int32_t min = 0;
    int32_t max = 255;
    bool emptyRefused = false; // the Modbus driver refuses an empty text: only "0" is station 0
};

// The rules the drivers set up in their constructors.
DeviceRule BaseDeviceRule();
DeviceRule ModbusDeviceRule();
DeviceRule ZAsciiDeviceRule();

// What SetDeviceRule answers, with the rule changed as it must be.
int32_t SetDeviceRule(DeviceRule &rule, int32_t radix, int32_t min, int32_t max);

struct DeviceOutcome {
    int32_t result = 0;
    int32_t code = 2;
    std::optional<int32_t> address; // what the caller's int32 receives; unset: untouched
};

// A driver's ParseDeviceAddress under the rule: code 0 or 2.
DeviceOutcome ParseDevice(const DeviceRule &rule, const std::string &text);
