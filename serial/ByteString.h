// The buffer in which a protocol hands its request to an exchange and gets the
// reply back. It holds any byte values, NUL included; the exchanges report its
// length separately as a 32-bit count.
#pragma once

#include <cstdint>
#include <vector>

using ByteString = std::vector<uint8_t>;
