// scan: one read of a probe tag per station, to find the devices on a line.
// A station answers when a reply to it comes back, even an exception reply
// (the device is there; it lacks the probed register).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/Commands.h"
#include "tools/DriverLine.h"
#include "tools/ModuleTraceView.h"
#include "tools/PassOutput.h"
#include "tools/PlatformTap.h"
#include "tools/StopSignal.h"
#include "tools/TagArgumentText.h"
#include "tools/TagValueText.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
    bool answered = false;
    bool echoed = false; // what came back was the request itself, byte for byte
    double roundTripMs = 0;
    std::string reply; // the value read, or what came back instead
};

Probe ProbeStation(HostTag &tag, PlatformTap &tap) {
    Probe probe;
    std::vector<HostTag> one{tag};
    if (tag.driver->GetProtocol() == Protocol::Modbus) {
        ReadPass(one, &tap, nullptr); // the driver learns the tag; nothing is sent
        tap.TakeExchanges();
    }
    const auto start = Clock::now();
    const std::vector<TagReading> readings = ReadPass(one, nullptr, nullptr);
    const double callMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::vector<ExchangeRecord> exchanges = tap.TakeExchanges();
    // The module's trace of the probe, the same through Veltramor.dll.
    const std::vector<uint8_t> sent = TracedBytes(tap.LastTrace(), "TX", true);
    probe.echoed = !sent.empty() && TracedBytes(tap.LastTrace(), "RX", true) == sent;
    if (readings.empty())
        return probe; // interrupted
    const TagReading &reading = readings.front();
    if (!tap.Available()) {
        probe.answered = reading.ok;
        probe.roundTripMs = callMs;
        probe.reply = reading.ok ? FormatTagValue(tag.dataType, reading.value) : reading.status;
        return probe;
    }
    if (exchanges.empty())
        return probe;
    const ExchangeRecord &last = exchanges.back();
    const ReplyOutcome outcome = ClassifyReply(last);
    probe.answered = outcome.kind == ReplyKind::Answered || outcome.kind == ReplyKind::Exception;
    probe.roundTripMs = last.reply.empty() ? callMs : last.replyEndMs - last.sentMs;
    if (reading.ok)
        probe.reply = "OK, " + tag.label + " = " + FormatTagValue(tag.dataType, reading.value);
    else if (outcome.kind == ReplyKind::Exception)
        probe.reply = DescribeException(outcome.exceptionCode);
    else
        probe.reply = std::string(ReplyKindName(outcome.kind));
    return probe;
}

} // namespace

int RunScan(const ToolCommand &command, std::ostream &out, std::ostream &err) {
    InstallStopSignals();
    PlatformTap tap(command.trace ? &std::cerr : nullptr, &StopFlag());
    ToolCommand probing = command;
    std::vector<int32_t> stations;
    ParseNumberList(command.scanStations, 0, 255, &stations); // checked by the parser
    probing.station.clear();
    for (int32_t station : stations)
        probing.station += (probing.station.empty() ? "" : ",") + std::to_string(station);
    if (probing.tags.empty()) {
        std::string error;
        ParseTagArgumentText(command.protocol == Protocol::Modbus ? "4x1" : "RPARA0", false, &probing.tags, &error);
    }
    DriverLine line;
    const int opened = line.Open(probing, TagUse::Read, err);
    if (opened != 0)
        return opened;

    const bool table = command.format == OutputFormat::Table;
    if (table)
        out << "scanning " << stations.size() << " stations with " << probing.tags.front().text << " (time-out "
            << command.line.timeoutMs << " ms)\n  station  round trip  reply\n"
            << std::flush;
    else if (command.format == OutputFormat::Csv)
        out << "time,station,round_trip_ms,reply\n";
    std::string found;
    size_t count = 0;
    size_t echoes = 0;
    for (HostTag &tag : line.Tags()) {
        if (StopRequested())
            break;
        const Probe probe = ProbeStation(tag, tap);
        echoes += probe.echoed ? 1 : 0;
        if (!probe.answered)
            continue;
        ++count;
        found += (found.empty() ? "" : ", ") + tag.stationText;
        char roundTrip[32];
        std::snprintf(roundTrip, sizeof roundTrip, "%.1f", probe.roundTripMs);
        if (table) {
            std::string station = tag.stationText;
            station.resize(std::max<size_t>(station.size() + 1, 9), ' ');
            std::string time = std::string(roundTrip) + " ms";
            time.resize(std::max<size_t>(time.size() + 1, 12), ' ');
            out << "  " << station << time << probe.reply << '\n' << std::flush;
        } else if (command.format == OutputFormat::Csv) {
            out << UtcTimeStamp() << ',' << tag.station << ',' << roundTrip << ',' << CsvField(probe.reply) << '\n';
        } else {
            out << "{\"time\":" << JsonString(UtcTimeStamp()) << ",\"station\":" << tag.station
                << ",\"round_trip_ms\":" << roundTrip << ",\"reply\":" << JsonString(probe.reply) << "}\n";
        }
    }
    std::ostream &notes = table ? out : err;
    notes << (StopRequested() ? "scan interrupted; " : "") << count
          << (count == 1 ? " station answers" : " stations answer") << (found.empty() ? "" : ": " + found) << '\n'
          << std::flush;
    if (echoes > 0)
        notes << "the line echoes each request (" << echoes << (echoes == 1 ? " probe" : " probes")
              << " came back byte for byte): set Echo=on for the port in the options file, or give --echo; "
                 "without it a write to a dead device can pass for done\n"
              << std::flush;
    if (StopRequested())
        return kExitInterrupted;
    return count > 0 ? kExitOk : kExitFailure;
}
