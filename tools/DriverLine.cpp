#include "tools/DriverLine.h"

#include <algorithm>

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
    // A map file's row is named with its line, so that the file can be mended.
    const std::string row = argument.meaning.name.empty() ? ""
                                                          : "'" + argument.meaning.name + "' (line " +
                                                                std::to_string(argument.meaning.line) + "): ";
    const auto refuse = [&err, &row](const std::string &problem) { return UsageError(err, row + problem); };
    int32_t station = 0;
    if (!ParseHostStation(*driver, stationText, &station, &error))
        return refuse(error);
    HostTag tag;
    if (!ParseHostTag(*driver, stationText, station, argument, &tag, &error) || !CheckTagAccess(tag, use, &error))
        return refuse(error);
    tag.meaning = argument.meaning;
    if (use == TagUse::Write && tag.driver->GetProtocol() == Protocol::Modbus && tag.address.Sub[0] > 1) {
        // The driver writes one element per call; a count would leave all
        // but the first unwritten while the write reports success.
        const std::string first = argument.address.substr(0, argument.address.find(','));
        const std::string area = first.substr(0, first.find_last_not_of("0123456789") + 1);
        const std::string range = first + "-" + area + std::to_string(tag.address.Offset + tag.address.Sub[0] - 1);
        return refuse("tag '" + tag.label + "': a write sets one element, not a block of " +
                      std::to_string(tag.address.Sub[0]) + "; write each element, or a range such as " + range + "=" +
                      argument.valueText);
    }
    if (use == TagUse::Write) {
        TagValue value{};
        if (!ParseTagValue(command.protocol, argument.dataType, argument.valueText, &value, &error))
            return refuse(error);
        values.push_back(value);
    }
    if (use == TagUse::Read) {
        for (const HostTag &element : ElementsOfBlock(tag))
            tags.push_back(element);
    } else {
        tags.push_back(tag);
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

    // Each station once, however often it is listed ("1,01,1" is one).
    std::vector<std::string> stations;
    std::vector<int32_t> numbers;
    for (const std::string &stationText : SplitList(command.station)) {
        int32_t station = 0;
        if (!ParseHostStation(*driver, stationText, &station, &error))
            return UsageError(err, error);
        if (std::find(numbers.begin(), numbers.end(), station) != numbers.end())
            continue;
        numbers.push_back(station);
        stations.push_back(stationText);
    }
    // In the order of the command line: each tag word (a range is one) on
    // each station in turn, or on its own station.
    for (size_t first = 0; first < command.tags.size();) {
        size_t end = first;
        while (end < command.tags.size() && command.tags[end].word == command.tags[first].word)
            ++end;
        const bool ownStation = !command.tags[first].stationText.empty();
        for (size_t s = 0; s < (ownStation ? 1 : stations.size()); ++s) {
            for (size_t i = first; i < end; ++i) {
                const TagArgument &argument = command.tags[i];
                const std::string &stationText = ownStation ? argument.stationText : stations[s];
                if (const int refused = AddTag(command, use, argument, stationText, err); refused != 0)
                    return refused;
            }
        }
        first = end;
    }

    // A remote line without --port is the first port's: its options say
    // where the line goes.
    int16_t portIndex = 0;
    if (!command.line.port.empty() && !PreparePort(command.line.port, &portIndex, &error)) {
        err << "veltramor: " << error << '\n';
        return kExitFailure;
    }
    if (command.line.rs485 && !command.line.port.empty()) {
        const std::string problem = RtsControlProblem(command.line.port);
        if (!problem.empty())
            err << "veltramor: --rs485: " << problem << "; requests go out without direction control\n";
    }
    // The tool's own exchange is the framed one: a reply ends as soon as it
    // is whole. --reply-end quiet gives the module's default back.
    std::vector<std::string> portOptions = command.portOptions;
    if (std::none_of(portOptions.begin(), portOptions.end(),
                     [](const std::string &option) { return option.rfind("ReplyEnd=", 0) == 0; }))
        portOptions.push_back("ReplyEnd=frame");
    if (BaudIndexFor(command.line.baud) < 0)
        portOptions.push_back("BaudRate=" + std::to_string(command.line.baud));
    // --trace shows the module's own frame trace; scan reads it too, to tell
    // an echoing line, and through the DLL it carries the module's notes.
    if (command.trace || command.kind == CommandKind::Scan || !ModuleTraceReachesTheUser()) {
        ModuleTraceView &view = ModuleTraceView::Tool();
        if (view.Start()) {
            for (const std::string &lineOption : view.OptionLines())
                portOptions.push_back(lineOption);
        } else if (command.trace) {
            err << "veltramor: --trace: no temporary file for the module's trace; frames are not shown\n";
        }
    }
    PortOptions options;
    if (!OverridePortOptions(portOptions, portIndex, err, &options, &error)) {
        err << "veltramor: " << error << '\n';
        return kExitFailure;
    }
    if (options.replyEnd == ReplyEnd::Frame) {
        const std::string note = ReplyLatencyNote(command.line.port);
        if (!note.empty())
            err << "veltramor: " << note << '\n';
    }
    settings = MakeCommSettings(command.line, portIndex);
    link.Settings = &settings;
    if (driver->Driver().OpenPort(&link) == 0) {
        err << "veltramor: cannot open port " << (command.line.port.empty() ? command.line.remote : command.line.port)
            << ": " << driver->TakeError() << '\n';
        // A port opened but refused its line format is published and still
        // needs releasing.
        opened = link.PortHandle != nullptr;
        return kExitFailure;
    }
    opened = true;
    // The Z-ASCII framing for the whole command: a MODE write sets it in the
    // driver (nothing is sent), before the first request.
    if (!command.framing.empty()) {
        TagArgument mode;
        mode.text = mode.address = "MODE";
        mode.dataType = DT_SHORT;
        HostTag modeTag;
        TagValue value{};
        value.ShortValue = command.framing == "stx" ? 1 : 0;
        int32_t station = 0;
        const std::string stationText = stations.empty() ? std::string("1") : stations.front();
        if (!ParseHostStation(*driver, stationText, &station, &error) ||
            !ParseHostTag(*driver, stationText, station, mode, &modeTag, &error)) {
            err << "veltramor: --framing: " << error << '\n';
            return kExitFailure;
        }
        const TagWriteResult result = WriteHostTag(modeTag, value);
        if (!result.ok) {
            err << "veltramor: --framing " << command.framing << ": " << result.status << '\n';
            return kExitFailure;
        }
    }
    return 0;
}
