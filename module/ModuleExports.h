// The functions the module exports to its host. On Windows they carry the
// platform's API calling convention and are exported through Veltramor.def
// under their decorated or plain names; elsewhere they are plain C symbols of
// the shared library, and nothing else is visible.
#pragma once

#include <cstdint>

#include "compat/ComTypes.h"

#if defined(_WIN32)
#define VELTRAMOR_API extern "C"
#else
#define VELTRAMOR_API extern "C" __attribute__((visibility("default")))
#endif

// The catalogue: 1 when the caller's buffer of exactly the record's size was
// filled, 0 otherwise.
VELTRAMOR_API int32_t WINAPI GetModuleInfo(void *buffer, int32_t size);
VELTRAMOR_API int32_t WINAPI GetDeviceInfo(int32_t index, void *buffer, int32_t size);

// The in-process COM server.
VELTRAMOR_API HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void **object);
VELTRAMOR_API HRESULT WINAPI DllCanUnloadNow();
VELTRAMOR_API HRESULT WINAPI DllRegisterServer();
