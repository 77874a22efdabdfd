// --trace: the tool shows the module's own frame trace (port option
// TraceFile), the same on Linux and through Veltramor.dll on Windows. The
// tool points the port's trace at a temporary file of its own and, after
// each driver call, shows what the module wrote there since; scan also reads
// it to see whether the line echoes.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/ExchangeRecord.h"

class ModuleTraceView {
public:
    // The tool's one view.
    static ModuleTraceView &Tool();

    ModuleTraceView() = default;
    ModuleTraceView(const ModuleTraceView &) = delete;
    ModuleTraceView &operator=(const ModuleTraceView &) = delete;
    // Removes the file and its turned-over copy.
    ~ModuleTraceView();

    // Picks the temporary file; false when there is none to be had.
    bool Start();
    bool Started() const { return !path.empty(); }
    // The lines of the options file that point the port's trace at the file.
    std::vector<std::string> OptionLines() const;

    // What the module wrote since the last call (whole lines), taken out of
    // the file; empty when the view was not started.
    std::string TakeNew();
    // TakeNew, shown on `out` when `out` is given.
    void Show(std::ostream *out);

private:
    std::string path;
};

// The bytes of the frames of one kind ("TX" or "RX") in trace lines, in the
// order written; the RX pieces after the last TX when `afterLastRequest`.
std::vector<uint8_t> TracedBytes(const std::string &lines, const std::string &kind, bool afterLastRequest);

// The requests in trace lines, each with the reply pieces that followed it
// and their times: what the tracing wrapper records where the module's ports
// can be watched, for a module that runs out of sight (the DLL). Lines of
// other kinds, and pieces before the first request, are passed over.
std::vector<ExchangeRecord> TracedExchanges(const std::string &lines);
