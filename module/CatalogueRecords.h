// The records of the module catalogue, which the host reads as raw memory:
// little-endian, the offsets of 32-bit x86, character fields NUL-terminated
// and zero-filled to their end.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)

struct ModuleInfo {
    int32_t nType;
    char szName[128];
    int32_t nDeviceCount;
    uint8_t reserved[8];
};

struct DeviceInfo {
    char szName[128];
    char szClsid[40];
    int32_t nParam1;
    int32_t nParam2;
    int32_t nParam3;
    int32_t nParam4;
    uint8_t reserved[8];
};

#pragma pack(pop)

static_assert(sizeof(ModuleInfo) == 144, "ModuleInfo is 144 bytes");
static_assert(offsetof(ModuleInfo, nType) == 0 && offsetof(ModuleInfo, szName) == 4 &&
                  offsetof(ModuleInfo, nDeviceCount) == 132 && offsetof(ModuleInfo, reserved) == 136,
              "ModuleInfo offsets");
static_assert(sizeof(DeviceInfo) == 192, "DeviceInfo is 192 bytes");
static_assert(offsetof(DeviceInfo, szName) == 0 && offsetof(DeviceInfo, szClsid) == 128 &&
                  offsetof(DeviceInfo, nParam1) == 168 && offsetof(DeviceInfo, nParam2) == 172 &&
                  offsetof(DeviceInfo, nParam3) == 176 && offsetof(DeviceInfo, nParam4) == 180 &&
                  offsetof(DeviceInfo, reserved) == 184,
              "DeviceInfo offsets");
