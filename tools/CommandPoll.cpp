#include <chrono>
#include <iostream>
#include <string>

#include "tools/Commands.h"
#include "tools/DriverLine.h"
#include "tools/HostPlatform.h"
#include "tools/PassOutput.h"
#include "tools/PassSchedule.h"
#include "tools/PlatformTap.h"
#include "tools/PollStatistics.h"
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
    // Signals first: the tap cuts the drivers' waits short once one came.
    InstallStopSignals();
    PlatformTap tap(command.trace ? &std::cerr : nullptr, &StopFlag());
    DriverLine line;
    const int opened = line.Open(command, TagUse::Read, err);
    if (opened != 0)
        return opened;

    std::vector<HostTag> &tags = line.Tags();
    PassOutput output(out, command.format, command.hex, line.SeveralStations());
    // Notes go with the table; beside records they go to stderr, so that
    // stdout stays one format.
    std::ostream &notes = output.ShowsNotes() ? out : err;
    PollStatistics statistics(tap.Available());
    if (command.protocol == Protocol::Modbus) {
        // The Modbus driver's first read of a tag sends nothing and fails (it
        // has no value from the device yet); it only learns from it which
        // blocks to ask for.
        notes << "priming pass (not shown): the Modbus driver learns the tags; it reads them from the next pass on\n";
        ReadPass(tags, &tap, nullptr);
        tap.Flush();
    }

    bool failed = false;
    const auto pollStart = Clock::now();
    PassSchedule schedule(command.intervalMs);
    for (uint32_t pass = 1; command.count == 0 || pass <= command.count; ++pass) {
        if (StopRequested())
            break;
        const int64_t before = tap.Requests();
        const auto start = Clock::now();
        schedule.PassStarts(std::chrono::duration<double, std::milli>(start - pollStart).count());
        const std::vector<TagReading> readings = ReadPass(tags, &tap, &statistics);
        const double scanMs = MillisecondsSince(start);
        tap.Flush();
        if (StopRequested()) {
            // The call under way was cut short: its result is no reading.
            notes << "pass " << pass << " interrupted\n";
            break;
        }
        statistics.AddPass(scanMs);
        const int64_t requests = before >= 0 ? tap.Requests() - before : -1;
        output.Pass(pass, tags, readings, requests, scanMs);
        failed = failed || !AllRead(readings);
        if (command.count != 0 && pass == command.count)
            break;
        SleepUnlessStopped(schedule.WaitBeforeNextPass(MillisecondsSince(pollStart)));
    }
    statistics.Print(notes);
    if (const DeviceKnowledge *knowledge = LearnedDeviceKnowledge(line.Driver().Driver()))
        PollStatistics::PrintLearned(notes, *knowledge);
    if (StopRequested())
        return kExitInterrupted;
    return failed ? kExitFailure : kExitOk;
}
