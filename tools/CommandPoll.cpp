#include <chrono>
#include <iostream>
#include <string>

#include "tools/Commands.h"
#include "tools/DriverLine.h"
#include "tools/PlatformTap.h"
#include "tools/StopSignal.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool AllRead(const std::vector<TagReading> &readings) {
    for (const TagReading &reading : readings) {
        if (!reading.ok)
            return false;
    }
    return true;
}

} // namespace

int RunPoll(const ToolCommand &command, std::ostream &out, std::ostream &err) {
    PlatformTap tap(command.trace ? &std::cerr : nullptr);
    if (command.trace && !tap.Available())
        err << "veltramor: --trace: the frames of Veltramor.dll cannot be watched from here\n";
    DriverLine line;
    const int opened = line.Open(command, err);
    if (opened != 0)
        return opened;
    InstallStopSignals();

    std::vector<HostTag> &tags = line.Tags();
    if (command.protocol == Protocol::Modbus) {
        // The Modbus driver answers a tag's first read from its cache, with 0,
        // and only learns from it which blocks to ask for.
        out << "priming pass (not shown): the Modbus driver learns the tags; it reads them from the next pass on\n";
        ReadPass(tags);
        tap.Flush();
    }

    bool failed = false;
    for (uint32_t pass = 1; command.count == 0 || pass <= command.count; ++pass) {
        if (StopRequested())
            break;
        const int64_t before = tap.Requests();
        const auto start = Clock::now();
        const std::vector<TagReading> readings = ReadPass(tags);
        const double scanMs = MillisecondsSince(start);
        tap.Flush();
        const int64_t requests = before >= 0 ? tap.Requests() - before : -1;
        PrintPass(out, "pass " + std::to_string(pass), tags, readings, requests, scanMs, false);
        failed = failed || !AllRead(readings);
        if (command.count != 0 && pass == command.count)
            break;
        SleepUnlessStopped(command.intervalMs);
    }
    return failed ? kExitFailure : kExitOk;
}
