// The module-wide count of live automation objects and of the host's server
// locks. While either is above zero the module must stay loaded.
#pragma once

#include <cstdint>

namespace ModuleLock {

// Every automation object counts itself from its construction to its
// destruction.
void ObjectCreated() noexcept;
void ObjectDestroyed() noexcept;

// IClassFactory::LockServer. An unlock without a lock is ignored, so that a
// host unlocking once too often cannot hide a live object.
void LockServer(bool lock) noexcept;

int32_t LiveObjects() noexcept;
int32_t ServerLocks() noexcept;

} // namespace ModuleLock
