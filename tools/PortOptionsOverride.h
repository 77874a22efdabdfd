// The port options of the command line reach the module the way an
// integrator's do: through the module's options file. The tool writes the
// file the module would read, with a section for the tool's own port
// appended that sets the command line's options, to a temporary file, and
// points VELTRAMOR_INI at it before the port is opened.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// False with the reason when the temporary file cannot be written. Problems
// of the integrator's file are shown on `err` where the module's own trace
// does not reach the user.
bool OverridePortOptions(const std::vector<std::string> &lines, int16_t portIndex, std::ostream &err,
                         std::string *error);
