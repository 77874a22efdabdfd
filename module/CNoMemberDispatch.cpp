/*
 * Forwards reference counting and interface queries to the owner, so a reference taken here keeps
 * the whole object alive, and answers the dispatch calls with fixed results that need no state.
 */
#include "module/CNoMemberDispatch.h"

HRESULT STDMETHODCALLTYPE CNoMemberDispatch::QueryInterface(REFIID riid, void **object) {
    return owner.ExternalQueryInterface(riid, object);
}

ULONG STDMETHODCALLTYPE CNoMemberDispatch::AddRef() {
    return owner.ExternalAddRef();
}

// The last release may delete the owner and this member with it, so nothing here may be touched
// after the call.
ULONG STDMETHODCALLTYPE CNoMemberDispatch::Release() {
    return owner.ExternalRelease();
}

HRESULT STDMETHODCALLTYPE CNoMemberDispatch::GetTypeInfoCount(UINT *count) {
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CNoMemberDispatch::GetTypeInfo(UINT, LCID, ITypeInfo **info) {
    if (info != nullptr)
        *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT STDMETHODCALLTYPE CNoMemberDispatch::GetIDsOfNames(REFIID, LPOLESTR *, UINT nameCount, LCID, DISPID *ids) {
    // Every requested id is set despite the failure, so the caller finds no leftover values.
    if (ids != nullptr) {
        for (UINT i = 0; i < nameCount; ++i)
            ids[i] = DISPID_UNKNOWN;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT STDMETHODCALLTYPE CNoMemberDispatch::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                                                    UINT *) {
    return DISP_E_MEMBERNOTFOUND;
}
