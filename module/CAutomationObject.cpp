#include "module/CAutomationObject.h"

#include "module/ModuleLock.h"

CAutomationObject::CAutomationObject() : dispatch(*this) {
    ModuleLock::ObjectCreated();
}

// The object stops counting as alive only once its parts are gone, so that a
// host that unloads the module as soon as it may does not pull the code from
// under a destructor that still runs.
CAutomationObject::~CAutomationObject() {
    ModuleLock::ObjectDestroyed();
}

HRESULT CAutomationObject::ExternalQueryInterface(REFIID riid, void **object) {
    if (object == nullptr)
        return E_POINTER;
    void *found = FindInterface(OwnInterfaces(), riid, *this);
    if (found == nullptr && (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch)))
        found = &dispatch;
    *object = found;
    if (found == nullptr)
        return E_NOINTERFACE;
    ExternalAddRef();
    return S_OK;
}

ULONG CAutomationObject::ExternalAddRef() {
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CAutomationObject::ExternalRelease() {
    ULONG remaining = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0)
        delete this;
    return remaining;
}
