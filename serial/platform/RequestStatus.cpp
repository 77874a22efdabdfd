#include "serial/platform/RequestStatus.h"

namespace {

// A failure status, as NTSTATUS writes one, with the error code in its low
// half; never STATUS_PENDING, whatever the code.
constexpr ULONG_PTR kStatusFailed = 0xE0000000u;
constexpr ULONG_PTR kStatusCodeMask = 0x0000FFFFu;

} // namespace

void MarkRequestPending(OVERLAPPED &overlapped) {
    overlapped.Internal = STATUS_PENDING;
}

void MarkRequestDone(OVERLAPPED &overlapped, DWORD error, DWORD count) {
    overlapped.Internal = error == 0 ? 0 : (kStatusFailed | (error & kStatusCodeMask));
    overlapped.InternalHigh = count;
}

bool RequestPending(const OVERLAPPED &overlapped) {
    return overlapped.Internal == STATUS_PENDING;
}

DWORD RequestError(const OVERLAPPED &overlapped) {
    if (overlapped.Internal == 0 || overlapped.Internal == STATUS_PENDING)
        return 0;
    return static_cast<DWORD>(overlapped.Internal & kStatusCodeMask);
}
