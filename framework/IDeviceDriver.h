// The host's driver interface: a COM interface of twelve operations in a fixed
// order, IUnknown first. Results are 1 for success and 0 for failure; the
// reason stays in the driver until GetLastErrorText fetches it.
#pragma once

#include <cstdint>

#include "compat/WinTypes.h"
#include "framework/TagRecords.h"
#include "serial/CommLink.h"

// {276E54C1-65E3-11D3-9945-444553540000}
inline const IID IID_IDeviceDriver = {0x276E54C1, 0x65E3, 0x11D3, {0x99, 0x45, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

struct IDeviceDriver : public IUnknown {
    virtual int32_t STDMETHODCALLTYPE Initialize(int32_t unused) = 0;
    virtual int32_t STDMETHODCALLTYPE OpenPort(CommLink *link) = 0;
    virtual int32_t STDMETHODCALLTYPE GetAreas(AreaInfo **list, int16_t *count) = 0;
    virtual int32_t STDMETHODCALLTYPE ParseTagAddress(const char *text, TagAddress *tag) = 0;
    virtual int32_t STDMETHODCALLTYPE ParseDeviceAddress(const char *text, int32_t *address) = 0;
    virtual int32_t STDMETHODCALLTYPE ReadTag(int32_t *address, TagAddress *tag, TagValue *value) = 0;
    virtual int32_t STDMETHODCALLTYPE WriteTag(int32_t *address, TagAddress *tag, TagValue *value) = 0;
    virtual int32_t STDMETHODCALLTYPE ClosePort(int32_t unused) = 0;
    virtual const char *STDMETHODCALLTYPE GetLastErrorText() = 0;

protected:
    ~IDeviceDriver() = default;
};
