// The class factory of one automation class. Factories are static objects of
// the module; a reference the host holds on one keeps the module loaded.
#pragma once

#include <atomic>

#include "compat/ComTypes.h"
#include "module/CAutomationObject.h"

class CClassFactory final : public IClassFactory {
public:
    // Builds a new object holding one reference; may throw std::bad_alloc or
    // return null when the object or one of its parts cannot be made.
    using CreateFunction = CAutomationObject *(*)();

    CClassFactory(const CLSID &clsid, const char *progId, CreateFunction create);
    CClassFactory(const CClassFactory &) = delete;
    CClassFactory &operator=(const CClassFactory &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Aggregation is refused; an object that cannot be built completely is
    // reported as E_OUTOFMEMORY and never reaches the caller.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    const CLSID &Clsid() const { return clsid; }
    const char *ProgId() const { return progId; }

    // True while someone outside the module holds a reference.
    bool IsReferenced() const { return references.load(std::memory_order_relaxed) > 1; }

private:
    const CLSID clsid;
    const char *const progId;
    const CreateFunction create;
    // The module's own reference keeps the count at 1 at rest.
    std::atomic<ULONG> references{1};
};
