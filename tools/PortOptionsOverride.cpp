#include "tools/PortOptionsOverride.h"

#include "module/ModulePortOptions.h"
#include "serial/PortOptionsFileRead.h"
#include "tools/HostPlatform.h"

bool OverridePortOptions(const std::vector<std::string> &lines, int16_t portIndex, std::ostream &err,
                         PortOptions *effective, std::string *error) {
    bool named = false;
    const std::string own = HostOptionsFilePath(&named);
    PortOptionsFile file = ReadPortOptionsFile(own, named);
    if (!ModuleTraceReachesTheUser()) {
        for (const std::string &problem : file.Problems())
            err << "veltramor: " << own << ": " << problem << '\n';
    }
    std::string text = "[COM" + std::to_string(portIndex + 1) + "]\n";
    for (const std::string &line : lines)
        text += line + "\n";
    file.Append(PortOptionsFile::Parse(text));
    *effective = file.ForPort(portIndex);
    if (lines.empty())
        return true;
    if (!SetEnvironmentValue(kAddedOptionsVariable, text)) {
        *error = "cannot hand the port options to the module";
        return false;
    }
    return true;
}
