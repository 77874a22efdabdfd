/*
 * Strips an optional device prefix, matches three letters and turns the rest into a decimal
 * number, which HostComPort then limits to the host's range.
 */
#include "serial/ComPortName.h"

namespace {

// More digits than any port number Windows gives.
constexpr size_t kMostDigits = 9;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool SameLetter(char c, char upper) {
    return c == upper || c == upper - 'A' + 'a';
}

} // namespace

bool ParseComName(std::string_view name, unsigned &number) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix)
        name.remove_prefix(kDevicePrefix.size());
    if (name.size() < 4 || !SameLetter(name[0], 'C') || !SameLetter(name[1], 'O') || !SameLetter(name[2], 'M'))
        return false;
    const std::string_view digits = name.substr(3);
    // The length check above guarantees a first character here, and nine digits at most
    // (999999999) fit in 32 bits without overflow.
    if (digits.size() > kMostDigits || (digits[0] == '0' && digits.size() > 1))
        return false;
    unsigned value = 0;
    for (const char c : digits) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    number = value;
    return true;
}

unsigned HostComPort(std::string_view name) {
    unsigned number = 0;
    // COM0 parses successfully but yields 0, the same result as a rejected name.
    if (!ParseComName(name, number) || number > kLastHostComPort)
        return 0;
    return number;
}
