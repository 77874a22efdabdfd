// The fixed catalogue the host reads through GetModuleInfo and GetDeviceInfo.
#include <cstring>

#include "module/CatalogueRecords.h"
#include "module/ModuleExports.h"

namespace {

struct CatalogueEntry {
    const char *name;
    const char *clsid;
};

// The device types the host lists under this module. Their identifiers are
// the host's own and deliberately not the module's class identifiers.
constexpr CatalogueEntry kDevices[] = {
    {"8140", "9BCC0222-6655-11D6-AAE4-00E04C3FA026"},
    {"PUMA", "4E71E4A2-158C-11D6-970F-0000E890D27A"},
    {"Panther", "1B19FBA7-B99D-11D6-8AE2-0000E890DF69"},
};
constexpr int32_t kDeviceCount = static_cast<int32_t>(sizeof(kDevices) / sizeof(kDevices[0]));

constexpr int32_t kModuleType = 1;
constexpr const char *kModuleName = "Toledo";
constexpr int32_t kDeviceParam1 = -1;
constexpr int32_t kDeviceParam2 = 0x40;
constexpr int32_t kDeviceParam3 = 0xFF33;
constexpr int32_t kDeviceParam4 = 0x8412;

static_assert(sizeof("Toledo") <= sizeof(ModuleInfo::szName), "module name fits");
static_assert(sizeof("Panther") <= sizeof(DeviceInfo::szName), "device names fit");
static_assert(sizeof("1B19FBA7-B99D-11D6-8AE2-0000E890DF69") <= sizeof(DeviceInfo::szClsid),
              "identifier texts fit with their NUL");

// The texts are checked above to fit, so the copy always leaves the
// zero-filled tail of the field in place.
template <size_t N> void CopyText(char (&field)[N], const char *text) {
    std::memcpy(field, text, std::strlen(text));
}

} // namespace

VELTRAMOR_API int32_t WINAPI GetModuleInfo(void *buffer, int32_t size) {
    if (size != static_cast<int32_t>(sizeof(ModuleInfo)) || buffer == nullptr)
        return 0;
    ModuleInfo info;
    std::memset(&info, 0, sizeof info);
    info.nType = kModuleType;
    CopyText(info.szName, kModuleName);
    info.nDeviceCount = kDeviceCount;
    std::memcpy(buffer, &info, sizeof info);
    return 1;
}

VELTRAMOR_API int32_t WINAPI GetDeviceInfo(int32_t index, void *buffer, int32_t size) {
    if (size != static_cast<int32_t>(sizeof(DeviceInfo)) || buffer == nullptr)
        return 0;
    std::memset(buffer, 0, sizeof(DeviceInfo));
    if (index < 0 || index >= kDeviceCount)
        return 0;
    DeviceInfo info;
    std::memset(&info, 0, sizeof info);
    CopyText(info.szName, kDevices[index].name);
    CopyText(info.szClsid, kDevices[index].clsid);
    info.nParam1 = kDeviceParam1;
    info.nParam2 = kDeviceParam2;
    info.nParam3 = kDeviceParam3;
    info.nParam4 = kDeviceParam4;
    std::memcpy(buffer, &info, sizeof info);
    return 1;
}
