// The host's records of a serial link and its line settings. Both belong to
// the host; a driver reads CommSettings and only Settings and PortHandle of
// CommLink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compat/WinTypes.h"

#pragma pack(push, 4)

struct CommSettings {
    int16_t Port; // 0-based: 0 is COM1
    uint8_t reserved0[2];
    uint32_t BaudIndex;
    int16_t EightDataBits;
    int16_t TwoStopBits;
    int16_t ParityIndex;
    int16_t DirectionMode;
    int32_t TimeoutMs;
};

struct CommLink {
    CommSettings *Settings;
    uint8_t reserved0[68];
    HANDLE PortHandle;
};

#pragma pack(pop)

static_assert(offsetof(CommSettings, Port) == 0 && offsetof(CommSettings, BaudIndex) == 4 &&
                  offsetof(CommSettings, EightDataBits) == 8 && offsetof(CommSettings, TwoStopBits) == 10 &&
                  offsetof(CommSettings, ParityIndex) == 12 && offsetof(CommSettings, DirectionMode) == 14 &&
                  offsetof(CommSettings, TimeoutMs) == 16 && sizeof(CommSettings) == 20,
              "CommSettings layout");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(CommLink, Settings) == 0 && offsetof(CommLink, PortHandle) == 72 && sizeof(CommLink) == 76,
              "CommLink layout in 32-bit builds");
#endif

// BaudIndex to bits per second; any other index gives 0xFFFFFFFF, which the
// platform refuses.
uint32_t BaudRateForIndex(uint32_t baudIndex);

// ParityIndex to the DCB parity code (index 0 is odd, 2 is none); any other
// index, negative ones included, gives 0xFF.
int32_t ParityForIndex(int16_t parityIndex);
