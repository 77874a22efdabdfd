// A scripted Z-ASCII instrument, the peer at the far end of the pseudo-
// terminal that the Wine run maps to COM2. Station 1 acknowledges every write
// and answers every read with the value 1234; other stations stay silent.
// Every request frame taken is logged:
//   request mode=0 station=1 command=WW read=0 parameter=12 value=345
// Usage: ZAsciiInstrumentPeer <device> <log file>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "PeerStart.h"
#include "zascii/ZAsciiInstrument.h"

namespace {

constexpr int32_t kAnsweringStation = 1;
const char *const kReadValue = "1234";

bool WriteAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::FILE *log = PeerStart::Start(argc, argv);
    if (log == nullptr)
        return 2;

    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "open %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    termios raw{};
    if (tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    std::fprintf(log, "ready\n");
    std::fflush(log);

    std::string pending;
    while (!PeerStart::stopRequested) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, 200);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // The other end is not open (yet): wait instead of spinning.
            ::usleep(20000);
            continue;
        }
        pending.append(chunk, static_cast<size_t>(n));
        const size_t used =
            ScanZAsciiRequests(pending.data(), pending.size(), [&](const ZAsciiRequest &request, std::string_view) {
                std::fprintf(log, "request mode=%d station=%d command=%s read=%d parameter=%d value=%d\n",
                             request.frameMode, request.station,
                             request.command.empty() ? "-" : request.command.c_str(), request.read ? 1 : 0,
                             request.parameter, request.read ? 0 : request.value);
                std::fflush(log);
                if (request.station == kAnsweringStation)
                    WriteAll(fd, AnswerZAsciiRequest(request, kReadValue, ZAsciiFault::None));
            });
        pending.erase(0, used);
    }
    ::close(fd);
    std::fclose(log);
    return 0;
}
