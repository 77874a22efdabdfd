// The module's creatable classes: one static class factory per class, built
// when the module is loaded (Modbus first, then Z-ASCII) and destroyed in the
// reverse order when it is unloaded.
#pragma once

#include "compat/ComTypes.h"
#include "module/CClassFactory.h"

namespace ServerClasses {

// The factory of the class, or null for a class the module does not serve.
CClassFactory *Find(REFCLSID clsid) noexcept;

// True while the host holds a reference on any factory.
bool AnyFactoryReferenced() noexcept;

// Every factory, in the order of construction.
constexpr int kCount = 2;
CClassFactory &At(int index) noexcept;

} // namespace ServerClasses
