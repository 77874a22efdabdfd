#include "serial/platform/LineRouter.h"

#include "serial/RemoteAddress.h"

#include <atomic>
#include <new>

struct LineRouter::PairedEvent {
    HANDLE local = nullptr;
    HANDLE remote = nullptr;
    std::atomic<bool> servesRemote{false};
};

namespace {

constexpr uintptr_t kTagMask = 3;
constexpr uintptr_t kRemoteTag = 1;
constexpr uintptr_t kPairTag = 3;

// Whose reason GetLastError gives on this thread: the platform the last
// routed call went to, or the router's own (a pair it could not make).
enum class Reason : uint8_t { Local, Remote, Router };
thread_local Reason lastReason = Reason::Local;
thread_local DWORD routerError = 0;

uintptr_t Bits(HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

bool IsHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool IsRemote(HANDLE handle) {
    return IsHandle(handle) && (Bits(handle) & kTagMask) == kRemoteTag;
}

bool IsPair(HANDLE handle) {
    return IsHandle(handle) && (Bits(handle) & kTagMask) == kPairTag;
}

HANDLE Untagged(HANDLE handle) {
    return reinterpret_cast<HANDLE>(Bits(handle) & ~kTagMask);
}

} // namespace

CommPlatform &LineRouter::PlatformOf(HANDLE port, HANDLE &own) {
    if (IsRemote(port)) {
        own = Untagged(port);
        lastReason = Reason::Remote;
        return remote;
    }
    own = port;
    lastReason = Reason::Local;
    return local;
}

template <typename Call> auto LineRouter::OnPort(HANDLE port, OVERLAPPED *overlapped, Call call) {
    HANDLE own = nullptr;
    CommPlatform &platform = PlatformOf(port, own);
    HANDLE const given = overlapped != nullptr ? overlapped->hEvent : nullptr;
    if (IsPair(given)) {
        auto *const pair = reinterpret_cast<PairedEvent *>(Untagged(given));
        if (&platform == &remote) {
            pair->servesRemote = true;
        }
        overlapped->hEvent = &platform == &remote ? pair->remote : pair->local;
    }
    const auto result = call(platform, own);
    if (overlapped != nullptr) {
        overlapped->hEvent = given;
    }
    return result;
}

HANDLE LineRouter::CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) {
    if (!LooksRemote(name)) {
        lastReason = Reason::Local;
        return local.CreateFileA(name, access, shareMode, creation, flags);
    }
    lastReason = Reason::Remote;
    const HANDLE opened = remote.CreateFileA(name, access, shareMode, creation, flags);
    if (!IsHandle(opened)) {
        return opened;
    }
    if ((Bits(opened) & kTagMask) != 0) {
        // A handle the tag cannot mark: refused rather than misrouted.
        remote.CloseHandle(opened);
        lastReason = Reason::Router;
        routerError = ERROR_TOO_MANY_OPEN_FILES;
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(Bits(opened) | kRemoteTag);
}

HANDLE LineRouter::CreateEventA(BOOL manualReset, BOOL initialState) {
    PairedEvent *pair = new (std::nothrow) PairedEvent;
    if (pair == nullptr) {
        lastReason = Reason::Router;
        routerError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    lastReason = Reason::Local;
    pair->local = local.CreateEventA(manualReset, initialState);
    if (pair->local != nullptr) {
        lastReason = Reason::Remote;
        pair->remote = remote.CreateEventA(manualReset, initialState);
    }
    if (pair->local == nullptr || pair->remote == nullptr) {
        const DWORD reason = lastReason == Reason::Remote ? remote.GetLastError() : local.GetLastError();
        if (pair->local != nullptr) {
            local.CloseHandle(pair->local);
        }
        delete pair;
        lastReason = Reason::Router;
        routerError = reason != 0 ? reason : static_cast<DWORD>(ERROR_GEN_FAILURE);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(Bits(pair) | kPairTag);
}

BOOL LineRouter::CloseHandle(HANDLE object) {
    if (IsPair(object)) {
        auto *const pair = reinterpret_cast<PairedEvent *>(Untagged(object));
        lastReason = Reason::Remote;
        const BOOL remoteClosed = remote.CloseHandle(pair->remote);
        lastReason = Reason::Local;
        const BOOL localClosed = local.CloseHandle(pair->local);
        delete pair;
        if (!remoteClosed && localClosed) {
            lastReason = Reason::Remote;
        }
        return remoteClosed && localClosed ? TRUE : FALSE;
    }
    HANDLE own = nullptr;
    return PlatformOf(object, own).CloseHandle(own);
}

BOOL LineRouter::SetEvent(HANDLE event) {
    if (IsPair(event)) {
        auto *const pair = reinterpret_cast<PairedEvent *>(Untagged(event));
        lastReason = Reason::Remote;
        if (!remote.SetEvent(pair->remote)) {
            return FALSE;
        }
        lastReason = Reason::Local;
        return local.SetEvent(pair->local);
    }
    HANDLE own = nullptr;
    return PlatformOf(event, own).SetEvent(own);
}

DWORD LineRouter::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    if (IsPair(object)) {
        auto *const pair = reinterpret_cast<PairedEvent *>(Untagged(object));
        if (pair->servesRemote) {
            lastReason = Reason::Remote;
            return remote.WaitForSingleObject(pair->remote, milliseconds);
        }
        lastReason = Reason::Local;
        return local.WaitForSingleObject(pair->local, milliseconds);
    }
    HANDLE own = nullptr;
    return PlatformOf(object, own).WaitForSingleObject(own, milliseconds);
}

DWORD LineRouter::GetLastError() {
    switch (lastReason) {
    case Reason::Remote:
        return remote.GetLastError();
    case Reason::Router:
        return routerError;
    case Reason::Local:
        break;
    }
    return local.GetLastError();
}

BOOL LineRouter::WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) {
    return OnPort(port, overlapped,
                  [&](CommPlatform &platform, HANDLE own) { return platform.WaitCommEvent(own, events, overlapped); });
}

BOOL LineRouter::WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) {
    return OnPort(port, overlapped, [&](CommPlatform &platform, HANDLE own) {
        return platform.WriteFile(own, data, length, written, overlapped);
    });
}

BOOL LineRouter::ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) {
    return OnPort(port, overlapped, [&](CommPlatform &platform, HANDLE own) {
        return platform.ReadFile(own, buffer, length, read, overlapped);
    });
}

BOOL LineRouter::GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) {
    return OnPort(port, overlapped, [&](CommPlatform &platform, HANDLE own) {
        return platform.GetOverlappedResult(own, overlapped, count, wait);
    });
}

BOOL LineRouter::SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    return Route(port, &CommPlatform::SetupComm, inQueue, outQueue);
}

BOOL LineRouter::GetCommState(HANDLE port, DCB *dcb) {
    return Route(port, &CommPlatform::GetCommState, dcb);
}

BOOL LineRouter::SetCommState(HANDLE port, DCB *dcb) {
    return Route(port, &CommPlatform::SetCommState, dcb);
}

BOOL LineRouter::GetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) {
    return Route(port, &CommPlatform::GetCommTimeouts, timeouts);
}

BOOL LineRouter::SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) {
    return Route(port, &CommPlatform::SetCommTimeouts, timeouts);
}

BOOL LineRouter::SetCommMask(HANDLE port, DWORD mask) {
    return Route(port, &CommPlatform::SetCommMask, mask);
}

BOOL LineRouter::GetCommMask(HANDLE port, DWORD *mask) {
    return Route(port, &CommPlatform::GetCommMask, mask);
}

BOOL LineRouter::CancelIo(HANDLE port) {
    return Route(port, &CommPlatform::CancelIo);
}

BOOL LineRouter::PurgeComm(HANDLE port, DWORD flags) {
    return Route(port, &CommPlatform::PurgeComm, flags);
}

BOOL LineRouter::ClearCommError(HANDLE port, DWORD *errors, COMSTAT *status) {
    return Route(port, &CommPlatform::ClearCommError, errors, status);
}

BOOL LineRouter::GetCommModemStatus(HANDLE port, DWORD *status) {
    return Route(port, &CommPlatform::GetCommModemStatus, status);
}

BOOL LineRouter::GetCommProperties(HANDLE port, COMMPROP *properties) {
    return Route(port, &CommPlatform::GetCommProperties, properties);
}

BOOL LineRouter::EscapeCommFunction(HANDLE port, DWORD function) {
    return Route(port, &CommPlatform::EscapeCommFunction, function);
}

BOOL LineRouter::SetCommRs485(HANDLE port, const Rs485Mode *mode) {
    return Route(port, &CommPlatform::SetCommRs485, mode);
}
