#include "module/CZASCII.h"

#include <cstddef>
#include <memory>

#include "module/ClassIds.h"
#include "serial/CommPlatform.h"

// The class's own interfaces, in the order they are looked up.
const InterfaceEntry CZASCII::kInterfaces[] = {
    {&IID_IZASCII, &CZASCII::DispatchOf},
    {&IID_IDeviceDriver, &CZASCII::DriverOf},
    {nullptr, nullptr},
};

// The object is an ordinary class without virtual bases, so the compiler lays
// the member out at a fixed distance from the object's start.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
int32_t CZASCII::XDriver::GetOwnerOffset() {
    return static_cast<int32_t>(offsetof(CZASCII, m_xDriver));
}
#pragma GCC diagnostic pop

CZASCII::CZASCII() {
    m_xDriver.SetOwner(this);
}

CAutomationObject *CZASCII::Create() {
    CZASCII *object = new CZASCII;
    try {
        object->m_xDriver.SetPort(std::make_unique<CSerialPort>(DefaultCommPlatform()));
    } catch (...) {
        object->ExternalRelease();
        throw;
    }
    return object;
}

const InterfaceEntry *CZASCII::OwnInterfaces() const {
    return kInterfaces;
}

void *CZASCII::DispatchOf(CAutomationObject &object) {
    return static_cast<CZASCII &>(object).DispatchInterface();
}

void *CZASCII::DriverOf(CAutomationObject &object) {
    return static_cast<IDeviceDriver *>(&static_cast<CZASCII &>(object).m_xDriver);
}
