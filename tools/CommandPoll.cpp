#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "tools/Commands.h"
#include "tools/DriverLine.h"
#include "tools/HostPlatform.h"
#include "tools/PassOutput.h"
#include "tools/PassSchedule.h"
#include "tools/PlatformTap.h"
#include "tools/PollStatistics.h"
#include "tools/StopSignal.h"
#include "tools/TagMap.h"
#include "tools/TrendPlot.h"
#include "tools/WatchView.h"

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

// One series per tag: its map file name (else its address, with the
// station when the tags lie on several) and unit.
std::vector<TrendPlot::Series> PlotSeries(const std::vector<HostTag> &tags, bool severalStations) {
    std::vector<TrendPlot::Series> series;
    for (const HostTag &tag : tags) {
        const std::string name = !tag.meaning.name.empty() ? tag.meaning.name
                                 : severalStations         ? tag.stationText + ":" + tag.label
                                                           : tag.label;
        series.push_back({name, tag.meaning.unit});
    }
    return series;
}

// The chart into its file, through a file beside it renamed over it, so that
// a chart is never left half written.
bool WritePlot(const std::string &path, const std::string &text, std::ostream &err) {
    const std::string partial = path + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        if (!file) {
            err << "veltramor: --plot: cannot write " << partial << '\n';
            std::remove(partial.c_str());
            return false;
        }
    }
    std::remove(path.c_str()); // Windows renames onto no existing file
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        err << "veltramor: --plot: cannot write " << path << '\n';
        std::remove(partial.c_str());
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
    std::optional<WatchView> watch;
    if (command.watch)
        watch.emplace(out, StandardOutputIsTerminal(), command.hex, line.SeveralStations());
    std::optional<TrendPlot> plot;
    std::string plotTitle;
    if (!command.plotPath.empty()) {
        // Found out now, not after an hour's poll, if the chart cannot be written.
        if (!std::ofstream(command.plotPath + ".partial", std::ios::binary | std::ios::trunc)) {
            err << "veltramor: --plot: cannot write " << command.plotPath << '\n';
            return kExitFailure;
        }
        std::remove((command.plotPath + ".partial").c_str());
        plot.emplace(PlotSeries(tags, line.SeveralStations()));
        plotTitle = "veltramor poll " + (command.line.port.empty() ? command.line.remote : command.line.port) +
                    ", from " + UtcTimeStamp();
    }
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
        if (watch.has_value())
            watch->Pass(pass, tags, readings, requests, scanMs, statistics);
        else
            output.Pass(pass, tags, readings, requests, scanMs);
        if (plot.has_value()) {
            std::vector<std::optional<double>> values;
            for (size_t i = 0; i < tags.size() && i < readings.size(); ++i) {
                if (readings[i].ok)
                    values.push_back(ScaledValue(tags[i].meaning, TagValueNumber(tags[i].dataType, readings[i].value)));
                else
                    values.push_back(std::nullopt);
            }
            plot->AddPass(std::chrono::duration<double, std::milli>(start - pollStart).count(), values);
        }
        failed = failed || !AllRead(readings);
        if (command.count != 0 && pass == command.count)
            break;
        SleepUnlessStopped(schedule.WaitBeforeNextPass(MillisecondsSince(pollStart)));
    }
    statistics.Print(notes);
    if (const DeviceKnowledge *knowledge = LearnedDeviceKnowledge(line.Driver().Driver()))
        PollStatistics::PrintLearned(notes, *knowledge);
    if (plot.has_value()) {
        std::string suffix = command.plotPath.substr(command.plotPath.rfind('.') + 1);
        for (char &c : suffix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool html = suffix == "html" || suffix == "htm";
        if (WritePlot(command.plotPath, html ? plot->Html(plotTitle) : plot->Svg(plotTitle), err))
            notes << "plot: " << plot->Passes() << " passes of " << tags.size() << " tags in " << command.plotPath
                  << '\n';
        else
            failed = true;
    }
    if (StopRequested())
        return kExitInterrupted;
    return failed ? kExitFailure : kExitOk;
}
