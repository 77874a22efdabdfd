// What a poll or a scan sums up at its end and on Ctrl-C: the requests sent,
// the replies, the failures by kind, and the scan time of the passes.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "modbus/DeviceKnowledge.h"
#include "tools/ExchangeRecord.h"

class PollStatistics {
public:
    // `watched`: the requests on the line are seen (not through a DLL); else
    // only the results of the driver calls are counted.
    explicit PollStatistics(bool watched) : watched(watched) {}

    // One driver call with the exchanges it made and its result. A call that
    // failed although its last request got an answer counts that answer as
    // a refused reply (the driver judged it). An `interrupted` call (Ctrl-C
    // ended it) counts its last request as interrupted, not as failed.
    void AddCall(const std::vector<ExchangeRecord> &exchanges, bool ok, bool interrupted = false);
    void AddPass(double scanMs);

    uint64_t Requests() const { return requests; }
    uint64_t Replies() const { return replies; }
    uint64_t Failures(ReplyKind kind) const { return failures[static_cast<int>(kind)]; }
    uint64_t FailedCalls() const { return failedCalls; }
    uint64_t InterruptedCalls() const { return interruptedCalls; }

    // Several lines starting with "statistics:".
    void Print(std::ostream &out) const;

    // "statistics: station 1 4x: holes 4x11-4x14, 4x20 (pair); at most 8
    // registers a read", one line per station and area the Modbus driver
    // learned anything of; nothing when it learned nothing.
    static void PrintLearned(std::ostream &out, const DeviceKnowledge &knowledge);

private:
    bool watched;
    uint64_t requests = 0;
    uint64_t replies = 0;
    uint64_t calls = 0;
    uint64_t failedCalls = 0;
    uint64_t interruptedCalls = 0;
    uint64_t failures[kReplyKindCount] = {};
    std::vector<double> scanTimes;
};
