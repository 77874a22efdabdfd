// poll --watch: each pass's table with the values that changed since the
// pass before marked '*', and a status line with the statistics so far. On a
// terminal the table is redrawn in place (ANSI: cursor home, each line
// cleared to its end, the rest of the screen cleared); elsewhere (a pipe, a
// file) the passes follow each other as plain lines.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/PollStatistics.h"
#include "tools/TagPolling.h"

class WatchView {
public:
    WatchView(std::ostream &out, bool terminal, bool hex, bool showStation)
        : out(out), terminal(terminal), hex(hex), showStation(showStation) {}

    void Pass(uint32_t number, const std::vector<HostTag> &tags, const std::vector<TagReading> &readings,
              int64_t requests, double scanMs, const PollStatistics &statistics);

private:
    std::ostream &out;
    bool terminal;
    bool hex;
    bool showStation;
    std::vector<std::string> previous; // the values of the pass before
};

// "status: pass 3, 12 requests, 11 replies, 1 failed (time-out 1), 2 of 9 reads failed".
std::string WatchStatusLine(uint32_t pass, const PollStatistics &statistics);
