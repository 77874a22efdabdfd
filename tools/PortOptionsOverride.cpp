#include "tools/PortOptionsOverride.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "serial/PortOptionsFile.h"
#include "tools/HostPlatform.h"

namespace {

// The temporary file, removed when the tool ends.
class TemporaryOptionsFile {
public:
    ~TemporaryOptionsFile() {
        if (!path.empty())
            std::remove(path.c_str());
    }
    std::string path;
};

TemporaryOptionsFile temporary;

std::string Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > PortOptionsFile::kLargestFile)
        text.resize(PortOptionsFile::kLargestFile);
    return text;
}

} // namespace

bool OverridePortOptions(const std::vector<std::string> &lines, int16_t portIndex, std::ostream &err,
                         std::string *error) {
    if (lines.empty())
        return true;
    const std::string own = HostOptionsFilePath();
    std::string text = Contents(own);
    if (!ModuleTraceReachesTheUser()) {
        const PortOptionsFile file = PortOptionsFile::Parse(text);
        for (const std::string &problem : file.Problems())
            err << "veltramor: " << own << ": " << problem << '\n';
    }
    // Last in the file, so that the flags win over the file's own sections.
    text += "\n[" + PortOptionsSection(portIndex) + "]\n";
    for (const std::string &line : lines)
        text += line + "\n";
    if (temporary.path.empty())
        temporary.path = TemporaryFilePath();
    std::ofstream out(temporary.path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (temporary.path.empty() || !out) {
        *error = "cannot write the port options to a temporary file";
        return false;
    }
    if (!SetEnvironmentValue("VELTRAMOR_INI", temporary.path)) {
        *error = "cannot hand the port options to the module";
        return false;
    }
    return true;
}
