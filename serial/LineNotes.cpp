#include "serial/LineNotes.h"

#include <atomic>

namespace {
std::atomic<LineNoteSink> installedSink{nullptr};
}

void SetLineNoteSink(LineNoteSink sink) {
    installedSink.store(sink);
}

void LineNote(const std::string &note) noexcept {
    const LineNoteSink sink = installedSink.load();
    if (sink == nullptr)
        return;
    try {
        sink(note);
    } catch (...) {
        // A note that cannot be told is lost; the port goes on.
    }
}
