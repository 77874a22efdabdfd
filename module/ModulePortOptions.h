// The port options of the module's drivers come from one options file: the
// one the environment variable VELTRAMOR_INI names, or else the one beside the
// module (Veltramor.ini beside Veltramor.dll, veltramor.ini beside
// libveltramor.so). It is read once, when the first port is opened; its
// problems go to the system's debug trace once. Without a file every port
// has the defaults, the fixed exchange.
#pragma once

#include <string>
#include <vector>

#include "serial/PortOptionsFile.h"

// Makes the module's options file the source of every port's options, and
// the module's debug trace the place of the serial layer's notes.
void UseModulePortOptions();

// The path of the options file the module reads, whether or not it exists.
std::string ModuleOptionsPath();

// Reads an options file; a missing file is an empty one, and `missingIsProblem`
// makes it a problem too (for a file the environment names).
PortOptionsFile ReadPortOptionsFile(const std::string &path, bool missingIsProblem);
