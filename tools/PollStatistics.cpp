/*
 * Sums up the calls and passes of a run and prints the totals. AddCall counts each exchange under
 * the kind ClassifyReply gives it, with the last one corrected by the result of the call, and
 * AddPass collects scan times. Print changes none of these totals, so it can run at any point.
 * PrintLearned is independent of them and reports what a DeviceKnowledge holds.
 */
#include "tools/PollStatistics.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The kinds of failure in the order the statistics name them.
const ReplyKind kFailureKinds[] = {ReplyKind::TimedOut,    ReplyKind::CutReply,  ReplyKind::BadCrc,
                                   ReplyKind::BadChecksum, ReplyKind::Exception, ReplyKind::Refused};

} // namespace

void PollStatistics::AddCall(const std::vector<ExchangeRecord> &exchanges, bool ok, bool interrupted) {
    ++calls;
    // Tested first, so that an interrupted call is not counted as failed even when ok is false.
    if (interrupted)
        ++interruptedCalls;
    else if (!ok)
        ++failedCalls;
    for (size_t i = 0; i < exchanges.size(); ++i) {
        ++requests;
        const ExchangeRecord &exchange = exchanges[i];
        // A damaged reply still counts as a reply, so one exchange can raise both replies and
        // failures.
        if (!exchange.reply.empty())
            ++replies;
        // The result of the call can change only the kind of its last exchange. With ok false, the
        // kinds TimedOut and then Answered count as one TimedOut and one Refused.
        const bool last = i + 1 == exchanges.size();
        ReplyKind kind = ClassifyReply(exchange).kind;
        if (interrupted && last)
            kind = ReplyKind::Interrupted;
        else if (kind == ReplyKind::Answered && !ok && last)
            kind = ReplyKind::Refused;
        if (kind != ReplyKind::Answered)
            ++failures[static_cast<int>(kind)];
    }
}

void PollStatistics::AddPass(double scanMs) {
    scanTimes.push_back(scanMs);
}

void PollStatistics::Print(std::ostream &out) const {
    char line[256];
    if (watched) {
        uint64_t failed = 0;
        std::string kinds;
        // Interrupted is not in this list, so it stays out of the failed total and is printed
        // separately below.
        for (ReplyKind kind : kFailureKinds) {
            const uint64_t count = failures[static_cast<int>(kind)];
            failed += count;
            kinds += (kinds.empty() ? "" : ", ") + std::string(ReplyKindName(kind)) + " " + std::to_string(count);
        }
        std::snprintf(line, sizeof line, "statistics: %llu requests sent, %llu replies, %llu failed (%s)",
                      static_cast<unsigned long long>(requests), static_cast<unsigned long long>(replies),
                      static_cast<unsigned long long>(failed), kinds.c_str());
        out << line;
        const uint64_t interrupted = failures[static_cast<int>(ReplyKind::Interrupted)];
        if (interrupted != 0)
            out << ", " << interrupted << " interrupted";
        out << '\n';
    }
    std::snprintf(line, sizeof line, "statistics: %llu reads or writes, %llu failed",
                  static_cast<unsigned long long>(calls), static_cast<unsigned long long>(failedCalls));
    out << line;
    if (interruptedCalls != 0)
        out << ", " << interruptedCalls << " interrupted";
    out << '\n';
    if (!scanTimes.empty()) {
        // Sorting a copy leaves scanTimes in pass order, as this const method must.
        std::vector<double> sorted = scanTimes;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // Times of 10, 20 and 40 give 20; with 50 added, the two middle ones give (20 + 40) / 2 =
        // 30.
        const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::snprintf(line, sizeof line, "statistics: %zu %s, scan time min %.1f ms, median %.1f ms, max %.1f ms\n", n,
                      n == 1 ? "pass" : "passes", sorted.front(), median, sorted.back());
        out << line;
    }
    out << std::flush;
}

namespace {

const char *AreaName(int16_t area) {
    static const char *const kNames[] = {"0x", "1x", "3x", "4x"};
    // An area outside 0 to 3 gives "?" instead of a read past the table.
    return area >= 0 && area < 4 ? kNames[area] : "?";
}

} // namespace

void PollStatistics::PrintLearned(std::ostream &out, const DeviceKnowledge &knowledge) {
    for (const auto &learned : knowledge.Learned()) {
        const uint32_t station = learned.first;
        const int16_t area = learned.second;
        const std::string name = AreaName(area);
        std::string holes;
        const std::vector<DeviceKnowledge::Hole> found = knowledge.Holes(station, area);
        for (size_t i = 0; i < found.size(); ++i) {
            // Neighbouring single holes as one range; pairs by their first register.
            const DeviceKnowledge::Hole &hole = found[i];
            // Single holes with first 10, 11, 12 and 13 move last on by three, and the text
            // becomes 4x11-4x14, as elements are shown counted from 1. Only neighbours in the list
            // are joined, so this needs them in ascending order.
            size_t last = i;
            while (hole.count == 1 && last + 1 < found.size() && found[last + 1].count == 1 &&
                   found[last + 1].first == found[last].first + 1)
                ++last;
            holes += (holes.empty() ? "" : ", ") + name + std::to_string(hole.first + 1);
            if (last != i)
                holes += "-" + name + std::to_string(found[last].first + 1);
            if (hole.count == 2)
                holes += " (pair)";
            // Skips the holes already covered by the range; the loop's own step then goes to the
            // next one.
            i = last;
        }
        std::string line = "statistics: station " + std::to_string(station) + " " + name + ":";
        if (!holes.empty())
            line += " holes " + holes;
        // A limit of 0 means that none was learned, and the line then ends after the holes.
        const uint32_t limit = knowledge.LearnedLimit(station, area);
        if (limit != 0)
            line += std::string(holes.empty() ? "" : ";") + " at most " + std::to_string(limit) +
                    (area <= 1 ? " bits" : " registers") + " a read";
        out << line << '\n';
    }
    out << std::flush;
}
