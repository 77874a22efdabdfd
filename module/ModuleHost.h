// What the module asks of the system it is loaded into, apart from its serial
// ports: where it lies, the environment, and the system's debug trace. One
// implementation file per system (module/platform/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The full path of this module (Veltramor.dll, libveltramor.so, or the program
// it is linked into); empty when the system cannot say.
std::string ModuleFilePath();

// The name of the module's options file, which lies beside the module.
const char *ModuleOptionsFileName();

// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char *name);

// The names an options file may give the port of `portIndex` (0 is COM1),
// most general first: on Windows "COMn"; elsewhere "COMn" while it opens its
// default device (/dev/ttyS<n-1>), then the device path it opens, so that
// [/dev/ttyUSB0] names a port whatever COM number a program gave it.
std::vector<std::string> PortSectionNames(int32_t portIndex);

// One line for the system's debug trace (OutputDebugString on Windows,
// standard error elsewhere).
void TraceLine(const std::string &text);
