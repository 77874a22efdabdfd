/*
 * Builds the serial settings and port options that line tests run with, and reports what a
 * finished test left on the simulated platform. One configuration value selects matching results
 * in three switches: the options themselves, the source function installed for ports, and a name
 * suffix. The two framed option builders serve both as direct calls and as installed sources, so
 * both routes give the same options.
 */
#include "tests/module/SimulatedLineSetup.h"

CommSettings LineTestSettings(int32_t timeoutMs, int32_t directionMode) {
    CommSettings settings{};
    // Port counts from zero, so 0 is COM1.
    settings.Port = 0;
    settings.BaudIndex = 6; // 9600
    settings.EightDataBits = 1;
    settings.ParityIndex = 2;
    settings.DirectionMode = directionMode;
    settings.TimeoutMs = timeoutMs;
    return settings;
}

// The port number is ignored but keeps the signature that SetPortOptionsSource takes.
PortOptions FramedExchangeOptions(int32_t) {
    PortOptions options;
    options.replyEnd = ReplyEnd::Frame;
    return options;
}

namespace {

PortOptions FramedWideOptions(int32_t) {
    PortOptions options;
    options.replyEnd = ReplyEnd::Frame;
    options.planning = ReadPlanning::Wide;
    return options;
}

} // namespace

PortOptions LineConfigurationOptions(LineConfiguration configuration) {
    switch (configuration) {
    case LineConfiguration::Fixed:
        return PortOptions{};
    case LineConfiguration::Framed:
        return FramedExchangeOptions(0);
    case LineConfiguration::FramedWide:
        // Leaves the switch for the final return, so every path returns a value.
        break;
    }
    return FramedWideOptions(0);
}

void UseLineConfiguration(LineConfiguration configuration) {
    switch (configuration) {
    case LineConfiguration::Fixed:
        SetPortOptionsSource(nullptr);
        return;
    case LineConfiguration::Framed:
        SetPortOptionsSource(&FramedExchangeOptions);
        return;
    case LineConfiguration::FramedWide:
        SetPortOptionsSource(&FramedWideOptions);
        return;
    }
}

const char *LineConfigurationSuffix(LineConfiguration configuration) {
    switch (configuration) {
    case LineConfiguration::Fixed:
        return "";
    case LineConfiguration::Framed:
        return "_Framed";
    case LineConfiguration::FramedWide:
        break;
    }
    return "_FramedWide";
}

// Call after closing the ports, since requests and handles still in use would be listed too. With
// 2 requests pending and 1 handle open it returns "2 pending requests, 1 open handles".
std::string PlatformLeftovers(const SimulatedPlatform &sim) {
    std::string left;
    const auto note = [&left](bool found, const std::string &what) {
        if (found)
            left += (left.empty() ? "" : ", ") + what;
    };
    note(sim.PendingRequests() != 0, std::to_string(sim.PendingRequests()) + " pending requests");
    note(sim.OpenHandleCount() != 0, std::to_string(sim.OpenHandleCount()) + " open handles");
    note(sim.ReleasedHandleUses() != 0, std::to_string(sim.ReleasedHandleUses()) + " uses of closed handles");
    note(sim.UnknownHandleUses() != 0, std::to_string(sim.UnknownHandleUses()) + " uses of unknown handles");
    note(sim.HangDetected(), "a wait that could never end");
    return left;
}
