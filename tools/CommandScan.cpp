// scan: one read of a probe tag per station, at each line setting given, to
// find the devices on a line and the rate and parity they use. A station
// answers when a reply to it comes back, even an exception reply (the device
// is there; it lacks the probed register).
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
#include "tools/SniffSettings.h"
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
    // An echo is the request itself; the framed exchange may have cut it
    // short (it takes the start of a Modbus request for a whole frame), so
    // six bytes of it, more than any answer repeats of its request, are enough.
    const std::vector<uint8_t> sent = TracedBytes(tap.LastTrace(), "TX", true);
    const std::vector<uint8_t> back = TracedBytes(tap.LastTrace(), "RX", true);
    const size_t enough = std::min<size_t>(sent.size(), 6);
    probe.echoed = !sent.empty() && back.size() >= enough && back.size() <= sent.size() &&
                   std::equal(back.begin(), back.end(), sent.begin());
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

namespace {

// The probe's time-out unless -t gives one: with the framed exchange a
// station that answers is done as soon as its reply is whole, so only the
// silent ones wait this long.
constexpr int32_t kScanTimeoutMs = 100;

struct Found {
    std::string stationText;
    LineSetting setting;
};

// "about 2 min 5 s left", from the mean time of the probes so far.
std::string TimeLeft(double elapsedMs, size_t done, size_t total) {
    if (done == 0)
        return "";
    const auto seconds =
        static_cast<long>(elapsedMs / static_cast<double>(done) * static_cast<double>(total - done) / 1000);
    return ", about " + (seconds >= 60 ? std::to_string(seconds / 60) + " min " : std::string()) +
           std::to_string(seconds % 60) + " s left";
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
    if (!command.timeoutGiven)
        probing.line.timeoutMs = kScanTimeoutMs;
    // The probe uses the tool's framed exchange (DriverLine), unless --reply-end is given.
    const std::vector<LineSetting> settings = SettingsToTry(command);
    const bool sweep = settings.size() > 1;

    const bool table = command.format == OutputFormat::Table;
    if (table)
        out << "scanning " << stations.size() << " stations with " << probing.tags.front().text
            << (sweep ? " at " + std::to_string(settings.size()) + " settings" : "") << " (time-out "
            << probing.line.timeoutMs << " ms)\n  station  setting        round trip  reply\n"
            << std::flush;
    else if (command.format == OutputFormat::Csv)
        out << "time,station,baud,parity,round_trip_ms,reply\n";

    std::vector<Found> found;
    size_t echoes = 0;
    const size_t total = settings.size() * stations.size();
    size_t done = 0;
    const auto start = Clock::now();
    for (const LineSetting &setting : settings) {
        if (StopRequested())
            break;
        probing.line.baud = setting.baud;
        probing.line.parity = setting.parity;
        DriverLine line;
        const int opened = line.Open(probing, TagUse::Read, err);
        if (opened != 0)
            return opened;
        for (HostTag &tag : line.Tags()) {
            if (StopRequested())
                break;
            const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (done % 16 == 0 || &tag == &line.Tags().front())
                err << "scan: " << SettingText(setting) << ", station " << tag.stationText << ", " << done << " of "
                    << total << " probes" << TimeLeft(elapsedMs, done, total) << '\n'
                    << std::flush;
            const Probe probe = ProbeStation(tag, tap);
            ++done;
            echoes += probe.echoed ? 1 : 0;
            if (!probe.answered)
                continue;
            found.push_back(Found{tag.stationText, setting});
            char roundTrip[32];
            std::snprintf(roundTrip, sizeof roundTrip, "%.1f", probe.roundTripMs);
            if (table) {
                std::string station = tag.stationText;
                station.resize(std::max<size_t>(station.size() + 1, 9), ' ');
                std::string at = SettingText(setting);
                at.resize(std::max<size_t>(at.size() + 1, 15), ' ');
                std::string time = std::string(roundTrip) + " ms";
                time.resize(std::max<size_t>(time.size() + 1, 12), ' ');
                out << "  " << station << at << time << probe.reply << '\n' << std::flush;
            } else if (command.format == OutputFormat::Csv) {
                out << UtcTimeStamp() << ',' << tag.station << ',' << setting.baud << ',' << setting.parity << ','
                    << roundTrip << ',' << CsvField(probe.reply) << '\n';
            } else {
                out << "{\"time\":" << JsonString(UtcTimeStamp()) << ",\"station\":" << tag.station
                    << ",\"baud\":" << setting.baud << ",\"parity\":" << JsonString(setting.parity)
                    << ",\"round_trip_ms\":" << roundTrip << ",\"reply\":" << JsonString(probe.reply) << "}\n";
            }
        }
    }
    std::string list;
    for (const Found &each : found)
        list += (list.empty() ? "" : ", ") + each.stationText + (sweep ? " at " + SettingText(each.setting) : "");
    std::ostream &notes = table ? out : err;
    notes << (StopRequested() ? "scan interrupted; " : "") << found.size()
          << (found.size() == 1 ? " station answers" : " stations answer") << (list.empty() ? "" : ": " + list) << '\n'
          << std::flush;
    if (echoes > 0)
        notes << "the line echoes each request (" << echoes << (echoes == 1 ? " probe" : " probes")
              << " came back byte for byte): set Echo=on for the port in the options file, or give --echo; "
                 "without it a write to a dead device can pass for done\n"
              << std::flush;
    if (StopRequested())
        return kExitInterrupted;
    return found.empty() ? kExitFailure : kExitOk;
}
