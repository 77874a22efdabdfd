/*
 * Reads the start of a disk file into a string and reports any other outcome as a value. The path
 * passes three checks in turn, the directory attribute, the open itself and the type of the opened
 * handle, and only then are bytes read. A wrapper owns the handle, so each return after the open
 * closes it.
 */
#include "serial/platform/RegularFile.h"

#include <windows.h>

namespace {

std::string SystemMessage(DWORD error) {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    // Cuts the line break and full stop off the end, so "Access is denied.\r\n" becomes "Access is
    // denied". A code without a message has length 0 and falls back to its number.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        --length;
    return length > 0 ? std::string(text, length) : "system error " + std::to_string(error);
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Closes the handle on every way out.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle(handle) {}
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    const HANDLE handle;
};

} // namespace

RegularFileText ReadRegularFile(const std::string &path, size_t most) {
    RegularFileText result;
    // A directory is told by its attributes; a device or pipe name ("COM1",
    // "\\.\pipe\x") by the type of what was opened, before anything is read.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.outcome = RegularFileOutcome::NotRegular;
        return result;
    }
    const Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.handle == INVALID_HANDLE_VALUE) {
        // Taken first, before another system call can replace the thread's last error.
        const DWORD error = GetLastError();
        if (IsMissing(error)) {
            result.outcome = RegularFileOutcome::Missing;
        } else {
            result.outcome = RegularFileOutcome::CannotOpen;
            result.reason = SystemMessage(error);
        }
        return result;
    }
    if (GetFileType(file.handle) != FILE_TYPE_DISK) {
        result.outcome = RegularFileOutcome::NotRegular;
        return result;
    }
    result.text.resize(most);
    size_t got = 0;
    // One ReadFile may give fewer bytes than asked for, so the loop goes on until `most` is
    // reached or a count of 0 marks the end of the file.
    while (got < most) {
        DWORD count = 0;
        if (!ReadFile(file.handle, &result.text[got], static_cast<DWORD>(most - got), &count, nullptr)) {
            result.outcome = RegularFileOutcome::ReadFailed;
            result.reason = SystemMessage(GetLastError());
            result.text.clear();
            return result;
        }
        if (count == 0)
            break;
        got += count;
    }
    result.text.resize(got);
    result.outcome = RegularFileOutcome::Read;
    return result;
}
