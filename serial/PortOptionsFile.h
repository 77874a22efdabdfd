// The options file of the module: INI text with a [default] section for every
// port and a section per port whose keys override it. A port's section is
// named as the system names the port: [COM3], or a device path such as
// [/dev/ttyUSB0] where ports are device files.
//
//   [default]
//   ReplyEnd=frame            ; quiet (the default) or frame
//   InterRequestDelayMs=0
//   RecoveryGuardMs=timeout   ; or milliseconds
//   CacheMaxAgeMs=10000
//   DemoteAfterFailures=0     ; 0: never
//   DemotionMs=0
//   Planning=fixed            ; or wide (Modbus read blocks)
//   Rs485=rts                 ; or kernel, toggle: the port drives RTS itself
//   RtsBeforeSendMs=0         ; with the port's own RS-485 control
//   Echo=off                  ; on: the line echoes each request, which is checked
//   TraceFile=C:\veltramor.log ; a frame trace of the port (none by default)
//   TraceMaxBytes=10000000    ; then the file is turned over to TraceFile.1
//   HoleRetryMs=600000        ; 0: a refused Modbus element is never asked for again
//   MaxBlockRegisters=125     ; 1..125, unset: the driver's blocks
//   MaxBlockBits=2000         ; 1..2000
//   WordOrder=high-first      ; or low-first
//   Station7.MaxBlockRegisters=16   ; the same four for one station, and
//   Station7.TimeoutMs=3000         ; its own reply time-out (1..60000)
//   Station7.WordOrder=low-first
//   BaudRate=0                ; a rate beyond the host's table (460800); 0: the host's
//
// Keys and section names are read without regard to letter case; ';' and '#'
// start comments. A value that cannot be read, an unknown key or section
// keeps the default and is named once in `problems`; nothing in a file makes
// a port fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "serial/PortOptions.h"

class PortOptionsFile {
public:
    // The largest file taken. A larger one is not used at all (and said so):
    // a file cut at its limit could end in a value cut short (DemotionMs=30
    // for 30000) or lose the port sections that override [default], so the
    // ports would run with neither what the integrator wrote nor the defaults.
    static constexpr size_t kLargestFile = 64 * 1024;

    // A UTF-8 byte-order mark before the text is skipped; UTF-16 text is
    // refused as a whole (said so).
    static PortOptionsFile Parse(const std::string &text);

    // Adds the settings of `later` after this file's, so that they win for
    // every port they set (the tool's command line over the file), and its
    // problems after this file's.
    void Append(const PortOptionsFile &later);

    // [default] applied to the defaults, then the port's own section (0 is COM1).
    PortOptions ForPort(int32_t portIndex) const;
    // [default], then each of `names` in turn ("COM3", "/dev/ttyUSB0"): the
    // names of one port, most general first, so the last one present wins.
    PortOptions ForSections(const std::vector<std::string> &names) const;

    const std::vector<std::string> &Problems() const { return problems; }
    // A problem with the file as a whole (it cannot be read, say).
    void AddProblem(std::string problem) { problems.push_back(std::move(problem)); }

private:
    // A value that was read: which option, and how it changes the options.
    struct Setting {
        std::string key; // lower case
        std::string value;
        std::string written; // the key as the file writes it, for messages
    };
    bool Apply(const std::string &section, const Setting &setting, PortOptions &options, std::string *problem) const;

    std::map<std::string, std::vector<Setting>> sections; // by lower-case name: "default", "com3"
    std::vector<std::string> problems;
};
