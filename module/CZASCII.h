// The automation object that carries a Z-ASCII instrument driver: the host
// creates it through its class factory and drives it through IDeviceDriver.
#pragma once

#include "module/CDriverObject.h"
#include "module/ClassIds.h"
#include "zascii/CZASCIIDriver.h"

class CZASCII final : public CDriverObject<CZASCII, CZASCIIDriver, IID_IZASCII> {
    friend CDriverObject;
    CZASCII() = default;
    ~CZASCII() override = default;
};
