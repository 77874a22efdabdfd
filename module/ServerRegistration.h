// Writes what an in-process automation class registers: the class identifier
// with its name, the module as its in-process server (apartment threaded), its
// ProgID, and the ProgID's way back to the class identifier. Builds without a
// system registry write nothing.
#pragma once

#include "compat/ComTypes.h"

// True when every entry was written.
bool RegisterInprocClass(const CLSID &clsid, const char *progId) noexcept;
