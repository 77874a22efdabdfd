// Frames in the tests are written as lists of byte values.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "serial/ByteString.h"

inline ByteString Bytes(std::initializer_list<int> list) {
    ByteString out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}
