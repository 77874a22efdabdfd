/*
 * Models how a device address text is read under a driver's rule, so a real parser's result, code
 * and stored address can be compared with it. ParseDevice accumulates digits in the rule's radix,
 * then checks the range, and returns an address only on success.
 */
#include "tests/fuzz/DeviceAddressGrammar.h"

#include "framework/ErrorState.h"
#include "tests/fuzz/GrammarDigits.h"

DeviceRule BaseDeviceRule() {
    return DeviceRule{10, 0, 255, false};
}

DeviceRule ModbusDeviceRule() {
    return DeviceRule{10, 0, 254, true};
}

DeviceRule ZAsciiDeviceRule() {
    return DeviceRule{10, 1, 255, false};
}

int32_t SetDeviceRule(DeviceRule &rule, int32_t radix, int32_t min, int32_t max) {
    if (radix == -1 || min > max)
        return 0;
    rule.radix = radix;
    rule.min = min;
    rule.max = max;
    return 1;
}

DeviceOutcome ParseDevice(const DeviceRule &rule, const std::string &text) {
    const DeviceOutcome refused{0, ERR_DEVICE_ADDRESS, std::nullopt};
    if (rule.emptyRefused && text.empty())
        return refused;
    int64_t value = 0;
    if (const RadixDigits *digits = DigitsOf(rule.radix)) {
        for (char c : text) {
            const int digit = DigitValue(*digits, c);
            if (digit < 0)
                return refused;
            value = value * rule.radix + digit;
            // Checked after each digit, so the 64-bit value cannot overflow: in radix 10,
            // 2147483647 passes and 2147483648 is refused.
            if (value > kLargestNumber)
                return refused;
        }
    } else if (rule.radix == 2 && !text.empty()) {
        return refused; // binary digits are never read
    }                   // any other radix: the text is not looked at, the value stays 0
    // An empty text arrives here as 0, which the base rule accepts and the Z-ASCII minimum of 1
    // refuses.
    if (value < rule.min || value > rule.max)
        return refused;
    return DeviceOutcome{1, ERR_OK, static_cast<int32_t>(value)};
}
