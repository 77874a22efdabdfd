// One table of read/write scenarios, run against the driver with a scripted
// exchange, on the simulated serial platform and against a real slave: the
// outcome must not depend on how the bytes travel.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/CDeviceDriver.h"
#include "tests/modbus/ModbusSlaveModel.h"
#include "tests/modbus/ModbusTag.h"

constexpr uint8_t kScenarioStation = 1;
constexpr uint8_t kSilentStation = 5; // no slave answers there

struct ModbusStep {
    bool write;
    int32_t station;
    TagAddress tag;
    TagValue value; // to write
    int32_t result;
    int32_t code;
    bool checkSlot;  // reads: compare the slot of the tag's data type
    uint32_t slot;   // its bits (the float's bits for DT_FLOAT)
    size_t requests; // requests sent so far, after this step
};

struct ModbusScenario {
    const char *name;
    std::function<void(ModbusSlaveModel &)> setup;
    std::vector<std::pair<uint32_t, SlaveFault>> faults; // request index of the slave, fault
    std::vector<ModbusStep> steps;
};

inline ModbusStep ReadStep(int32_t station, TagAddress tag, int32_t result, int32_t code, size_t requests) {
    ModbusStep step{};
    step.station = station;
    step.tag = tag;
    step.result = result;
    step.code = code;
    step.requests = requests;
    return step;
}

// The first read of a tag: taken in, nothing sent, no value to give.
inline ModbusStep FirstRead(int32_t station, TagAddress tag, size_t requests) {
    return ReadStep(station, tag, 0, 5, requests);
}

inline ModbusStep ReadValue(int32_t station, TagAddress tag, uint32_t slot, size_t requests) {
    ModbusStep step = ReadStep(station, tag, 1, 0, requests);
    step.checkSlot = true;
    step.slot = slot;
    return step;
}

// A write is checked as a read is, and carries the value it sends.
inline ModbusStep WriteStep(int32_t station, TagAddress tag, TagValue value, int32_t result, int32_t code,
                            size_t requests) {
    ModbusStep step = ReadStep(station, tag, result, code, requests);
    step.write = true;
    step.value = value;
    return step;
}

inline uint32_t SlotBits(const TagValue &value, int16_t dataType) {
    switch (dataType) {
    case DT_BIT:
        return static_cast<uint32_t>(value.BitValue);
    case DT_SHORT:
        return static_cast<uint32_t>(value.ShortValue);
    case DT_WORD:
        return value.WordValue;
    case DT_BCD:
        return static_cast<uint32_t>(value.BcdValue);
    case DT_LONG:
        return static_cast<uint32_t>(value.LongValue);
    case DT_FLOAT: {
        uint32_t bits;
        std::memcpy(&bits, &value.FloatValue, sizeof bits);
        return bits;
    }
    default:
        return 0;
    }
}

inline TagValue BitValue(int32_t v) {
    TagValue value{};
    value.BitValue = v;
    return value;
}

inline TagValue WordValue(uint16_t v) {
    TagValue value{};
    value.WordValue = v;
    return value;
}

inline TagValue LongValue(int32_t v) {
    TagValue value{};
    value.LongValue = v;
    return value;
}

std::vector<ModbusScenario> ModbusScenarios();

inline void PrintTo(const ModbusScenario &s, std::ostream *os) {
    *os << s.name;
}

// Runs the steps on a driver whose slave is `slave`; requestCount tells how
// many requests reached the line so far.
inline void RunScenario(CDeviceDriver &driver, const ModbusScenario &scenario,
                        const std::function<size_t()> &requestCount) {
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const ModbusStep &step = scenario.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        int32_t station = step.station;
        TagAddress tag = step.tag;
        TagValue value = step.value;
        const int32_t result =
            step.write ? driver.WriteTag(&station, &tag, &value) : driver.ReadTag(&station, &tag, &value);
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(driver.Error().GetCode(0), step.code);
        EXPECT_EQ(requestCount(), step.requests);
        if (step.checkSlot) {
            EXPECT_EQ(SlotBits(value, tag.DataType), step.slot);
        }
    }
}
