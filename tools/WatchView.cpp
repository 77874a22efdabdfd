/*
 * Builds each pass's table and status line as text, then either appends it to the output or
 * redraws the screen with it. The displayed values are kept from one pass to the next to find the
 * changes.
 */
#include "tools/WatchView.h"

#include <sstream>

#include "tools/ExchangeRecord.h"

std::string WatchStatusLine(uint32_t pass, const PollStatistics &statistics) {
    std::ostringstream line;
    line << "status: pass " << pass;
    if (statistics.Requests() > 0 || statistics.Replies() > 0) {
        uint64_t failed = 0;
        std::string kinds;
        // The failed count is the sum of these kinds alone; only those that occurred are named in
        // the brackets.
        for (ReplyKind kind : {ReplyKind::TimedOut, ReplyKind::CutReply, ReplyKind::BadCrc, ReplyKind::BadChecksum,
                               ReplyKind::Exception, ReplyKind::Refused}) {
            const uint64_t count = statistics.Failures(kind);
            failed += count;
            if (count != 0)
                kinds += (kinds.empty() ? "" : ", ") + std::string(ReplyKindName(kind)) + " " + std::to_string(count);
        }
        line << ", " << statistics.Requests() << " requests, " << statistics.Replies() << " replies, " << failed
             << " failed" << (kinds.empty() ? "" : " (" + kinds + ")");
    }
    line << ", " << statistics.FailedCalls() << " reads failed";
    return line.str();
}

void WatchView::Pass(uint32_t number, const std::vector<HostTag> &tags, const std::vector<TagReading> &readings,
                     int64_t requests, double scanMs, const PollStatistics &statistics) {
    std::vector<std::string> now;
    std::vector<bool> changed;
    for (size_t i = 0; i < tags.size() && i < readings.size(); ++i) {
        now.push_back(ReadingText(tags[i], readings[i], hex));
        // Compares the text as shown, by position, so tags must keep their order between passes.
        // Nothing is marked on the first pass, as there is no earlier value.
        changed.push_back(i < previous.size() && previous[i] != now.back());
    }
    previous = now;
    std::ostringstream table;
    PrintPass(table, "pass " + std::to_string(number), tags, readings, requests, scanMs, showStation, hex, &changed);
    table << WatchStatusLine(number, statistics) << " (* changed; Ctrl-C ends)\n";
    if (!terminal) {
        out << table.str() << std::flush;
        return;
    }
    // Home, each line cleared to its end, and below the table the rest of
    // the screen: the table stands still while its values change.
    std::string screen = "\x1b[H";
    // Reading by lines drops each line break, so the clearing code can go before it and wipe what
    // a longer old line left behind.
    std::istringstream lines(table.str());
    for (std::string line; std::getline(lines, line);)
        screen += line + "\x1b[K\n";
    out << screen << "\x1b[J" << std::flush;
}
