#include "module/ModulePortOptions.h"

#include <fstream>
#include <iterator>

#include "module/ModuleHost.h"
#include "serial/LineNotes.h"

namespace {

constexpr const char *kEnvironmentVariable = "VELTRAMOR_INI";

// The module's file, read on first use; its problems traced once.
const PortOptionsFile &ModuleFile() {
    static const PortOptionsFile file = [] {
        const bool named = !EnvironmentValue(kEnvironmentVariable).empty();
        const std::string path = ModuleOptionsPath();
        PortOptionsFile read = ReadPortOptionsFile(path, named);
        for (const std::string &problem : read.Problems())
            TraceLine(path + ": " + problem);
        return read;
    }();
    return file;
}

PortOptions ModuleOptionsForPort(int32_t portIndex) {
    try {
        return ModuleFile().ForSections(PortSectionNames(portIndex));
    } catch (...) {
        return PortOptions{}; // out of memory reading the file: the defaults
    }
}

} // namespace

void UseModulePortOptions() {
    SetPortOptionsSource(&ModuleOptionsForPort);
    SetLineNoteSink(&TraceLine);
}

std::string ModuleOptionsPath() {
    const std::string named = EnvironmentValue(kEnvironmentVariable);
    if (!named.empty())
        return named;
    const std::string module = ModuleFilePath();
    const size_t slash = module.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : module.substr(0, slash + 1);
    return directory + ModuleOptionsFileName();
}

PortOptionsFile ReadPortOptionsFile(const std::string &path, bool missingIsProblem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        PortOptionsFile empty = PortOptionsFile::Parse("");
        if (missingIsProblem)
            empty.AddProblem("cannot be read; every port keeps the defaults");
        return empty;
    }
    std::string text;
    text.resize(PortOptionsFile::kLargestFile + 1);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return PortOptionsFile::Parse(text);
}
