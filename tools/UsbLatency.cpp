/*
 * Finds the adapter's latency timer in sysfs and words a note about it when it is above 1 ms.
 */
#include "tools/UsbLatency.h"

#include <climits>
#include <cstdlib>
#include <fstream>

std::string UsbLatencyNote(const std::string &device, const std::string &sysfsRoot) {
    // sysfs names the adapter by its terminal's name: ttyUSB0.
    std::string path = device;
    // Follows a link to the terminal it points at; if that fails, the path is used as given. The
    // caller of realpath must free the result.
    if (char *resolved = ::realpath(device.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.empty())
        return std::string();
    const std::string timer = sysfsRoot + "/bus/usb-serial/devices/" + name + "/latency_timer";
    std::ifstream in(timer);
    long milliseconds = 0;
    // A file that is absent or holds no number also ends here, which covers devices that are not
    // USB serial adapters.
    if (!(in >> milliseconds) || milliseconds <= 1)
        return std::string();
    const std::string ms = std::to_string(milliseconds);
    return device + " is a USB serial adapter whose latency timer is " + ms +
           " ms: with ReplyEnd=frame every reply may wait up to " + ms +
           " ms in the adapter; lower it with `echo 1 | sudo tee " + timer + "` (until the adapter is replugged), " +
           "or for good with a udev rule setting ATTR{latency_timer}=\"1\"";
}
