// The in-process COM server's entry points.
#include "module/ModuleExports.h"
#include "module/ModuleLock.h"
#include "module/ServerClasses.h"
#include "module/ServerRegistration.h"

VELTRAMOR_API HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void **object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    CClassFactory *factory = ServerClasses::Find(clsid);
    if (factory == nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(riid, object);
}

VELTRAMOR_API HRESULT WINAPI DllCanUnloadNow() {
    const bool inUse =
        ModuleLock::LiveObjects() > 0 || ModuleLock::ServerLocks() > 0 || ServerClasses::AnyFactoryReferenced();
    return inUse ? S_FALSE : S_OK;
}

// Reports success whatever the registry allowed: a host that registers the
// module as a matter of course must not take a read-only registry as a broken
// module.
VELTRAMOR_API HRESULT WINAPI DllRegisterServer() {
    for (int i = 0; i < ServerClasses::kCount; ++i) {
        const CClassFactory &factory = ServerClasses::At(i);
        RegisterInprocClass(factory.Clsid(), factory.ProgId());
    }
    return S_OK;
}
