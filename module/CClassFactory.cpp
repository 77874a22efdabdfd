#include "module/CClassFactory.h"

#include <new>

#include "module/ModuleLock.h"

CClassFactory::CClassFactory(const CLSID &clsid, const char *progId, CreateFunction create)
    : clsid(clsid), progId(progId), create(create) {}

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void **object) {
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() {
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
    // The factory is static and never deleted; a surplus release of the host
    // must not take away the module's own reference.
    ULONG current = references.load(std::memory_order_relaxed);
    while (current > 1 && !references.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) {
    }
    return current > 1 ? current - 1 : 1;
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown *outer, REFIID riid, void **object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    CAutomationObject *created = nullptr;
    try {
        created = create();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
    if (created == nullptr)
        return E_OUTOFMEMORY;
    // The creator's reference goes once the requested interface holds its
    // own, so an interface the object does not have deletes it again.
    HRESULT result = created->ExternalQueryInterface(riid, object);
    created->ExternalRelease();
    return result;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
    ModuleLock::LockServer(lock != FALSE);
    return S_OK;
}
