// sniff: a passive monitor of a line another master drives. It never writes
// and leaves the modem lines alone; the bytes are cut into frames by the
// protocol (SniffFrames.h), paired and decoded (SniffPairing.h) and shown
// frame by frame, with a summary per station at the end.
#include <chrono>
#include <iostream>

#include "tools/Commands.h"
#include "tools/MonitorLine.h"
#include "tools/SniffOutput.h"
#include "tools/SniffSettings.h"
#include "tools/StopSignal.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one candidate setting is listened to when searching, and how
// many good frames end its window early.
constexpr double kSearchWindowMs = 2000;
constexpr size_t kConvincingFrames = 4;
// Kept short because the loops look at the stop flag and the deadline only between reads.
constexpr int kReadWaitMs = 10;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Never true for time_point::max(), which stands for a run without a duration.
bool DeadlinePassed(Clock::time_point deadline) {
    return Clock::now() >= deadline;
}

} // namespace

// Works in two stages on one open line: an optional search for baud and parity, then the capture.
// A deadline reached during the capture is a normal end and gives kExitOk, but one reached during
// the search is a failure, since nothing could be decoded yet.
int RunSniff(const ToolCommand &command, std::ostream &out, std::ostream &err) {
    InstallStopSignals();
    std::string error;
    std::unique_ptr<MonitorLine> line = OpenMonitorLine(command.line.port, &error);
    if (line == nullptr) {
        err << "veltramor: " << error << '\n';
        return kExitFailure;
    }
    // Set before the search, so searching uses up the duration too: of 10000 ms, three candidates
    // heard for the full 2000 ms each leave about 4000 ms of capture.
    const Clock::time_point deadline = command.durationMs < 0
                                           ? Clock::time_point::max()
                                           : Clock::now() + std::chrono::milliseconds(command.durationMs);
    const bool table = command.format == OutputFormat::Table;
    // Beside records the notes go to err, so that out holds nothing but the chosen format.
    std::ostream &notes = table ? out : err;

    // The search replaces only baud and parity in this copy; data bits and stop bits stay as the
    // command gave them.
    LineOptions format = command.line;
    if (command.autoBaud || command.autoParity) {
        const std::vector<LineSetting> candidates = SettingsToTry(command);
        // Fills the sample for one candidate and returns whether the search may go on. A setting
        // the line refuses just leaves its sample without bytes, while a failed read, a stop
        // signal or the deadline returns false.
        const auto listen = [&](const LineSetting &setting, std::vector<TimedByte> *sample) {
            LineOptions trying = format;
            trying.baud = setting.baud;
            trying.parity = setting.parity;
            std::string problem;
            if (!line->Configure(trying, &problem)) {
                err << "veltramor: " << problem << "; trying the next setting\n";
                return !StopRequested() && !DeadlinePassed(deadline);
            }
            // Bytes that came in under the previous setting would otherwise be scored against this
            // one.
            line->Discard();
            const Clock::time_point start = Clock::now();
            double lastScoreMs = 0;
            uint8_t buffer[512];
            while (!StopRequested() && !DeadlinePassed(deadline) && MillisecondsSince(start) < kSearchWindowMs) {
                const int count = line->Read(buffer, sizeof buffer, kReadWaitMs);
                if (count < 0)
                    return false;
                const double now = MillisecondsSince(start);
                for (int i = 0; i < count; ++i)
                    sample->push_back(TimedByte{buffer[i], now});
                // The whole sample is scored anew each time, so this is done at most every 200 ms
                // rather than after each read. With 3 good frames at 200 ms listening goes on;
                // with 5 at 400 ms, and a score that fits, it ends there instead of at 2000 ms.
                if (now - lastScoreMs >= 200) {
                    lastScoreMs = now;
                    const SettingScore score = ScoreSample(command.protocol, setting.baud, *sample);
                    if (SettingFits(score) && score.goodFrames >= kConvincingFrames)
                        break;
                }
            }
            return !StopRequested() && !DeadlinePassed(deadline);
        };
        const auto progress = [&](const LineSetting &setting, const SettingScore &score) {
            err << "trying " << SettingText(setting) << ": " << score.goodFrames << " good frames, " << score.goodBytes
                << " bytes in them, " << score.otherBytes << " other bytes\n"
                << std::flush;
        };
        LineSetting found;
        if (!FindLineSetting(command.protocol, candidates, listen, progress, &found)) {
            // The stop signal is checked before the deadline, so a search that met both counts as
            // interrupted.
            if (StopRequested()) {
                notes << "sniff interrupted before a setting was found\n";
                return kExitInterrupted;
            }
            if (DeadlinePassed(deadline)) {
                err << "veltramor: --duration ended before a setting was found\n";
                return kExitFailure;
            }
            err << "veltramor: no setting tried gives frames whose checks pass on " << command.line.port
                << " (is the line busy?)\n";
            return kExitFailure;
        }
        format.baud = found.baud;
        format.parity = found.parity;
        notes << "line setting found: " << SettingText(found) << '\n' << std::flush;
    } else if (!line->Configure(format, &error)) {
        err << "veltramor: " << error << '\n';
        return kExitFailure;
    }

    PcapWriter pcap;
    // Opened only once the line setting is settled, so a search that fails creates no capture
    // file.
    if (!command.pcapPath.empty() && !pcap.Open(command.pcapPath, &error)) {
        err << "veltramor: " << error << '\n';
        return kExitFailure;
    }
    notes << "listening on " << command.line.port << " at " << format.baud << " baud, " << format.dataBits
          << format.parity.substr(0, 1) << format.stopBits
          << (command.protocol == Protocol::Modbus ? ", Modbus RTU" : ", Z-ASCII") << "; Ctrl-C ends\n"
          << std::flush;

    // Frame times count from this steady clock start, and the wall clock is read just once beside
    // it. A frame at 1500 ms is stamped wallStartMs + 1500, so setting the system clock during a
    // capture does not shift the spacing of frames.
    const Clock::time_point start = Clock::now();
    const double wallStartMs =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::unique_ptr<FrameSplitter> splitter = MakeFrameSplitter(command.protocol, format.baud);
    FramePairer pairer(command.protocol);
    SniffOutput output(out, command.format, command.protocol, wallStartMs, command.trace);
    const auto show = [&](const std::vector<LineFrame> &frames) {
        for (const LineFrame &frame : frames) {
            // Noise goes into the capture file only if its check was bad, which keeps damaged
            // frames and drops the rest. The pairer below still gets every frame, noise included.
            if (frame.role != FrameRole::Noise || frame.check == FrameCheck::Bad)
                pcap.Frame(frame.bytes, wallStartMs + frame.firstMs);
            for (const SniffEvent &event : pairer.Add(frame))
                output.Event(event);
        }
    };

    bool failed = false;
    uint8_t buffer[512];
    while (!StopRequested() && !DeadlinePassed(deadline)) {
        const int count = line->Read(buffer, sizeof buffer, kReadWaitMs);
        if (count < 0) {
            failed = true;
            break;
        }
        // Bytes handed over together share their arrival time.
        const double now = MillisecondsSince(start);
        for (int i = 0; i < count; ++i)
            splitter->Push(buffer[i], now);
        // With no bytes there is no Push, so this is how the splitter learns that time has passed
        // on a quiet line.
        if (count == 0)
            splitter->Idle(now);
        show(splitter->Take());
    }
    // The order matters: the splitter gives up its last frames first, and they go through the
    // pairer before the pairer is finished. The other way round, a reply still held in the
    // splitter would come too late for its request. This also runs after a failed read, so what
    // was heard until then is still shown.
    splitter->Finish();
    show(splitter->Take());
    for (const SniffEvent &event : pairer.Finish())
        output.Event(event);

    // Read once, so that the note and the exit code agree even if a signal arrives while the
    // summary is being written.
    const bool interrupted = StopRequested();
    notes << (interrupted ? "sniff interrupted\n" : "") << "summary:\n";
    WriteSniffSummary(notes, pairer.Stations());
    // A line failure outranks an interruption in the exit code, and the summary has been written
    // by then in either case.
    if (failed) {
        err << "veltramor: the line " << command.line.port << " failed\n";
        return kExitFailure;
    }
    return interrupted ? kExitInterrupted : kExitOk;
}
