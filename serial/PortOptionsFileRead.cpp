/*
 * Reads an options file and turns each outcome into an options object, so the caller gets a usable
 * result whether or not the file could be read.
 */
#include "serial/PortOptionsFileRead.h"

#include "serial/platform/RegularFile.h"

namespace {

constexpr const char *kDefaultsStay = "; every port keeps the defaults";

PortOptionsFile Unread(const std::string &problem) {
    // Parsing an empty text gives the same object a tolerated missing file gives; the added
    // problem is the only difference.
    PortOptionsFile empty = PortOptionsFile::Parse("");
    empty.AddProblem(problem + kDefaultsStay);
    return empty;
}

} // namespace

PortOptionsFile ReadPortOptionsFile(const std::string &path, bool missingIsProblem) {
    const RegularFileText file = ReadRegularFile(path, PortOptionsFile::kLargestFile + 1);
    switch (file.outcome) {
    case RegularFileOutcome::Read:
        return PortOptionsFile::Parse(file.text);
    case RegularFileOutcome::Missing:
        return missingIsProblem ? Unread("the file does not exist") : PortOptionsFile::Parse("");
    case RegularFileOutcome::NotRegular:
        return Unread("the file is not a regular file (a directory, a FIFO or a device) and is not read");
    case RegularFileOutcome::CannotOpen:
        return Unread("the file cannot be opened (" + file.reason + ")");
    case RegularFileOutcome::ReadFailed:
        return Unread("the file cannot be read (" + file.reason + ")");
    }
    // Catches an outcome that no case above names, so that this path also returns a result.
    return Unread("the file cannot be read");
}
