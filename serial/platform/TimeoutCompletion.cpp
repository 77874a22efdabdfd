/*
 * Accepts only ERROR_TIMEOUT as completion, taking the count from InternalHigh; other errors leave
 * count untouched.
 */
#include "serial/platform/TimeoutCompletion.h"

bool CompletedByTimeouts(DWORD error, const OVERLAPPED &overlapped, DWORD *count) {
    if (error != static_cast<DWORD>(ERROR_TIMEOUT))
        return false;
    if (count != nullptr)
        *count = static_cast<DWORD>(overlapped.InternalHigh);
    return true;
}
