#include "tools/SerialDeviceSpeed.h"

#include <sys/ioctl.h>

#ifdef __linux__
#include <asm/termbits.h>
#endif

#include <cerrno>

bool SetDeviceSpeed(int fd, uint32_t baud) {
#ifdef __linux__
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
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
