#include "tools/Commands.h"

int RunTool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    const ParsedCommandLine parsed = ParseToolArguments(args);
    if (!parsed.ok) {
        err << "veltramor: " << parsed.error << "\n\n" << UsageText();
        return kExitUsage;
    }
    const ToolCommand &command = parsed.command;
    try {
        switch (command.kind) {
        case CommandKind::Help:
            out << UsageText();
            return kExitOk;
        case CommandKind::Demo:
            return RunDemo(command, out, err);
        case CommandKind::Poll:
            return RunPoll(command, out, err);
        case CommandKind::Write:
            return RunWrite(command, out, err);
        case CommandKind::Simulate:
            return RunSimulate(command, out, err);
        }
    } catch (const std::exception &failure) {
        err << "veltramor: " << failure.what() << '\n';
        return kExitFailure;
    }
    return kExitUsage;
}
