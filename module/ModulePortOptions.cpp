/*
 * Connects the serial layer to the module's options file. UseModulePortOptions installs
 * ModuleOptionsForPort as the source of port options; its first call builds the one static
 * PortOptionsFile inside ModuleFile, and later calls only pick the sections that match the port's
 * names.
 */
#include "module/ModulePortOptions.h"

#include "module/ModuleHost.h"
#include "serial/LineNotes.h"

namespace {

constexpr const char *kEnvironmentVariable = "VELTRAMOR_INI";

// The module's file, read on first use, with the settings the environment
// adds after it; their problems traced once, each by where it lies.
const PortOptionsFile &ModuleFile() {
    static const PortOptionsFile file = [] {
        // An empty variable counts as unset, here and in ModuleOptionsPath, so the flag and the
        // path agree.
        const bool named = !EnvironmentValue(kEnvironmentVariable).empty();
        const std::string path = ModuleOptionsPath();
        PortOptionsFile read = ReadPortOptionsFile(path, named);
        for (const std::string &problem : read.Problems())
            TraceLine(path + ": " + problem);
        const std::string added = EnvironmentValue(kAddedOptionsVariable);
        if (!added.empty()) {
            const PortOptionsFile later = PortOptionsFile::Parse(added);
            for (const std::string &problem : later.Problems())
                TraceLine(std::string(kAddedOptionsVariable) + ": " + problem);
            read.Append(later);
        }
        return read;
    }();
    return file;
}

PortOptions ModuleOptionsForPort(int32_t portIndex) {
    try {
        // If building the static throws, C++ leaves it unbuilt, so the next call tries the reading
        // again.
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
    // The separator is kept: "/opt/lib/libveltramor.so" gives "/opt/lib/". Without one, or with no
    // module path, the bare file name remains, relative to the working directory.
    const std::string directory = slash == std::string::npos ? std::string() : module.substr(0, slash + 1);
    return directory + ModuleOptionsFileName();
}
