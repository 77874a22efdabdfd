/*
 * Runs a half-duplex conversation on a line: wait for a first byte, gather bytes until a quiet
 * gap, hand the chunk to the devices, then send back what they answer. RequestGap sets the quiet
 * that ends a chunk, and CharacterTime is the unit for both that gap and the paced reply. Run does
 * all of this on the calling thread and returns on stop, on the deadline or on a line failure. The
 * deadline is looked at between requests, so one already begun is still finished after it.
 */
#include "tools/simulator/SimulatorServer.h"

#include <algorithm>
#include <thread>

namespace simulator {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting server looks at its stop flag.
constexpr int kIdlePollMs = 20;

// A request longer than this is noise; it is dropped unanswered.
constexpr size_t kChunkLimit = 4096;

} // namespace

std::chrono::microseconds CharacterTime(const ServeTiming &timing) {
    // A rate of 0 counts as 1, which keeps the division below defined.
    const uint32_t baud = std::max<uint32_t>(timing.baud, 1);
    // Whole microseconds, rounded down: 10 bits at 9600 baud give 1041.
    return std::chrono::microseconds(1000000ull * timing.bitsPerCharacter / baud);
}

std::chrono::microseconds RequestGap(const ServeTiming &timing) {
    const std::chrono::microseconds floor(2000);
    if (!timing.lineRate)
        return floor;
    // At 9600 baud, 1041 * 7 / 2 = 3643 microseconds; at 115200 baud, 86 * 7 / 2 = 301, so the
    // 2000 floor applies.
    return std::max(floor, CharacterTime(timing) * 7 / 2);
}

SimulatorServer::SimulatorServer(LineSimulator &devices, SimulatorLine &line, const ServeTiming &timing, Trace trace)
    : devices(devices), line(line), timing(timing), trace(std::move(trace)) {}

bool SimulatorServer::Run(const std::atomic<bool> &stop, Clock::time_point deadline) {
    // Rounded up to whole milliseconds, since rounding down would end a request too early: 3643
    // microseconds become 4 ms.
    const int gapMs = static_cast<int>(
        std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(RequestGap(timing)).count()));
    uint8_t buffer[512];
    std::vector<uint8_t> chunk;
    while (!stop.load() && Clock::now() < deadline) {
        const int first = line.Read(buffer, sizeof buffer, kIdlePollMs);
        if (first < 0)
            return false;
        if (first == 0)
            continue;
        chunk.assign(buffer, buffer + first);
        while (!stop.load()) {
            const int more = line.Read(buffer, sizeof buffer, gapMs);
            if (more < 0)
                return false;
            if (more == 0)
                break;
            // Past the limit the bytes are still read but no longer kept, so the noise is drained
            // up to the next quiet and its tail is not taken for a new request.
            if (chunk.size() < kChunkLimit)
                chunk.insert(chunk.end(), buffer, buffer + more);
        }
        if (chunk.size() >= kChunkLimit)
            continue;
        if (trace)
            trace("RX", chunk);

        const std::vector<uint8_t> answer = devices.Answer(chunk);
        if (answer.empty())
            continue;
        // The request took its time on the line before the device could
        // start on it.
        auto wait = std::chrono::microseconds(0);
        // Eight request bytes at 9600 baud add 8 * 1041 = 8328 microseconds, on top of the
        // device's own delay.
        if (timing.lineRate)
            wait += CharacterTime(timing) * static_cast<int64_t>(chunk.size());
        wait += std::chrono::milliseconds(timing.replyDelayMs);
        if (wait.count() > 0)
            std::this_thread::sleep_for(wait);
        if (!Send(answer, stop))
            return false;
        ++answers;
    }
    return true;
}

bool SimulatorServer::Send(const std::vector<uint8_t> &answer, const std::atomic<bool> &stop) {
    if (trace)
        trace("TX", answer);
    if (!timing.lineRate)
        return line.Write(answer.data(), answer.size());
    const auto character = CharacterTime(timing);
    const auto start = Clock::now();
    for (size_t i = 0; i < answer.size() && !stop.load(); ++i) {
        // Each byte is timed from the common start, not from the previous byte, so late wake-ups
        // do not add up over a long answer. A byte goes out once its own character time has
        // passed.
        std::this_thread::sleep_until(start + character * static_cast<int64_t>(i + 1));
        if (!line.Write(&answer[i], 1))
            return false;
    }
    // A send broken off by stop also ends here as a success; false is kept for a failed line.
    return true;
}

} // namespace simulator
