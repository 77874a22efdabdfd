// The frame trace of a port (port option TraceFile): what went on the line
// and what came of it, one line of text per event, for whoever commissions a
// line or looks for the cause of a failure afterwards.
//
//   <microseconds> <port> TX 01 03 00 00 00 02 C4 0B
//   <microseconds> <port> ECHO 01 03 00 00 ...   Echo=on: the request read back
//   <microseconds> <port> RX 01 03 04            each piece as it arrived
//   <microseconds> <port> DROP 3 bytes           thrown away before a request
//   <microseconds> <port> OK                     the outcome of the exchange
//   <microseconds> <port> FAIL no reply          ... with its cause
//   <microseconds> <port> EXCEPTION 02 (illegal data address)
//   <microseconds> <port> NOTE station 7 demoted for 30000 ms
//
// The time stamp is a monotonic clock in microseconds (its origin is
// arbitrary); bytes are hex, followed by their text in quotes where they are
// text (a Z-ASCII frame). Lines are gathered in memory and written when the
// host call ends (Flush), so the trace costs a call no more than one write of
// what it gathered. A trace that cannot be opened or written is told once as
// a line note and then stays silent; it never fails a call. The file is
// turned over to PATH.1 (replacing an older one) when it would grow past its
// largest size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "compat/ShortLock.h"

// One trace file, shared by the ports that name it; safe across threads.
class TraceFile {
public:
    // The file of `path`, the same object for every port that names it while
    // one of them holds it.
    static std::shared_ptr<TraceFile> Named(const std::string &path, uint64_t maxBytes);

    TraceFile(std::string path, uint64_t maxBytes);
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // Appends whole lines; never throws.
    void Write(const std::string &lines) noexcept;
    const std::string &Path() const { return path; }

private:
    bool OpenLocked(const char *mode);
    void GiveUpLocked(const std::string &why);

    const std::string path;
    const uint64_t maxBytes;
    ShortLock lock;
    std::FILE *file = nullptr;
    uint64_t size = 0;
    bool failed = false;
};

// The trace of one port: its lines until the next Flush. Used by one thread
// at a time, as the port is.
class FrameTrace {
public:
    // The most a trace gathers between two flushes; what comes beyond is
    // counted and said to be missing.
    static constexpr size_t kLargestGathering = 1u << 20;

    FrameTrace(std::shared_ptr<TraceFile> file, std::string portName);
    ~FrameTrace();
    FrameTrace(const FrameTrace &) = delete;
    FrameTrace &operator=(const FrameTrace &) = delete;

    // None of these throws; a line that finds no memory is lost.
    void Request(const uint8_t *bytes, size_t size) noexcept;
    void Reply(const uint8_t *bytes, size_t size) noexcept;
    // The request's echo as it was read back (possibly nothing).
    void Echo(const uint8_t *bytes, size_t size) noexcept;
    void Dropped(size_t count) noexcept;
    // "OK", "FAIL <cause>", "EXCEPTION <name>".
    void Outcome(const std::string &outcome) noexcept;
    void Note(const std::string &note) noexcept;
    void Flush() noexcept;

    const std::string &PortName() const { return portName; }

private:
    void Line(const char *what, const std::string &text, bool beyondTheLimit = false) noexcept;

    std::shared_ptr<TraceFile> file;
    std::string portName;
    std::string gathered;
    uint64_t missing = 0;
};

// Microseconds of the trace's clock: the process's monotonic clock, unless a
// test installs its own (the simulated platform's virtual one). The
// installed clock must not fail.
using TraceClock = int64_t (*)();
void SetTraceClock(TraceClock clock);
int64_t TraceMicros();

// "01 03 00 0A" and, where every byte is text (printable ASCII, CR, LF, STX,
// ETX), its text in quotes with the control characters named: the form in
// which the frame trace and the tool show frames.
std::string FrameBytesText(const uint8_t *bytes, size_t size);
// The text alone, empty when a byte is not text.
std::string FrameAsText(const uint8_t *bytes, size_t size);
