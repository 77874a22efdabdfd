// The COM automation and class-factory shapes the module's COM server needs
// beyond IUnknown. The Windows build takes them from the platform headers;
// every other build gets minimal definitions with the same vtable order, so
// that a host loading the shared library sees the same interfaces.
#pragma once

#include "compat/WinTypes.h"

#if defined(_WIN32)

#include <oaidl.h>
#include <objbase.h>
#include <unknwn.h>

#else

#include <cstdint>

typedef uint32_t UINT;
typedef DWORD LCID;
typedef LONG DISPID;
typedef char16_t OLECHAR;
typedef OLECHAR *LPOLESTR;

#define DISPID_UNKNOWN (-1)

// Only passed through by pointer: a dispatch implementation without members
// never looks inside them.
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

struct IDispatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo **info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT nameCount, LCID locale,
                                                    DISPID *ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS *params,
                                             VARIANT *result, EXCEPINFO *exception, UINT *argumentError) = 0;

protected:
    ~IDispatch() = default;
};

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// {00020400-0000-0000-C000-000000000046}
inline const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#endif
