// The latency timer of a USB serial adapter (FTDI and kin): the adapter holds
// received bytes back for up to that many milliseconds before it hands them
// on, 16 ms by default. The framed exchange ends a reply as soon as its last
// byte is in, so every reply then waits up to the timer for nothing; the tool
// says so once, with the way to lower it. Linux only (sysfs).
#pragma once

#include <string>

// The note for the device (a path such as /dev/ttyUSB0, or a link to it such
// as /dev/serial/by-id/...), read under `sysfsRoot` ("/sys" on a running
// system): empty unless the device is a USB serial adapter whose latency
// timer is above 1 ms.
std::string UsbLatencyNote(const std::string &device, const std::string &sysfsRoot);
