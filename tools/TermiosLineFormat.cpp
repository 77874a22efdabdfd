/*
 * Turns a LineOptions into c_cflag bits; a parity name it does not know leaves parity off, as
 * "none" does.
 */
#include "tools/TermiosLineFormat.h"

void ApplyLineFormat(termios &settings, const LineOptions &format) {
    // The lines below only add bits, so a parity left in `settings` would otherwise survive
    // "none".
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR);
    settings.c_cflag |= format.dataBits == 7 ? CS7 : CS8;
    if (format.stopBits == 2)
        settings.c_cflag |= CSTOPB;
    if (format.parity == "odd")
        settings.c_cflag |= PARENB | PARODD;
    else if (format.parity == "even")
        settings.c_cflag |= PARENB;
    else if (format.parity == "mark")
        settings.c_cflag |= PARENB | PARODD | CMSPAR;
    else if (format.parity == "space")
        settings.c_cflag |= PARENB | CMSPAR;
}
