// The base of the module's automation objects: one reference count for the
// object and every interface it hands out (its dispatch interface and its
// driver member), the object's identity, and the module's count of live
// objects. The object deletes itself when its last reference is released.
#pragma once

#include <atomic>

#include "compat/ComTypes.h"
#include "framework/CDeviceDriver.h"
#include "module/CNoMemberDispatch.h"
#include "module/InterfaceTable.h"

class CAutomationObject : public IDriverOwner {
public:
    CAutomationObject(const CAutomationObject &) = delete;
    CAutomationObject &operator=(const CAutomationObject &) = delete;

    // The reference counting that the object's interfaces forward to. A new
    // object holds one reference, which its creator releases after asking for
    // the interface it hands out.
    HRESULT ExternalQueryInterface(REFIID riid, void **object) override;
    ULONG ExternalAddRef() override;
    ULONG ExternalRelease() override;

protected:
    CAutomationObject();
    virtual ~CAutomationObject();

    // The class's own interfaces, asked before the identity and IDispatch.
    virtual const InterfaceEntry *OwnInterfaces() const = 0;

    // For the entries of a derived class's table.
    IDispatch *DispatchInterface() { return &dispatch; }

private:
    std::atomic<ULONG> references{1};
    CNoMemberDispatch dispatch;
};
