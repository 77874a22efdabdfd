// The two protocol drivers as a test or a soak run uses them on their own,
// outside the module's automation objects.
#pragma once

#include "modbus/CModbusDriver.h"
#include "zascii/CZASCIIDriver.h"

class StandaloneModbusDriver : public CModbusDriver {
public:
    int32_t GetOwnerOffset() override { return 0; }
};

class StandaloneZAsciiDriver : public CZASCIIDriver {
public:
    int32_t GetOwnerOffset() override { return 0; }
};
