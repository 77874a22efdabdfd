// What the module asks of the system it is loaded into, apart from its serial
// ports: where it lies, the environment, and the system's debug trace. One
// implementation file per system (module/platform/).
#pragma once

#include <string>

// The full path of this module (Veltramor.dll, libveltramor.so, or the program
// it is linked into); empty when the system cannot say.
std::string ModuleFilePath();

// The name of the module's options file, which lies beside the module.
const char *ModuleOptionsFileName();

// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char *name);

// One line for the system's debug trace (OutputDebugString on Windows,
// standard error elsewhere).
void TraceLine(const std::string &text);
