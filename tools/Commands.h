// The tool's commands. Each returns the process exit code: 0 done, 1 the line
// or the devices failed, 2 the command line was wrong, 130 (kExitInterrupted,
// StopSignal.h) ended by Ctrl-C.
#pragma once

#include <ostream>

#include "tools/ToolOptions.h"

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int RunDemo(const ToolCommand &command, std::ostream &out, std::ostream &err);
int RunPoll(const ToolCommand &command, std::ostream &out, std::ostream &err);
int RunWrite(const ToolCommand &command, std::ostream &out, std::ostream &err);
int RunSimulate(const ToolCommand &command, std::ostream &out, std::ostream &err);
int RunScan(const ToolCommand &command, std::ostream &out, std::ostream &err);
int RunSniff(const ToolCommand &command, std::ostream &out, std::ostream &err);
// Windows only (elsewhere refusals): Veltramor.dll's registry entries.
int RunRegister(const ToolCommand &command, std::ostream &out, std::ostream &err);
int RunUnregister(const ToolCommand &command, std::ostream &out, std::ostream &err);

// Runs the command line (the arguments after the program name).
int RunTool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
