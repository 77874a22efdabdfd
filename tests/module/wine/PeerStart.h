// How every peer of the Wine run starts: it takes its device and its log file
// from the command line, opens the log, and ends its loop on SIGTERM or SIGINT,
// with which the run stops it.
#pragma once

#include <csignal>
#include <cstdio>

namespace PeerStart {

// Set by the stop signals; the peer's loop ends once it is.
inline volatile std::sig_atomic_t stopRequested = 0;

inline void OnStopSignal(int) {
    stopRequested = 1;
}

// The log named on the command line, opened for writing, with the stop
// signals handled; null, after saying why, when the arguments are not a device
// and a log file or the log cannot be made.
inline std::FILE *Start(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <device> <log file>\n", argv[0]);
        return nullptr;
    }
    std::FILE *log = std::fopen(argv[2], "w");
    if (log == nullptr) {
        std::perror(argv[2]);
        return nullptr;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return log;
}

} // namespace PeerStart
