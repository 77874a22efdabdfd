// One driver object of the module, obtained the way the host obtains it: the
// module's class factory creates the object and the object is asked for
// IDeviceDriver. The reference is released with this object.
#pragma once

#include <memory>
#include <string>

#include "framework/IDeviceDriver.h"
#include "tools/HostPlatform.h"
#include "tools/ToolOptions.h"

class HostDriver {
public:
    // Null with the reason when the module does not give the driver.
    static std::unique_ptr<HostDriver> Create(const DriverModule &module, Protocol protocol, std::string *error);

    HostDriver(const HostDriver &) = delete;
    HostDriver &operator=(const HostDriver &) = delete;
    ~HostDriver();

    IDeviceDriver &Driver() { return *driver; }
    Protocol GetProtocol() const { return protocol; }

    // The reason of the last failure, fetched from the driver (which resets
    // it) and shown for the terminal.
    std::string TakeError();

private:
    HostDriver(IDeviceDriver *driver, Protocol protocol) : driver(driver), protocol(protocol) {}

    IDeviceDriver *driver;
    Protocol protocol;
};
