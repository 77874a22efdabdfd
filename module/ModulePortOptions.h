// The port options of the module's drivers come from one options file: the
// one the environment variable VELTRAMOR_INI names, or else the one beside the
// module (Veltramor.ini beside Veltramor.dll, veltramor.ini beside
// libveltramor.so). It is read once, when the first port is opened; its
// problems go to the system's debug trace once. Without a file every port
// has the defaults, the fixed exchange. Settings in the file's form in the
// environment variable VELTRAMOR_PORT_OPTIONS come after the file's and win
// over them: that is how the tool hands its command line to the module
// without touching the integrator's file.
#pragma once

#include <string>

#include "serial/PortOptionsFileRead.h"

inline constexpr const char *kAddedOptionsVariable = "VELTRAMOR_PORT_OPTIONS";

// Makes the module's options file the source of every port's options, and
// the module's debug trace the place of the serial layer's notes.
void UseModulePortOptions();

// The path of the options file the module reads, whether or not it exists.
std::string ModuleOptionsPath();
