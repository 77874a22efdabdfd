#include "module/CModbus.h"

#include <cstddef>
#include <memory>

#include "module/ClassIds.h"
#include "serial/CommPlatform.h"

// The class's own interfaces, in the order they are looked up.
const InterfaceEntry CModbus::kInterfaces[] = {
    {&IID_IModbus, &CModbus::DispatchOf},
    {&IID_IDeviceDriver, &CModbus::DriverOf},
    {nullptr, nullptr},
};

// The object is an ordinary class without virtual bases, so the compiler lays
// the member out at a fixed distance from the object's start.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
int32_t CModbus::XDriver::GetOwnerOffset() {
    return static_cast<int32_t>(offsetof(CModbus, m_xDriver));
}
#pragma GCC diagnostic pop

CModbus::CModbus() {
    m_xDriver.SetOwner(this);
}

CAutomationObject *CModbus::Create() {
    CModbus *object = new CModbus;
    try {
        object->m_xDriver.SetPort(std::make_unique<CSerialPort>(DefaultCommPlatform()));
    } catch (...) {
        object->ExternalRelease();
        throw;
    }
    return object;
}

const InterfaceEntry *CModbus::OwnInterfaces() const {
    return kInterfaces;
}

void *CModbus::DispatchOf(CAutomationObject &object) {
    return static_cast<CModbus &>(object).DispatchInterface();
}

void *CModbus::DriverOf(CAutomationObject &object) {
    return static_cast<IDeviceDriver *>(&static_cast<CModbus &>(object).m_xDriver);
}
