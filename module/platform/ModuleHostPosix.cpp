#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "module/ModuleHost.h"

std::string ModuleFilePath() {
    Dl_info info{};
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

void TraceLine(const std::string &text) {
    std::fprintf(stderr, "veltramor: %s\n", text.c_str());
}
