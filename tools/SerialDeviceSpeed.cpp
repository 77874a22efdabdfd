#include "tools/SerialDeviceSpeed.h"

#include <sys/ioctl.h>

#ifdef __linux__
#include <asm/termbits.h>
#endif

#include <cerrno>

bool SetDeviceSpeed(int fd, uint32_t baud) {
#ifdef __linux__
    // The classic rates keep their own codes, which every termios reader
    // understands; only the others are set as a free rate.
    const struct {
        uint32_t baud;
        tcflag_t code;
    } kClassic[] = {{110, B110},     {300, B300},     {600, B600},       {1200, B1200},
                    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
                    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};
    tcflag_t code = BOTHER;
    for (const auto &classic : kClassic) {
        if (classic.baud == baud)
            code = classic.code;
    }
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= code | (code << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &settings) != 0)
        return false;
    // Read back: a driver may round to what its hardware can do.
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    return settings.c_ospeed != 0;
#else
    (void)fd;
    (void)baud;
    errno = ENOTSUP;
    return false;
#endif
}

bool GetDeviceSpeed(int fd, uint32_t *baud) {
#ifdef __linux__
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    *baud = settings.c_ospeed;
    return true;
#else
    (void)fd;
    (void)baud;
    errno = ENOTSUP;
    return false;
#endif
}
