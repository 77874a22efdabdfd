/*
 * Turns the argument list into one command, runs it and returns the exit code. A failed parse ends
 * with its error and a usage text on err; otherwise the switch calls the function for the command
 * kind. A std::exception that leaves a command becomes a message and kExitFailure.
 */
#include "tools/Commands.h"

int RunTool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    // The build makes the manual page from the running tool, so that it
    // comes from the same table as the usage texts.
    if (args.size() == 1 && args[0] == "--manual-page") {
        out << ManualPage();
        return kExitOk;
    }
    const ParsedCommandLine parsed = ParseToolArguments(args);
    if (!parsed.ok) {
        // A parse error with the kind Help or Version shows the general usage, any other kind the
        // usage of that command.
        const CommandKind kind = parsed.command.kind;
        err << "veltramor: " << parsed.error << "\n\n"
            << UsageText(kind == CommandKind::Help || kind == CommandKind::Version ? CommandKind::Help : kind);
        return kExitUsage;
    }
    const ToolCommand &command = parsed.command;
    // Parsing is outside this block, so an exception from it goes to the caller.
    try {
        switch (command.kind) {
        case CommandKind::Help:
            out << UsageText(command.helpFor);
            return kExitOk;
        case CommandKind::Version:
            out << VersionText() << '\n';
            return kExitOk;
        case CommandKind::Demo:
            return RunDemo(command, out, err);
        case CommandKind::Poll:
            return RunPoll(command, out, err);
        case CommandKind::Write:
            return RunWrite(command, out, err);
        case CommandKind::Simulate:
            return RunSimulate(command, out, err);
        case CommandKind::Scan:
            return RunScan(command, out, err);
        case CommandKind::Sniff:
            return RunSniff(command, out, err);
        case CommandKind::Register:
            return RunRegister(command, out, err);
        case CommandKind::Unregister:
            return RunUnregister(command, out, err);
        }
    } catch (const std::exception &failure) {
        err << "veltramor: " << failure.what() << '\n';
        return kExitFailure;
    }
    // Reached only when the kind matches no case above.
    return kExitUsage;
}
