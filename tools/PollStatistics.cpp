#include "tools/PollStatistics.h"

#include <algorithm>
#include <cstdio>

void PollStatistics::AddCall(const std::vector<ExchangeRecord> &exchanges, bool ok) {
    ++calls;
    if (!ok)
        ++failedCalls;
    for (size_t i = 0; i < exchanges.size(); ++i) {
        ++requests;
        const ExchangeRecord &exchange = exchanges[i];
        if (!exchange.reply.empty())
            ++replies;
        ReplyKind kind = ClassifyReply(exchange).kind;
        if (kind == ReplyKind::Answered && !ok && i + 1 == exchanges.size())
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
        const uint64_t failed = failures[1] + failures[2] + failures[3] + failures[4];
        std::snprintf(line, sizeof line,
                      "statistics: %llu requests sent, %llu replies, %llu failed (time-out %llu, bad CRC %llu, "
                      "exception %llu, refused reply %llu)\n",
                      static_cast<unsigned long long>(requests), static_cast<unsigned long long>(replies),
                      static_cast<unsigned long long>(failed),
                      static_cast<unsigned long long>(failures[static_cast<int>(ReplyKind::TimedOut)]),
                      static_cast<unsigned long long>(failures[static_cast<int>(ReplyKind::BadCrc)]),
                      static_cast<unsigned long long>(failures[static_cast<int>(ReplyKind::Exception)]),
                      static_cast<unsigned long long>(failures[static_cast<int>(ReplyKind::Refused)]));
        out << line;
    }
    std::snprintf(line, sizeof line, "statistics: %llu reads or writes, %llu failed\n",
                  static_cast<unsigned long long>(calls), static_cast<unsigned long long>(failedCalls));
    out << line;
    if (!scanTimes.empty()) {
        std::vector<double> sorted = scanTimes;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::snprintf(line, sizeof line, "statistics: %zu %s, scan time min %.1f ms, median %.1f ms, max %.1f ms\n", n,
                      n == 1 ? "pass" : "passes", sorted.front(), median, sorted.back());
        out << line;
    }
    out << std::flush;
}
