// Reading a small configuration file without trusting what the path names: a
// FIFO would block the opener until a writer comes, a device such as
// /dev/zero never ends, a directory has no text. Only a regular file (on
// Windows a disk file) is read, it is opened without blocking, and no more
// than `most` bytes are taken. One implementation file per system.
#pragma once

#include <cstddef>
#include <string>

enum class RegularFileOutcome {
    Read,       // `text` holds the file's first bytes, at most `most`
    Missing,    // nothing by that name
    NotRegular, // a directory, FIFO, device or socket; not opened for reading
    CannotOpen, // it exists but cannot be opened (`reason` says why)
    ReadFailed, // it was opened but reading failed (`reason` says why)
};

struct RegularFileText {
    RegularFileOutcome outcome = RegularFileOutcome::Missing;
    std::string text;
    std::string reason;
};

// Throws std::bad_alloc only.
RegularFileText ReadRegularFile(const std::string &path, size_t most);
