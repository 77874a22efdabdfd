#include "tools/FormatCheckedLine.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/SerialDeviceSpeed.h"

std::unique_ptr<FormatCheckedLine> FormatCheckedLine::Wrap(std::unique_ptr<simulator::SimulatorLine> line,
                                                           const LineOptions &format, std::string *error) {
    const int fd = ::open(line->DevicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot look at the settings of " + line->DevicePath() + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<FormatCheckedLine>(new FormatCheckedLine(std::move(line), format, fd));
}

FormatCheckedLine::~FormatCheckedLine() {
    ::close(masterEnd);
}

int FormatCheckedLine::Read(uint8_t *buffer, size_t capacity, int timeoutMs) {
    const int count = line->Read(buffer, capacity, timeoutMs);
    if (count > 0 && !Mismatch().empty())
        return 0; // characters at another setting: nothing a UART would make sense of
    return count;
}

std::string FormatCheckedLine::Mismatch() const {
    termios settings{};
    uint32_t baud = 0;
    if (::tcgetattr(masterEnd, &settings) != 0 || !GetDeviceSpeed(masterEnd, &baud))
        return std::string("unreadable settings: ") + std::strerror(errno);
    // A pseudo-terminal keeps the rate, the stop bits and PARODD and CMSPAR,
    // but its driver clears PARENB and forces 8 data bits; a master that sets
    // a parity also asks for its check (INPCK), which stays. Data bits are
    // not compared.
    std::string parity = "none";
    if ((settings.c_cflag & PARENB) != 0 || (settings.c_iflag & INPCK) != 0) {
        const bool odd = (settings.c_cflag & PARODD) != 0;
        if ((settings.c_cflag & CMSPAR) != 0)
            parity = odd ? "mark" : "space";
        else
            parity = odd ? "odd" : "even";
    }
    const int stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
    std::string differs;
    if (baud != format.baud)
        differs += std::to_string(baud) + " baud ";
    if (parity != format.parity)
        differs += parity + " parity ";
    if (stopBits != format.stopBits)
        differs += std::to_string(stopBits) + " stop bits ";
    if (!differs.empty())
        differs.pop_back();
    return differs;
}
