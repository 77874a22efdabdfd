#include "tools/PortOptionsOverride.h"

#include "module/ModulePortOptions.h"
#include "serial/PortOptionsFileRead.h"
#include "tools/HostPlatform.h"

bool OverridePortOptions(const std::vector<std::string> &lines, int16_t portIndex, std::ostream &err,
                         std::string *error) {
    if (!ModuleTraceReachesTheUser()) {
        bool named = false;
        const std::string own = HostOptionsFilePath(&named);
        const PortOptionsFile file = ReadPortOptionsFile(own, named);
        for (const std::string &problem : file.Problems())
            err << "veltramor: " << own << ": " << problem << '\n';
    }
    if (lines.empty())
        return true;
    std::string text = "[COM" + std::to_string(portIndex + 1) + "]\n";
    for (const std::string &line : lines)
        text += line + "\n";
    if (!SetEnvironmentValue(kAddedOptionsVariable, text)) {
        *error = "cannot hand the port options to the module";
        return false;
    }
    return true;
}
