// The dispatch interface of an automation class that declares no methods and
// no properties: it reports no type information and knows no names. Its
// IUnknown operations belong to the object that embeds it.
#pragma once

#include "compat/ComTypes.h"
#include "framework/CDeviceDriver.h"

class CNoMemberDispatch final : public IDispatch {
public:
    explicit CNoMemberDispatch(IDriverOwner &owner) : owner(owner) {}
    CNoMemberDispatch(const CNoMemberDispatch &) = delete;
    CNoMemberDispatch &operator=(const CNoMemberDispatch &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo **info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT nameCount, LCID locale,
                                            DISPID *ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS *params,
                                     VARIANT *result, EXCEPINFO *exception, UINT *argumentError) override;

private:
    IDriverOwner &owner;
};
