// The base of an automation class that carries one protocol driver. The
// object answers its own dispatch interface and IDeviceDriver, the latter
// through its driver member, which owns the object's serial port and forwards
// its IUnknown operations to the object.
//
// Derived is the class itself: final, its constructor and destructor private
// with this base as its friend, so that objects are made only by Create and
// end only with their last reference. Driver is the protocol driver and
// DispatchIid the class's dispatch interface.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "framework/IDeviceDriver.h"
#include "module/CAutomationObject.h"
#include "module/InterfaceTable.h"
#include "module/ModulePortOptions.h"
#include "serial/CSerialPort.h"
#include "serial/CommPlatform.h"

template <typename Derived, typename Driver, const IID &DispatchIid> class CDriverObject : public CAutomationObject {
public:
    // The driver member: the protocol driver, told where it lies in its object.
    class XDriver final : public Driver {
    public:
        int32_t GetOwnerOffset() override;
    };

    // A complete object (driver and serial port) holding one reference. Throws
    // std::bad_alloc when any part of it cannot be made; nothing is left over.
    static CAutomationObject *Create();

    XDriver m_xDriver;

protected:
    CDriverObject() { m_xDriver.SetOwner(this); }
    ~CDriverObject() override = default;

private:
    const InterfaceEntry *OwnInterfaces() const override { return kInterfaces; }
    static void *DispatchOf(CAutomationObject &object);
    static void *DriverOf(CAutomationObject &object);
    static const InterfaceEntry kInterfaces[];
};

// The class's own interfaces, in the order they are looked up.
template <typename Derived, typename Driver, const IID &DispatchIid>
const InterfaceEntry CDriverObject<Derived, Driver, DispatchIid>::kInterfaces[] = {
    {&DispatchIid, &CDriverObject::DispatchOf},
    {&IID_IDeviceDriver, &CDriverObject::DriverOf},
    {nullptr, nullptr},
};

// The distance comes from the back pointer SetOwner gave the driver: the
// owner is the object's own base, and Derived, which no class extends, is
// the complete object, so the downcast finds the object's start.
template <typename Derived, typename Driver, const IID &DispatchIid>
int32_t CDriverObject<Derived, Driver, DispatchIid>::XDriver::GetOwnerOffset() {
    static_assert(std::is_base_of_v<CDriverObject, Derived>, "Derived is the class built on this base");
    static_assert(std::is_final_v<Derived>, "the offset is measured in Derived, so Derived is the complete object");
    const Derived *object = static_cast<const Derived *>(static_cast<const CDriverObject *>(this->Owner()));
    const char *driver = reinterpret_cast<const char *>(static_cast<const CDeviceDriver *>(this));
    return static_cast<int32_t>(driver - reinterpret_cast<const char *>(object));
}

template <typename Derived, typename Driver, const IID &DispatchIid>
CAutomationObject *CDriverObject<Derived, Driver, DispatchIid>::Create() {
    UseModulePortOptions();
    Derived *object = new Derived;
    try {
        object->m_xDriver.SetPort(std::make_unique<CSerialPort>(DefaultCommPlatform()));
    } catch (...) {
        object->ExternalRelease();
        throw;
    }
    return object;
}

template <typename Derived, typename Driver, const IID &DispatchIid>
void *CDriverObject<Derived, Driver, DispatchIid>::DispatchOf(CAutomationObject &object) {
    return static_cast<Derived &>(object).DispatchInterface();
}

template <typename Derived, typename Driver, const IID &DispatchIid>
void *CDriverObject<Derived, Driver, DispatchIid>::DriverOf(CAutomationObject &object) {
    return static_cast<IDeviceDriver *>(&static_cast<Derived &>(object).m_xDriver);
}
