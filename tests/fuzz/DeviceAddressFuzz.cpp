// Fuzz target device_address: ParseDeviceAddress of the base driver under a
// rule the fuzzer sets, and of the Modbus and Z-ASCII drivers under their own,
// against the reference model of device addresses.
// Input: which driver (byte % 3: 0 base, 1 Modbus, 2 Z-ASCII), the base
// driver's rule (radix, min, max: int32, little-endian), the byte the caller's
// int32 and the bytes after it are filled with, then the address text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "modbus/CModbusDriver.h"
#include "tests/fuzz/DeviceAddressGrammar.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/HostText.h"
#include "tests/fuzz/Mismatch.h"
#include "tests/module/TestDrivers.h"
#include "zascii/CZASCIIDriver.h"

namespace {

class RuleDriver : public CDeviceDriver {
public:
    int32_t GetOwnerOffset() override { return 0; }
    int32_t SetDeviceRule(int32_t radix, int32_t min, int32_t max) { return areaTable.SetDeviceRule(radix, min, max); }
};

// The caller's int32, then memory of the caller's own.
struct HostAddress {
    int32_t address;
    uint8_t hostOwn[12];
};

constexpr const char *kTarget = "device_address";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static StandaloneModbusDriver modbus;
    static StandaloneZAsciiDriver zascii;
    FuzzInput input(data, size);
    const int which = input.U8() % 3;
    const int32_t radix = input.I32();
    const int32_t min = input.I32();
    const int32_t max = input.I32();
    const uint8_t fill = input.U8();
    const std::string text = input.RestAsText();

    RuleDriver base;
    DeviceRule rule = BaseDeviceRule();
    CDeviceDriver *driver = &base;
    const char *name = "base";
    if (which == 0) {
        const int32_t set = base.SetDeviceRule(radix, min, max);
        const int32_t wanted = SetDeviceRule(rule, radix, min, max);
        if (set != wanted) {
            ReportMismatch(
                kTarget, text,
                [&] {
                    return "SetDeviceRule(" + std::to_string(radix) + ", " + std::to_string(min) + ", " +
                           std::to_string(max) + ")";
                },
                "SetDeviceRule answered " + std::to_string(set) + ", the rule gives " + std::to_string(wanted));
        }
    } else if (which == 1) {
        driver = &modbus;
        rule = ModbusDeviceRule();
        name = "Modbus";
    } else {
        driver = &zascii;
        rule = ZAsciiDeviceRule();
        name = "Z-ASCII";
    }
    const auto configuration = [&] {
        return std::string(name) + " driver, rule radix " + std::to_string(rule.radix) + " range " +
               std::to_string(rule.min) + ".." + std::to_string(rule.max);
    };

    const HostText hostText(text);
    HostAddress before;
    std::memset(&before, fill, sizeof before);
    HostAddress after = before;
    driver->Error().Set(ERR_UNKNOWN); // a parse that leaves no code of its own shows
    const int32_t result = driver->ParseDeviceAddress(hostText.c_str(), &after.address);
    const int32_t code = driver->Error().GetCode(0);

    const DeviceOutcome expected = ParseDevice(rule, text);
    HostAddress wanted = before;
    if (expected.address)
        wanted.address = *expected.address;
    if (result != expected.result || code != expected.code) {
        ReportMismatch(kTarget, text, configuration,
                       "result " + std::to_string(result) + " code " + std::to_string(code) +
                           ", the rule gives result " + std::to_string(expected.result) + " code " +
                           std::to_string(expected.code));
    }
    if (std::memcmp(&after, &wanted, sizeof after) != 0) {
        ReportMismatch(kTarget, text, configuration,
                       "the caller's memory changed: address " + std::to_string(after.address) + ", the rule gives " +
                           (expected.address ? std::to_string(*expected.address) + " and nothing after it"
                                             : "every byte untouched"));
    }
    return 0;
}
