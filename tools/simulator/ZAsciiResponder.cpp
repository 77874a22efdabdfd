/*
 * Plays the instrument side of Z-ASCII for the stations added to it. Answer drops requests for
 * other stations, derives a fault from the parameter number, stores a proper write and has the
 * reply text built. Values live in a sparse map per station, and whatever is not in it reads as
 * the start pattern.
 */
#include "tools/simulator/ZAsciiResponder.h"

#include "tools/simulator/SimulatorFaults.h"
#include "tools/simulator/SimulatorPattern.h"

namespace simulator {

namespace {

constexpr int32_t kLastFault = static_cast<int32_t>(ZAsciiFault::Cut);

ZAsciiFault FaultFor(int32_t parameter) {
    const int32_t n = parameter - kZAsciiFaultParameterBase;
    // The offset from the base is the fault's enumeration value, so base + 1 selects the first
    // fault and the base itself answers properly.
    return n >= 1 && n <= kLastFault ? static_cast<ZAsciiFault>(n) : ZAsciiFault::None;
}

} // namespace

bool ZAsciiResponder::AddStation(int32_t station) {
    if (station < 1 || station > 255)
        return false;
    stations.insert(station);
    return true;
}

// A stored value is an integer and reads back without decimals: parameter 12 reads "30.0" at first
// and "30" once 30 is written.
std::string ZAsciiResponder::ValueText(int32_t station, int32_t parameter) const {
    const auto ofStation = written.find(station);
    if (ofStation != written.end()) {
        const auto value = ofStation->second.find(parameter);
        if (value != ofStation->second.end())
            return std::to_string(value->second);
    }
    return InitialParameterText(parameter);
}

std::string ZAsciiResponder::Answer(const ZAsciiRequest &request) {
    if (!Serves(request.station))
        return std::string();
    const ZAsciiFault fault = FaultFor(request.parameter);
    // A write that the instrument does not acknowledge properly is not
    // taken either, so that a master's repeat is seen to matter.
    if (!request.read && fault == ZAsciiFault::None)
        written[request.station][request.parameter] = request.value;
    return AnswerZAsciiRequest(request, ValueText(request.station, request.parameter), fault);
}

} // namespace simulator
