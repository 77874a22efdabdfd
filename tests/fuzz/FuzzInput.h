// The fuzzer's bytes read from the front as a fixed layout of small fields
// followed by a text: each target reads its configuration first and takes
// what is left as the address text. Past the end every field reads as 0, so
// that any prefix of a seed is still a well-formed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data(data), size(size) {}

    size_t Remaining() const { return size - position; }

    uint8_t U8() { return position < size ? data[position++] : 0; }
    int8_t I8() { return static_cast<int8_t>(U8()); }
    int16_t I16() { return static_cast<int16_t>(Little(2)); }
    int32_t I32() { return static_cast<int32_t>(Little(4)); }

    // n bytes (fewer at the end of the input).
    std::string Bytes(size_t n) {
        const size_t take = n < size - position ? n : size - position;
        std::string bytes(reinterpret_cast<const char *>(data + position), take);
        position += take;
        return bytes;
    }

    // A text as the host passes it: the rest of the input up to its first NUL.
    std::string RestAsText() {
        std::string rest = Bytes(size - position);
        return rest.substr(0, std::strlen(rest.c_str()));
    }

private:
    uint32_t Little(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<uint32_t>(U8()) << (8 * i);
        return value;
    }

    const uint8_t *data;
    size_t size;
    size_t position = 0;
};
