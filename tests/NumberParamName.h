// Case names for suites whose parameter is a number: "256", "Minus1" (a
// case name may hold only letters, digits and underscores).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

struct NumberParamName {
    template <typename Number> std::string operator()(const ::testing::TestParamInfo<Number> &info) const {
        const int64_t value = static_cast<int64_t>(info.param);
        return value < 0 ? "Minus" + std::to_string(-value) : std::to_string(value);
    }
};
