// The port options of the command line reach the module the way the module
// takes settings besides its file: in the environment variable the module
// reads after the integrator's file (module/ModulePortOptions.h), as a
// section for the tool's own port, so that they win over the file whatever
// the file holds, and the file itself is left as it is and named as it is.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "serial/PortOptions.h"

// False with the reason when the settings cannot be handed over. Problems of
// the integrator's file are shown on `err` by the file's path where the
// module's own trace does not reach the user. `effective` is what the port
// will run with: the file's options with the command line's over them.
bool OverridePortOptions(const std::vector<std::string> &lines, int16_t portIndex, std::ostream &err,
                         PortOptions *effective, std::string *error);
