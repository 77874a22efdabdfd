#include "tools/DriverLine.h"

#include "tools/Commands.h"
#include "tools/HostPlatform.h"
#include "tools/ModuleTraceView.h"
#include "tools/PortOptionsOverride.h"
#include "tools/TagValueText.h"

namespace {

std::vector<std::string> SplitList(const std::string &text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

int UsageError(std::ostream &err, const std::string &error) {
    err << "veltramor: " << error << "\nRun 'veltramor --help' for usage.\n";
    return kExitUsage;
}

} // namespace

DriverLine::~DriverLine() {
    if (opened)
        driver->Driver().ClosePort(0);
}

bool DriverLine::SeveralStations() const {
    for (const HostTag &tag : tags) {
        if (tag.station != tags.front().station)
            return true;
    }
    return false;
}

int DriverLine::AddTag(const ToolCommand &command, TagUse use, const TagArgument &argument,
                       const std::string &stationText, std::ostream &err) {
    std::string error;
    int32_t station = 0;
    if (!ParseHostStation(*driver, stationText, &station, &error))
        return UsageError(err, error);
    HostTag tag;
    if (!ParseHostTag(*driver, stationText, station, argument, &tag, &error) || !CheckTagAccess(tag, use, &error))
        return UsageError(err, error);
    if (use == TagUse::Write) {
        TagValue value{};
        if (!ParseTagValue(command.protocol, argument.dataType, argument.valueText, &value, &error))
            return UsageError(err, error);
        values.push_back(value);
    }
    tags.push_back(tag);
    if (use == TagUse::Read) {
        for (const HostTag &element : ElementsOfBlock(tag))
            tags.push_back(element);
    }
    return 0;
}

int DriverLine::Open(const ToolCommand &command, TagUse use, std::ostream &err) {
    std::string error;
    DriverModule module;
    if (!LoadDriverModule(&module, &error)) {
        err << "veltramor: " << error << '\n';
        return kExitFailure;
    }
    driver = HostDriver::Create(module, command.protocol, &error);
    if (driver == nullptr) {
        err << "veltramor: cannot create the driver: " << error << '\n';
        return kExitFailure;
    }

    const std::vector<std::string> stations = SplitList(command.station);
    for (const std::string &stationText : stations) {
        int32_t station = 0;
        if (!ParseHostStation(*driver, stationText, &station, &error))
            return UsageError(err, error);
        for (const TagArgument &argument : command.tags) {
            if (!argument.stationText.empty())
                continue;
            if (const int refused = AddTag(command, use, argument, stationText, err); refused != 0)
                return refused;
        }
    }
    for (const TagArgument &argument : command.tags) {
        if (argument.stationText.empty())
            continue;
        if (const int refused = AddTag(command, use, argument, argument.stationText, err); refused != 0)
            return refused;
    }

    int16_t portIndex = 0;
    if (!PreparePort(command.line.port, &portIndex, &error)) {
        err << "veltramor: " << error << '\n';
        return kExitFailure;
    }
    if (command.line.rs485) {
        const std::string problem = RtsControlProblem(command.line.port);
        if (!problem.empty())
            err << "veltramor: --rs485: " << problem << "; requests go out without direction control\n";
    }
    // --trace shows the module's own frame trace; scan reads it too, to tell
    // an echoing line, and through the DLL it carries the module's notes.
    std::vector<std::string> portOptions = command.portOptions;
    if (command.trace || command.kind == CommandKind::Scan || !ModuleTraceReachesTheUser()) {
        ModuleTraceView &view = ModuleTraceView::Tool();
        if (view.Start()) {
            for (const std::string &lineOption : view.OptionLines())
                portOptions.push_back(lineOption);
        } else if (command.trace) {
            err << "veltramor: --trace: no temporary file for the module's trace; frames are not shown\n";
        }
    }
    if (!OverridePortOptions(portOptions, portIndex, err, &error)) {
        err << "veltramor: " << error << '\n';
        return kExitFailure;
    }
    settings = MakeCommSettings(command.line, portIndex);
    link.Settings = &settings;
    if (driver->Driver().OpenPort(&link) == 0) {
        err << "veltramor: cannot open port " << command.line.port << ": " << driver->TakeError() << '\n';
        // A port opened but refused its line format is published and still
        // needs releasing.
        opened = link.PortHandle != nullptr;
        return kExitFailure;
    }
    opened = true;
    return 0;
}
