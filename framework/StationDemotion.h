// Station demotion, for lines with a dead device on them: after a number of
// failed exchanges in a row with a station, its calls fail at once for a
// while, without a request, so that the scan of the live stations no longer
// waits out the dead one's time-outs; then one request probes it again. Off
// unless the port's options set DemoteAfterFailures.
#pragma once

#include <cstdint>
#include <map>

#include "serial/PortOptions.h"

class StationDemotion {
public:
    // Whether the station's calls fail at once now.
    bool Demoted(int32_t station, int64_t nowMs) const;

    // The outcome of one exchange with the station: a reply the protocol
    // accepted (refusals such as Modbus exceptions included), or none.
    void Answered(int32_t station);
    // True when this failure demotes the station (or demotes it again).
    bool Failed(int32_t station, int64_t nowMs, const PortOptions &options);

private:
    struct Record {
        uint32_t failures = 0;
        int64_t demotedUntilMs = 0;
        bool demoted = false;
    };
    std::map<int32_t, Record> records;
};
