// Reading the options file from where it lies. Whatever the path names, the
// reader returns at once: only a regular file is read, and no more than the
// largest file the parser takes (plus one byte, so that a larger file is
// told from one of exactly the limit). Every way a file can fail to be read
// is one problem of the result, and every port then keeps the defaults;
// nothing the path names makes a port fail.
#pragma once

#include <string>

#include "serial/PortOptionsFile.h"

// A missing file is an empty one; `missingIsProblem` makes it a problem too
// (for a file the user named). The problems do not name the path: the caller
// says where the file lies. Throws std::bad_alloc only.
PortOptionsFile ReadPortOptionsFile(const std::string &path, bool missingIsProblem);
