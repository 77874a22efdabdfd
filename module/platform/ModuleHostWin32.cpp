#include <windows.h>

#include "module/ModuleHost.h"

std::string ModuleFilePath() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ModuleFilePath), &self))
        return std::string();
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    // A path cut at MAX_PATH names a file that does not exist.
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    return std::string(path, length);
}

const char *ModuleOptionsFileName() {
    return "Veltramor.ini";
}

std::vector<std::string> PortSectionNames(int32_t portIndex) {
    if (portIndex < 0 || portIndex > 255)
        return {};
    return {"COM" + std::to_string(portIndex + 1)};
}

std::string EnvironmentValue(const char *name) {
    // The process's own environment, not the copy the C runtime of this
    // module took when it was loaded; of any length (the settings the tool
    // hands over may be longer than a path).
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0)
        return std::string();
    std::string value(size, '\0');
    const DWORD length = GetEnvironmentVariableA(name, &value[0], size);
    if (length == 0 || length >= size)
        return std::string();
    value.resize(length);
    return value;
}

void TraceLine(const std::string &text) {
    OutputDebugStringA(("Veltramor: " + text + "\n").c_str());
}
