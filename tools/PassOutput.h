// How poll shows its passes: the table, or one CSV or JSON record per tag per
// pass with time stamp, station, tag, type, value, status and error text.
// JSON output is one object per line (JSON Lines); CSV starts with a header.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/TagPolling.h"
#include "tools/ToolOptions.h"

class PassOutput {
public:
    PassOutput(std::ostream &out, OutputFormat format, bool hex, bool showStation);

    // Whether the notes around the passes (the priming pass, statistics)
    // belong on this stream: only with the table; records go alone.
    bool ShowsNotes() const { return format == OutputFormat::Table; }

    void Pass(uint32_t number, const std::vector<HostTag> &tags, const std::vector<TagReading> &readings,
              int64_t requests, double scanMs);

private:
    std::ostream &out;
    OutputFormat format;
    bool hex;
    bool showStation;
    bool headerDone = false;
};

// "2026-12-18T16:15:46.123Z": now, and of a time in ms since 1970.
std::string UtcTimeStamp();
std::string UtcTimeText(double wallMs);
// A JSON string literal of the (UTF-8) text.
std::string JsonString(const std::string &text);
// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string &text);
