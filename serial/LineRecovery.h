// What a port remembers between exchanges, whoever sends on it: whether the
// line must recover before the next request (the last exchange got no reply,
// or its reply was rejected), and for how long it must then have been quiet.
// The users of a shared port share one.
#pragma once

#include <cstdint>

struct LineRecovery {
    bool pending = false;
    uint32_t guardMs = 0;
};
