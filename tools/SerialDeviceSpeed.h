// Any baud rate on a serial device, also those outside the classic termios
// set. Kept apart from the termios code, since the kernel's own terminal
// header that it needs clashes with <termios.h>.
#pragma once

#include <cstdint>

// Sets input and output rate of the open device; false with errno set.
bool SetDeviceSpeed(int fd, uint32_t baud);

// The output rate the device is set to, also a free one; false with errno set.
bool GetDeviceSpeed(int fd, uint32_t *baud);
