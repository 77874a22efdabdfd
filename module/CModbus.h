// The automation object that carries a Modbus RTU driver: the host creates it
// through its class factory and drives it through IDeviceDriver.
#pragma once

#include "modbus/CModbusDriver.h"
#include "module/CDriverObject.h"
#include "module/ClassIds.h"

class CModbus final : public CDriverObject<CModbus, CModbusDriver, IID_IModbus> {
    friend CDriverObject;
    CModbus() = default;
    ~CModbus() override = default;
};
