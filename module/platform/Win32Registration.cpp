// The Windows registry under HKEY_CLASSES_ROOT.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "module/GuidText.h"
#include "module/ModuleHost.h"
#include "module/ServerRegistration.h"

namespace {

// Creates the key if it is absent and writes one string into it. A null name writes the key's
// default value.
bool SetValue(HKEY root, const char *subKey, const char *name, const char *value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value includes its NUL, hence the added one.
    const LONG result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                                       static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

} // namespace

bool RegisterInprocClass(const CLSID &clsid, const char *progId) noexcept {
    // The full path of this module, wherever the host loaded it from.
    const std::string module = ModuleFilePath();
    // Without a path there is no server to name, so nothing at all is written.
    if (module.empty())
        return false;
    const char *path = module.c_str();
    char clsidText[kGuidTextSize];
    FormatGuid(clsid, clsidText);

    // "CLSID\{...}\InprocServer32" and "<ProgID>\CLSID" with room to spare.
    char key[64 + 2 * kGuidTextSize];
    // Results are gathered with &= so that one refused entry does not keep the remaining ones from
    // being written.
    bool ok = true;
    std::snprintf(key, sizeof key, "CLSID\\%s", clsidText);
    ok &= SetValue(HKEY_CLASSES_ROOT, key, nullptr, progId);
    std::snprintf(key, sizeof key, "CLSID\\%s\\ProgID", clsidText);
    ok &= SetValue(HKEY_CLASSES_ROOT, key, nullptr, progId);
    // The longest of the CLSID keys: 6 + 38 + 15 = 59 characters, in a buffer of 142.
    std::snprintf(key, sizeof key, "CLSID\\%s\\InprocServer32", clsidText);
    ok &= SetValue(HKEY_CLASSES_ROOT, key, nullptr, path);
    // Goes into the same InprocServer32 key as the path, so the key text must not be rebuilt
    // between the two calls.
    ok &= SetValue(HKEY_CLASSES_ROOT, key, "ThreadingModel", "Apartment");
    ok &= SetValue(HKEY_CLASSES_ROOT, progId, nullptr, progId);
    std::snprintf(key, sizeof key, "%s\\CLSID", progId);
    ok &= SetValue(HKEY_CLASSES_ROOT, key, nullptr, clsidText);
    return ok;
}
