// The reference model's digits: which characters are digits of the radices an
// address format or a device rule may name, and what they are worth. Written
// from the documented grammar, apart from the driver's code.
#pragma once

#include <cstdint>
#include <string_view>

struct RadixDigits {
    int32_t radix;
    std::string_view digits; // a digit's value is its position; letters in either case
};

inline constexpr RadixDigits kRadixDigits[] = {
    {8, "01234567"},
    {10, "0123456789"},
    {16, "0123456789abcdef"},
};

// The digits of radix, or null for a radix in which nothing is read.
inline const RadixDigits *DigitsOf(int32_t radix) {
    for (const RadixDigits &entry : kRadixDigits) {
        if (entry.radix == radix)
            return &entry;
    }
    return nullptr;
}

// The value of c in the radix of digits, or -1.
inline int DigitValue(const RadixDigits &digits, char c) {
    const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const size_t position = digits.digits.find(folded);
    return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

// Numbers a reader accumulates must stay within the signed 32-bit range; a
// digit that would take them beyond it rejects the text (never wraps).
inline constexpr int64_t kLargestNumber = INT32_MAX;
