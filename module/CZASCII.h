// The automation object that carries a Z-ASCII instrument driver: the host creates it
// through its class factory and drives it through IDeviceDriver.
#pragma once

#include "module/CAutomationObject.h"
#include "zascii/CZASCIIDriver.h"

class CZASCII final : public CAutomationObject {
public:
    // The driver member: the Z-ASCII driver, told where it lies in its object.
    class XDriver final : public CZASCIIDriver {
    public:
        int32_t GetOwnerOffset() override;
    };

    // A complete object (driver and serial port) holding one reference. Throws
    // std::bad_alloc when any part of it cannot be made; nothing is left over.
    static CAutomationObject *Create();

    XDriver m_xDriver;

private:
    CZASCII();
    ~CZASCII() override = default;

    const InterfaceEntry *OwnInterfaces() const override;
    static void *DispatchOf(CAutomationObject &object);
    static void *DriverOf(CAutomationObject &object);
    static const InterfaceEntry kInterfaces[];
};
