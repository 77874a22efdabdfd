#include "tools/DriverLine.h"

#include "tools/Commands.h"
#include "tools/HostPlatform.h"
#include "tools/TagValueText.h"

DriverLine::~DriverLine() {
    if (opened)
        driver->Driver().ClosePort(0);
}

int DriverLine::Open(const ToolCommand &command, std::ostream &err) {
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

    int32_t station = 0;
    if (!ParseHostStation(*driver, command.station, &station, &error)) {
        err << "veltramor: " << error << "\nRun 'veltramor --help' for usage.\n";
        return kExitUsage;
    }
    for (const TagArgument &argument : command.tags) {
        HostTag tag;
        if (!ParseHostTag(*driver, command.station, station, argument, &tag, &error)) {
            err << "veltramor: " << error << "\nRun 'veltramor --help' for usage.\n";
            return kExitUsage;
        }
        tags.push_back(tag);
        if (command.kind == CommandKind::Write) {
            TagValue value{};
            if (!ParseTagValue(command.protocol, argument.dataType, argument.valueText, &value, &error)) {
                err << "veltramor: " << error << "\nRun 'veltramor --help' for usage.\n";
                return kExitUsage;
            }
            values.push_back(value);
        }
    }

    int16_t portIndex = 0;
    if (!PreparePort(command.line.port, &portIndex, &error)) {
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
