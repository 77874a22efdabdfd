/*
 * Gets a driver object from the module by COM calls and owns the single reference that results.
 * Creation goes from class factory to IUnknown to IDeviceDriver, and a failed step returns null
 * with its reason in `error`.
 */
#include "tools/HostDriver.h"

#include <cstdio>

#include "module/ClassIds.h"
#include "tools/DriverMessages.h"

namespace {

std::string Status(const char *what, HRESULT result) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (0x%08lX)", what, static_cast<unsigned long>(result));
    return text;
}

} // namespace

std::unique_ptr<HostDriver> HostDriver::Create(const DriverModule &module, Protocol protocol, std::string *error) {
    if (module.getClassObject == nullptr) {
        *error = "the module is not loaded";
        return nullptr;
    }
    const CLSID &clsid = protocol == Protocol::Modbus ? CLSID_CModbus : CLSID_CZASCII;
    void *object = nullptr;
    HRESULT result = module.getClassObject(clsid, IID_IClassFactory, &object);
    // S_OK with a null pointer is a failure too; the message then shows 0x00000000.
    if (result != S_OK || object == nullptr) {
        *error = Status("DllGetClassObject", result);
        return nullptr;
    }
    auto *factory = static_cast<IClassFactory *>(object);
    void *created = nullptr;
    result = factory->CreateInstance(nullptr, IID_IUnknown, &created);
    // Released before the result is checked, so that the failure return below does not leak the
    // factory.
    factory->Release();
    if (result != S_OK || created == nullptr) {
        *error = Status("IClassFactory::CreateInstance", result);
        return nullptr;
    }
    auto *unknown = static_cast<IUnknown *>(created);
    void *driver = nullptr;
    result = unknown->QueryInterface(IID_IDeviceDriver, &driver);
    // A successful QueryInterface added its own reference, which keeps the object alive past this
    // release.
    unknown->Release();
    if (result != S_OK || driver == nullptr) {
        *error = Status("QueryInterface(IDeviceDriver)", result);
        return nullptr;
    }
    return std::unique_ptr<HostDriver>(new HostDriver(static_cast<IDeviceDriver *>(driver), protocol));
}

HostDriver::~HostDriver() {
    // Not null here: Create constructs the wrapper only after checking the pointer.
    driver->Release();
}

std::string HostDriver::TakeError() {
    return DescribeDriverMessage(driver->GetLastErrorText());
}
