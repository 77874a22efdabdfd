/*
 * Answers the module's questions to a POSIX system: its own path, the environment, the options
 * sections of a port, and a trace on standard error.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "module/ModuleHost.h"
#include "serial/platform/PosixPlatform.h"

std::string ModuleFilePath() {
    Dl_info info{};
    // The address of this very function makes dladdr report the shared object, or the program,
    // that contains it.
    if (dladdr(reinterpret_cast<void *>(&ModuleFilePath), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return info.dli_fname;
}

const char *ModuleOptionsFileName() {
    return "veltramor.ini";
}

std::string EnvironmentValue(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::vector<std::string> PortSectionNames(int32_t portIndex) {
    // Index 255, which is COM256, is the last one accepted; others have no section names.
    if (portIndex < 0 || portIndex > 255)
        return {};
    const auto number = static_cast<unsigned>(portIndex + 1);
    const std::string com = "COM" + std::to_string(number);
    const PosixCommPlatform &platform = PosixCommPlatform::Process();
    std::vector<std::string> names;
    if (!platform.PortMapped(number))
        names.push_back(com);
    // The platform is asked with the Win32 device form, so index 0 becomes \\.\COM1.
    const std::string path = platform.DevicePath(("\\\\.\\" + com).c_str());
    if (!path.empty())
        names.push_back(path);
    return names;
}

void TraceLine(const std::string &text) {
    std::fprintf(stderr, "veltramor: %s\n", text.c_str());
}
