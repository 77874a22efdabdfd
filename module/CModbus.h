// The automation object that carries a Modbus RTU driver: the host creates it
// through its class factory and drives it through IDeviceDriver.
#pragma once

#include "modbus/CModbusDriver.h"
#include "module/CAutomationObject.h"

class CModbus final : public CAutomationObject {
public:
    // The driver member: the Modbus driver, told where it lies in its object.
    class XDriver final : public CModbusDriver {
    public:
        int32_t GetOwnerOffset() override;
    };

    // A complete object (driver and serial port) holding one reference. Throws
    // std::bad_alloc when any part of it cannot be made; nothing is left over.
    static CAutomationObject *Create();

    XDriver m_xDriver;

private:
    CModbus();
    ~CModbus() override = default;

    const InterfaceEntry *OwnInterfaces() const override;
    static void *DispatchOf(CAutomationObject &object);
    static void *DriverOf(CAutomationObject &object);
    static const InterfaceEntry kInterfaces[];
};
