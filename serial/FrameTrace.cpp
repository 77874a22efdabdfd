#include "serial/FrameTrace.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "serial/LineNotes.h"

namespace {

std::atomic<TraceClock> installedClock{nullptr};

int64_t SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The files named so far, while a port holds them.
ShortLock registryLock;
std::map<std::string, std::weak_ptr<TraceFile>> &Registry() {
    // Built at first use and never deleted, so it can still be used while the process shuts down.
    static auto *const files = new std::map<std::string, std::weak_ptr<TraceFile>>;
    return *files;
}

} // namespace

void SetTraceClock(TraceClock clock) {
    installedClock.store(clock);
}

int64_t TraceMicros() {
    const TraceClock clock = installedClock.load();
    return clock != nullptr ? clock() : SteadyMicros();
}

std::string FrameAsText(const uint8_t *bytes, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        switch (c) {
        case 0x0D:
            text += "<CR>";
            break;
        case 0x0A:
            text += "<LF>";
            break;
        case 0x02:
            text += "<STX>";
            break;
        case 0x03:
            text += "<ETX>";
            break;
        default:
            // One such byte empties the whole result: 41 0D gives A<CR>, while 41 0D 00 gives
            // nothing.
            if (c < 0x20 || c > 0x7E)
                return std::string();
            text += static_cast<char>(c);
        }
    }
    return text;
}

std::string FrameBytesText(const uint8_t *bytes, size_t size) {
    std::string line;
    line.reserve(size * 3 + 2);
    // Room for a space, two digits and the terminating zero.
    char hex[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", bytes[i]);
        line += hex;
    }
    const std::string text = FrameAsText(bytes, size);
    if (!text.empty())
        line += "  \"" + text + "\"";
    return line;
}

// ---------------------------------------------------------------- the file

std::shared_ptr<TraceFile> TraceFile::Named(const std::string &path, uint64_t maxBytes) {
    std::lock_guard<ShortLock> guard(registryLock);
    auto &files = Registry();
    for (auto it = files.begin(); it != files.end();)
        it = it->second.expired() ? files.erase(it) : std::next(it);
    if (auto found = files.find(path); found != files.end()) {
        if (std::shared_ptr<TraceFile> held = found->second.lock())
            return held;
    }
    auto made = std::make_shared<TraceFile>(path, maxBytes);
    files[path] = made;
    return made;
}

TraceFile::TraceFile(std::string path, uint64_t maxBytes) : path(std::move(path)), maxBytes(maxBytes) {}

TraceFile::~TraceFile() {
    if (file != nullptr)
        std::fclose(file);
}

bool TraceFile::OpenLocked(const char *mode) {
    file = std::fopen(path.c_str(), mode);
    if (file == nullptr)
        return false;
    size = 0;
    // What an earlier run left in the file counts towards the limit, so its length is taken from
    // the end.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long at = std::ftell(file);
        size = at > 0 ? static_cast<uint64_t>(at) : 0;
    }
    return true;
}

void TraceFile::GiveUpLocked(const std::string &why) {
    // Never reset, so later writes return at once and the note is given a single time.
    failed = true;
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    LineNote("trace file " + path + ": " + why + "; the port goes on without its trace");
}

void TraceFile::Write(const std::string &lines) noexcept {
    if (lines.empty())
        return;
    try {
        std::lock_guard<ShortLock> guard(lock);
        if (failed)
            return;
        if (file == nullptr && !OpenLocked("ab")) {
            GiveUpLocked("cannot be opened for writing");
            return;
        }
        if (size > 0 && size + lines.size() > maxBytes) {
            // One older file is kept; the trace goes on in a new one.
            std::fclose(file);
            file = nullptr;
            const std::string older = path + ".1";
            std::remove(older.c_str());
            if (std::rename(path.c_str(), older.c_str()) != 0) {
                GiveUpLocked("cannot be turned over to " + older);
                return;
            }
            if (!OpenLocked("wb")) {
                GiveUpLocked("cannot be opened again after turning it over");
                return;
            }
        }
        if (std::fwrite(lines.data(), 1, lines.size(), file) != lines.size() || std::fflush(file) != 0) {
            GiveUpLocked("cannot be written");
            return;
        }
        size += lines.size();
    } catch (...) {
        // Out of memory for a message: the trace stays as it is.
    }
}

// ---------------------------------------------------------------- a port's trace

FrameTrace::FrameTrace(std::shared_ptr<TraceFile> file, std::string portName)
    : file(std::move(file)), portName(std::move(portName)) {}

FrameTrace::~FrameTrace() {
    // The file is still held here, since members are destroyed only after this body.
    Flush();
}

void FrameTrace::Line(const char *what, const std::string &text, bool beyondTheLimit) noexcept {
    try {
        // Checked before appending, so the text can pass the limit by the length of one line.
        if (gathered.size() >= kLargestGathering && !beyondTheLimit) {
            ++missing;
            return;
        }
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%" PRId64 " ", TraceMicros());
        gathered += stamp;
        gathered += portName;
        gathered += ' ';
        gathered += what;
        if (!text.empty()) {
            gathered += ' ';
            gathered += text;
        }
        gathered += '\n';
    } catch (...) {
        ++missing;
    }
}

void FrameTrace::Request(const uint8_t *bytes, size_t size) noexcept {
    try {
        Line("TX", FrameBytesText(bytes, size));
    } catch (...) {
        ++missing;
    }
}

void FrameTrace::Reply(const uint8_t *bytes, size_t size) noexcept {
    try {
        Line("RX", FrameBytesText(bytes, size));
    } catch (...) {
        ++missing;
    }
}

void FrameTrace::Echo(const uint8_t *bytes, size_t size) noexcept {
    try {
        Line("ECHO", size == 0 ? std::string("none") : FrameBytesText(bytes, size));
    } catch (...) {
        ++missing;
    }
}

void FrameTrace::Dropped(size_t count) noexcept {
    try {
        Line("DROP", std::to_string(count) + (count == 1 ? " byte" : " bytes"));
    } catch (...) {
        ++missing;
    }
}

void FrameTrace::Outcome(const std::string &outcome) noexcept {
    Line(outcome.c_str(), std::string());
}

void FrameTrace::Note(const std::string &note) noexcept {
    Line("NOTE", note);
}

void FrameTrace::Flush() noexcept {
    if (missing > 0) {
        // Taken and cleared first, so that a failure to add the note is counted afresh.
        const uint64_t lost = missing;
        missing = 0;
        try {
            // Passes the limit on purpose: the gathered text may be full, and the note would
            // otherwise be refused too.
            Line("NOTE", std::to_string(lost) + " trace lines lost (too many in one host call, or no memory)", true);
        } catch (...) {
        }
    }
    if (gathered.empty())
        return;
    file->Write(gathered);
    gathered.clear();
}
