/*
 * Works out the effective options by appending the command line's section to the parsed options
 * file, and hands only that section to the module through an environment variable.
 */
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
    const std::vector<std::string> sections = PortOptionsSections(portIndex);
    std::string text = "[" + sections.back() + "]\n";
    for (const std::string &line : lines)
        text += line + "\n";
    // Appended before ForSections is asked, so that effective includes the command line's options.
    file.Append(PortOptionsFile::Parse(text));
    *effective = file.ForSections(sections);
    // Without lines the environment variable is left untouched.
    if (lines.empty())
        return true;
    if (!SetEnvironmentValue(kAddedOptionsVariable, text)) {
        *error = "cannot hand the port options to the module";
        return false;
    }
    return true;
}
