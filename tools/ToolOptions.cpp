#include "tools/ToolOptions.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <sstream>

#include "framework/TagRecords.h"
#include "serial/PortOptionsFile.h"
#include "tools/TagArgumentText.h"

#ifndef VELTRAMOR_VERSION
#define VELTRAMOR_VERSION "unknown"
#endif

namespace {

const char *const kParityTable[] = {"odd", "even", "none", "mark", "space"};

struct TypeName {
    const char *name;
    int16_t code;
};

const TypeName kTypeNames[] = {{"bit", DT_BIT}, {"short", DT_SHORT}, {"word", DT_WORD},
                               {"bcd", DT_BCD}, {"long", DT_LONG},   {"float", DT_FLOAT}};

// The commands as bits of an option's command set.
enum : unsigned {
    kDemo = 1u << 0,
    kPoll = 1u << 1,
    kWrite = 1u << 2,
    kSimulate = 1u << 3,
    kScan = 1u << 4,
    kLine = kPoll | kWrite | kScan,
    kEvery = kDemo | kLine | kSimulate,
};

enum class OptionId {
    Help,
    Version,
    Protocol,
    Port,
    Baud,
    DataBits,
    Parity,
    StopBits,
    Rs485,
    Timeout,
    Station,
    Interval,
    Count,
    Format,
    Hex,
    Trace,
    Passes,
    Device,
    Stations,
    ZAsciiStations,
    LineRate,
    ReplyDelay,
    Duration,
    ReplyEnd,
    InterRequestDelay,
    RecoveryGuard,
    CacheMaxAge,
    DemoteAfter,
    Demotion,
    Rs485Control,
    RtsBeforeSend,
    Echo,
    RtsAfterSend,
};

// The one table of options: getopt_long's table, the usage texts and the
// manual page are all made from it.
struct OptionSpec {
    OptionId id;
    const char *longName;
    char shortName;        // 0: none
    const char *valueName; // null: a flag
    unsigned commands;
    const char *help;
};

const OptionSpec kOptions[] = {
    {OptionId::Help, "help", 'h', nullptr, kEvery, "show the usage of the command and exit"},
    {OptionId::Version, "version", 'V', nullptr, kEvery, "show the version and exit"},
    {OptionId::Protocol, "protocol", 'P', "modbus|zascii", kLine, "driver (default modbus)"},
    {OptionId::Port, "port", 'p', "DEVICE", kLine, "serial device: /dev/ttyUSB0, /dev/pts/3; COM3 on Windows"},
    {OptionId::Baud, "baud", 'b', "RATE", kLine | kSimulate,
     "110 300 600 1200 2400 4800 9600 14400 19200 38400 56000 57600 115200 128000 256000 (default 9600)"},
    {OptionId::DataBits, "data-bits", 'd', "7|8", kLine | kSimulate, "data bits (default 8)"},
    {OptionId::Parity, "parity", 0, "none|odd|even|mark|space", kLine | kSimulate, "parity (default none)"},
    {OptionId::StopBits, "stop-bits", 's', "1|2", kLine | kSimulate, "stop bits (default 1)"},
    {OptionId::Rs485, "rs485", 0, nullptr, kLine, "raise RTS around each request (RS-485 direction control)"},
    {OptionId::Timeout, "timeout", 't', "MS", kLine, "reply time-out in milliseconds (default 1000)"},
    {OptionId::ReplyEnd, "reply-end", 0, "quiet|frame", kLine,
     "port option ReplyEnd: frame ends a reply as soon as it is complete (default quiet)"},
    {OptionId::InterRequestDelay, "inter-request-delay", 0, "MS", kLine,
     "port option InterRequestDelayMs: a pause before every request (default 0)"},
    {OptionId::RecoveryGuard, "recovery-guard", 0, "MS|timeout", kLine,
     "port option RecoveryGuardMs: quiet wanted after a failure (default: the time-out)"},
    {OptionId::CacheMaxAge, "cache-max-age", 0, "MS", kLine,
     "port option CacheMaxAgeMs: oldest cached value handed out (default 10000)"},
    {OptionId::DemoteAfter, "demote-after", 0, "N", kLine,
     "port option DemoteAfterFailures: failures in a row that demote a station (default 0, never)"},
    {OptionId::Demotion, "demotion", 0, "MS", kLine,
     "port option DemotionMs: how long a demoted station's calls fail at once (default 0)"},
    {OptionId::Rs485Control, "rs485-control", 0, "rts|kernel|toggle", kLine,
     "port option Rs485: with --rs485, who drives RTS: the driver (default), the serial driver's RS-485 mode "
     "(Linux), the port's RTS toggle (Windows)"},
    {OptionId::RtsBeforeSend, "rts-before-send", 0, "MS", kLine,
     "port option RtsBeforeSendMs: with --rs485-control kernel, RTS up this long before the request (default 0)"},
    {OptionId::Echo, "echo", 0, nullptr, kLine,
     "port option Echo=on: the line echoes each request; the echo is read back and checked"},
    {OptionId::RtsAfterSend, "rts-after-send", 0, "MS", kLine,
     "port option RtsAfterSendMs: RTS held after a request's last character with --rs485 (default 5)"},
    {OptionId::Station, "station", 'a', "N[,N...]", kPoll | kWrite,
     "device addresses: Modbus 0..254, Z-ASCII 1..255 (default 1); a tag STATION:TAG names its own"},
    {OptionId::Stations, "stations", 0, "LIST", kScan | kSimulate,
     "scan: the stations to probe, such as 1-247 or 1,2,7 (default 1-247); simulate: the Modbus stations "
     "(default 1,2)"},
    {OptionId::Interval, "interval", 'i', "MS", kPoll, "pause between passes in milliseconds (default 1000)"},
    {OptionId::Count, "count", 'c', "N", kPoll, "passes shown (default 1; 0 polls until Ctrl-C)"},
    {OptionId::Format, "format", 'f', "table|csv|json", kPoll | kScan,
     "output: a table, or one CSV or JSON record per tag per pass"},
    {OptionId::Hex, "hex", 'x', nullptr, kPoll | kWrite, "show register values as raw hexadecimal"},
    {OptionId::Trace, "trace", 'T', nullptr, kEvery, "show every frame written and read, with time stamps"},
    {OptionId::Passes, "passes", 'n', "N", kDemo, "demo passes, 3..100 (default 3)"},
    {OptionId::Device, "device", 'D', "PATH", kSimulate, "serve an existing serial device instead of a new pty"},
    {OptionId::ZAsciiStations, "zascii-stations", 0, "LIST|none", kSimulate, "Z-ASCII instruments (default 5)"},
    {OptionId::LineRate, "line-rate", 0, nullptr, kSimulate, "pace the replies at the baud rate"},
    {OptionId::ReplyDelay, "reply-delay", 0, "MS", kSimulate, "turn-round delay before each reply (default 0)"},
    {OptionId::Duration, "duration", 0, "MS", kSimulate, "serve this long (default: until Ctrl-C)"},
};

struct CommandSpec {
    CommandKind kind;
    const char *name;
    unsigned bit;
    const char *synopsis; // after "veltramor NAME "
    const char *summary;
};

const CommandSpec kCommands[] = {
    {CommandKind::Demo, "demo", kDemo, "[--passes N] [--trace]",
     "both drivers against the built-in simulator; no hardware needed"},
    {CommandKind::Poll, "poll", kPoll, "-p DEVICE [options] [--] TAG[:type]...",
     "read tags once or in passes; TAG may be a range 4x1-4x20 or a block 4x1,20"},
    {CommandKind::Write, "write", kWrite, "-p DEVICE [options] [--] TAG[:type]=VALUE...",
     "write values; shows the value that was sent"},
    {CommandKind::Scan, "scan", kScan, "-p DEVICE [options] [--stations LIST] [TAG[:type]]",
     "probe stations with one read each (default tag 4x1, RPARA0 for Z-ASCII) and list those that answer"},
    {CommandKind::Simulate, "simulate", kSimulate,
     "[--device PATH] [--stations LIST] [--zascii-stations LIST|none] [options]",
     "serve simulated Modbus RTU stations and a Z-ASCII instrument on a pseudo-terminal"},
};

const char *const kTagHelp =
    "tags: Modbus 0x1 1x1 3x1 4x1 4x10,5 COMMERROR; Z-ASCII RPARA12 WPARA7 MODE\n"
    "      a range 4x1-4x20 is one tag per element; 4x1,20 reads 20 registers in one request and shows each\n"
    "      2:4x10 reads 4x10 of station 2\n"
    "types: bit short word bcd long float (default bit for 0x, 1x, COMMERROR; short otherwise)\n"
    "exit codes: 0 done; 1 a port could not be opened or a read or write failed; 2 a bad command line or a\n"
    "      tag or station the driver refuses; 130 interrupted (Ctrl-C)\n";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A port option as the module's options file writes it; the file's own
// reading checks the value, so the tool takes exactly what the module takes.
std::string PortOption(ToolCommand &command, const char *flag, const std::string &key, const std::string &value) {
    const std::string line = key + "=" + value;
    const PortOptionsFile checked = PortOptionsFile::Parse("[default]\n" + line + "\n");
    if (!checked.Problems().empty()) {
        const std::string &problem = checked.Problems().front();
        const size_t colon = problem.rfind(": ");
        return std::string("--") + flag + " " + value + ": " +
               (colon == std::string::npos ? problem : problem.substr(colon + 2));
    }
    command.portOptions.push_back(line);
    return "";
}

// A decimal number without sign within [low, high].
template <typename Number> bool ParseNumber(const std::string &text, Number low, Number high, Number *out) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    Number value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high)
        return false;
    *out = value;
    return true;
}

const CommandSpec *FindCommand(const std::string &name) {
    for (const CommandSpec &command : kCommands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

const CommandSpec *FindCommand(CommandKind kind) {
    for (const CommandSpec &command : kCommands) {
        if (kind == command.kind)
            return &command;
    }
    return nullptr;
}

const OptionSpec *FindOption(const std::string &longName) {
    for (const OptionSpec &option : kOptions) {
        if (longName == option.longName)
            return &option;
    }
    return nullptr;
}

std::string OptionLabel(const OptionSpec &option) {
    std::string label;
    if (option.shortName != 0)
        label = std::string("-") + option.shortName + ", ";
    else
        label = "    ";
    label += std::string("--") + option.longName;
    if (option.valueName != nullptr)
        label += std::string(" ") + option.valueName;
    return label;
}

std::string OptionLines(unsigned commands) {
    std::string text;
    for (const OptionSpec &option : kOptions) {
        if ((option.commands & commands) == 0)
            continue;
        std::string label = "  " + OptionLabel(option);
        if (label.size() < 36)
            label += std::string(36 - label.size(), ' ');
        else
            label += "\n" + std::string(36, ' ');
        text += label + option.help + "\n";
    }
    return text;
}

// Applies one option with its value to the command; empty when accepted,
// else the reason.
std::string Apply(const OptionSpec &option, const std::string &value, ToolCommand &command) {
    const std::string name = std::string("--") + option.longName;
    const auto bad = [&](const char *expected) {
        return "bad value '" + value + "' for " + name + " (" + expected + ")";
    };
    switch (option.id) {
    case OptionId::Help:
        command.helpFor = command.kind;
        command.kind = CommandKind::Help;
        return "";
    case OptionId::Version:
        command.kind = CommandKind::Version;
        return "";
    case OptionId::Protocol: {
        const std::string lower = Lower(value);
        if (lower == "modbus")
            command.protocol = Protocol::Modbus;
        else if (lower == "zascii" || lower == "z-ascii")
            command.protocol = Protocol::ZAscii;
        else
            return bad("modbus or zascii");
        return "";
    }
    case OptionId::Port:
        if (value.empty())
            return bad("a device");
        command.line.port = value;
        return "";
    case OptionId::Baud:
        if (!ParseNumber<uint32_t>(value, 1, std::numeric_limits<uint32_t>::max(), &command.line.baud) ||
            BaudIndexFor(command.line.baud) < 0)
            return bad("110 300 600 1200 2400 4800 9600 14400 19200 38400 56000 57600 115200 128000 256000");
        return "";
    case OptionId::DataBits:
        if (value != "7" && value != "8")
            return bad("7 or 8");
        command.line.dataBits = value == "7" ? 7 : 8;
        return "";
    case OptionId::Parity:
        if (ParityIndexFor(value) < 0)
            return bad("none, odd, even, mark or space");
        command.line.parity = Lower(value);
        return "";
    case OptionId::StopBits:
        if (value != "1" && value != "2")
            return bad("1 or 2");
        command.line.stopBits = value == "2" ? 2 : 1;
        return "";
    case OptionId::Rs485:
        command.line.rs485 = true;
        return "";
    case OptionId::Timeout:
        if (!ParseNumber<int32_t>(value, 0, 600000, &command.line.timeoutMs))
            return bad("milliseconds, 0..600000");
        return "";
    case OptionId::Station: {
        // The driver checks each number; here only the list's form.
        if (value.empty() || value.front() == ',' || value.back() == ',' || value.find(",,") != std::string::npos)
            return bad("device addresses separated by commas");
        command.station = value;
        return "";
    }
    case OptionId::Stations:
        if (command.kind == CommandKind::Scan) {
            std::vector<int32_t> stations;
            if (!ParseNumberList(value, 0, 255, &stations))
                return bad("station numbers and ranges such as 1-10,20");
            command.scanStations = value;
        } else if (!ParseNumberList(value, 1, 247, &command.modbusStations)) {
            return bad("station numbers 1..247 separated by commas");
        }
        return "";
    case OptionId::Interval:
        if (!ParseNumber<uint32_t>(value, 0, 86400000, &command.intervalMs))
            return bad("milliseconds, 0..86400000");
        return "";
    case OptionId::Count:
        if (!ParseNumber<uint32_t>(value, 0, 1000000000, &command.count))
            return bad("a number of passes, 0 for no end");
        return "";
    case OptionId::Format: {
        const std::string lower = Lower(value);
        if (lower == "table")
            command.format = OutputFormat::Table;
        else if (lower == "csv")
            command.format = OutputFormat::Csv;
        else if (lower == "json")
            command.format = OutputFormat::Json;
        else
            return bad("table, csv or json");
        return "";
    }
    case OptionId::Hex:
        command.hex = true;
        return "";
    case OptionId::Trace:
        command.trace = true;
        return "";
    case OptionId::Passes:
        if (!ParseNumber<uint32_t>(value, 3, 100, &command.passes))
            return bad("3..100");
        return "";
    case OptionId::Device:
        if (value.empty())
            return bad("a device path");
        command.device = value;
        return "";
    case OptionId::ZAsciiStations:
        if (value == "none")
            command.zasciiStations.clear();
        else if (!ParseNumberList(value, 1, 255, &command.zasciiStations))
            return bad("station numbers 1..255 separated by commas, or none");
        return "";
    case OptionId::LineRate:
        command.lineRate = true;
        return "";
    case OptionId::ReplyDelay:
        if (!ParseNumber<uint32_t>(value, 0, 60000, &command.replyDelayMs))
            return bad("milliseconds, 0..60000");
        return "";
    case OptionId::ReplyEnd:
        return PortOption(command, "reply-end", "ReplyEnd", value);
    case OptionId::InterRequestDelay:
        return PortOption(command, "inter-request-delay", "InterRequestDelayMs", value);
    case OptionId::RecoveryGuard:
        return PortOption(command, "recovery-guard", "RecoveryGuardMs", value);
    case OptionId::CacheMaxAge:
        return PortOption(command, "cache-max-age", "CacheMaxAgeMs", value);
    case OptionId::DemoteAfter:
        return PortOption(command, "demote-after", "DemoteAfterFailures", value);
    case OptionId::Demotion:
        return PortOption(command, "demotion", "DemotionMs", value);
    case OptionId::Rs485Control:
        return PortOption(command, "rs485-control", "Rs485", value);
    case OptionId::RtsBeforeSend:
        return PortOption(command, "rts-before-send", "RtsBeforeSendMs", value);
    case OptionId::Echo:
        return PortOption(command, "echo", "Echo", "on");
    case OptionId::RtsAfterSend:
        return PortOption(command, "rts-after-send", "RtsAfterSendMs", value);
    case OptionId::Duration: {
        int64_t duration = 0;
        if (!ParseNumber<int64_t>(value, 0, int64_t{1} << 40, &duration))
            return bad("milliseconds");
        command.durationMs = duration;
        return "";
    }
    }
    return "unhandled option " + name;
}

// Why getopt refused the word at `index`: an option of another command, an
// unknown one, a flag given a value or a missing value.
std::string Refusal(const std::string &word, int code, const std::string &command) {
    std::string name = word;
    const size_t equals = name.find('=');
    const bool inlineValue = name.rfind("--", 0) == 0 && equals != std::string::npos;
    if (inlineValue)
        name = name.substr(0, equals);
    const OptionSpec *known = nullptr;
    if (name.rfind("--", 0) == 0) {
        known = FindOption(name.substr(2));
    } else if (name.size() >= 2) {
        for (const OptionSpec &option : kOptions) {
            if (option.shortName == name[1])
                known = &option;
        }
        name = name.substr(0, 2);
    }
    if (code == ':')
        return "option " + name + " needs a value";
    if (known != nullptr && inlineValue && known->valueName == nullptr && (known->commands & FindCommand(command)->bit))
        return "option " + name + " takes no value";
    std::string owners;
    for (const CommandSpec &other : kCommands) {
        if (known != nullptr && (known->commands & other.bit) != 0)
            owners += (owners.empty() ? "" : ", ") + std::string(other.name);
    }
    return "unknown option " + name + " for '" + command + "'" +
           (owners.empty() ? "" : " (an option of " + owners + ")");
}

} // namespace

int16_t DataTypeForName(const std::string &name) {
    const std::string lower = Lower(name);
    for (const TypeName &type : kTypeNames) {
        if (lower == type.name)
            return type.code;
    }
    return 0;
}

const char *DataTypeName(int16_t dataType) {
    for (const TypeName &type : kTypeNames) {
        if (type.code == dataType)
            return type.name;
    }
    return "?";
}

int32_t BaudIndexFor(uint32_t baud) {
    // The host's rate table is the driver's; an index past it gives 0xFFFFFFFF.
    constexpr uint32_t kPastTheTable = 0xFFFFFFFFu;
    for (uint32_t i = 0; BaudRateForIndex(i) != kPastTheTable; ++i) {
        if (BaudRateForIndex(i) == baud)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t ParityIndexFor(const std::string &parity) {
    const std::string lower = Lower(parity);
    for (size_t i = 0; i < sizeof kParityTable / sizeof kParityTable[0]; ++i) {
        if (lower == kParityTable[i])
            return static_cast<int32_t>(i);
    }
    return -1;
}

CommSettings MakeCommSettings(const LineOptions &line, int16_t portIndex) {
    CommSettings settings{};
    settings.Port = portIndex;
    settings.BaudIndex = static_cast<uint32_t>(BaudIndexFor(line.baud));
    settings.EightDataBits = line.dataBits == 8 ? 1 : 0;
    settings.TwoStopBits = line.stopBits == 2 ? 1 : 0;
    settings.ParityIndex = static_cast<int16_t>(ParityIndexFor(line.parity));
    settings.DirectionMode = line.rs485 ? 1 : 0;
    settings.TimeoutMs = line.timeoutMs;
    return settings;
}

bool ParseNumberList(const std::string &text, int32_t low, int32_t high, std::vector<int32_t> *out) {
    std::vector<int32_t> numbers;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        int32_t first = 0;
        int32_t last = 0;
        if (dash == std::string::npos) {
            if (!ParseNumber<int32_t>(item, low, high, &first))
                return false;
            last = first;
        } else if (!ParseNumber<int32_t>(item.substr(0, dash), low, high, &first) ||
                   !ParseNumber<int32_t>(item.substr(dash + 1), low, high, &last) || last < first) {
            return false;
        }
        for (int32_t number = first; number <= last; ++number) {
            if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
                numbers.push_back(number);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *out = numbers;
    return true;
}

std::string VersionText() {
    return std::string("veltramor ") + VELTRAMOR_VERSION;
}

std::string UsageText(CommandKind kind) {
    std::ostringstream text;
    const CommandSpec *only = FindCommand(kind);
    if (only != nullptr) {
        text << "usage: veltramor " << only->name << ' ' << only->synopsis << "\n"
             << only->summary << "\n\noptions:\n"
             << OptionLines(only->bit);
        if ((only->bit & (kLine)) != 0)
            text << "\n" << kTagHelp;
        return text.str();
    }
    const char *lead = "usage: ";
    for (const CommandSpec &command : kCommands) {
        text << lead << "veltramor " << command.name << ' ' << command.synopsis << '\n';
        lead = "       ";
    }
    text << "       veltramor --version | COMMAND --help\n\noptions:\n" << OptionLines(kEvery) << '\n' << kTagHelp;
    text << "poll --count 0 polls until Ctrl-C; a first Ctrl-C ends the call under way and shows the statistics,\n"
            "a second one ends the tool at once. A Modbus poll first runs one silent pass in which the driver\n"
            "learns the tags; the passes shown follow it.\n";
    return text.str();
}

std::string ManualPage() {
    // roff: a backslash starts an escape and a leading dot or quote a request.
    const auto roff = [](const std::string &plain) {
        std::string out;
        for (char c : plain) {
            if (c == '\\')
                out += "\\e";
            else if (c == '-')
                out += "\\-";
            else
                out += c;
        }
        if (!out.empty() && (out[0] == '.' || out[0] == '\''))
            out = "\\&" + out;
        return out;
    };
    std::ostringstream page;
    page << ".TH VELTRAMOR 1 \"\" \"" << roff(VersionText()) << "\" \"User Commands\"\n"
         << ".SH NAME\nveltramor \\- poll, write and simulate Modbus RTU and Z\\-ASCII devices through the "
            "Veltramor drivers\n.SH SYNOPSIS\n";
    for (const CommandSpec &command : kCommands)
        page << ".B veltramor " << command.name << "\n" << roff(command.synopsis) << "\n.br\n";
    page << ".SH COMMANDS\n";
    for (const CommandSpec &command : kCommands)
        page << ".TP\n.B " << command.name << "\n" << roff(command.summary) << "\n";
    page << ".SH OPTIONS\n";
    for (const OptionSpec &option : kOptions) {
        page << ".TP\n.B " << roff(OptionLabel(option)) << "\n" << roff(option.help) << " (";
        const char *separator = "";
        for (const CommandSpec &command : kCommands) {
            if ((option.commands & command.bit) != 0) {
                page << separator << command.name;
                separator = ", ";
            }
        }
        page << ")\n";
    }
    page << ".SH TAGS AND EXIT CODES\n.nf\n" << roff(kTagHelp) << ".fi\n";
    return page.str();
}

namespace {

// getopt_long's tables for one command's options only.
struct OptionTables {
    std::vector<option> longOptions;
    std::string shortOptions = ":"; // a missing value is reported as ':'
};

OptionTables TablesFor(const CommandSpec &entry) {
    OptionTables tables;
    for (const OptionSpec &option : kOptions) {
        if ((option.commands & entry.bit) == 0)
            continue;
        const int hasArg = option.valueName != nullptr ? required_argument : no_argument;
        const int code = 256 + static_cast<int>(&option - kOptions);
        tables.longOptions.push_back({option.longName, hasArg, nullptr, code});
        if (option.shortName != 0) {
            tables.shortOptions += option.shortName;
            if (hasArg == required_argument)
                tables.shortOptions += ':';
        }
    }
    tables.longOptions.push_back({nullptr, 0, nullptr, 0});
    return tables;
}

// Applies the command's options in `args` (the command's name first) to
// `command`; the words left after them go to `operands`. The problem as the
// tool reports it; empty when the options are fine. Help and version end the
// scan at once.
std::string ApplyOptions(const std::vector<std::string> &args, const CommandSpec &entry, ToolCommand &command,
                         std::vector<std::string> &operands) {
    const std::string &name = args[0];
    OptionTables tables = TablesFor(entry);
    std::vector<std::string> words(args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    optind = 0; // a fresh scan, also after an earlier parse
    opterr = 0;
    for (;;) {
        const int code =
            getopt_long(argc, argv.data(), tables.shortOptions.c_str(), tables.longOptions.data(), nullptr);
        if (code == -1)
            break;
        if (code == '?' || code == ':') {
            // A refused short option is named by optopt; a long one is the
            // word getopt has just moved past (argv is permuted in place).
            const bool shortOption = optopt > 0 && optopt < 256;
            const std::string word = shortOption ? std::string("-") + static_cast<char>(optopt)
                                                 : std::string(argv[static_cast<size_t>(std::max(optind - 1, 1))]);
            return Refusal(word, code, name);
        }
        const OptionSpec *option = nullptr;
        if (code >= 256) {
            option = &kOptions[code - 256];
        } else {
            for (const OptionSpec &candidate : kOptions) {
                if (candidate.shortName == code && (candidate.commands & entry.bit) != 0)
                    option = &candidate;
            }
        }
        if (option == nullptr)
            return "unknown option for '" + name + "'";
        const std::string error = Apply(*option, optarg != nullptr ? optarg : "", command);
        if (!error.empty())
            return error;
        if (command.kind == CommandKind::Help || command.kind == CommandKind::Version)
            return std::string();
    }
    for (int i = optind; i < argc; ++i)
        operands.push_back(argv[static_cast<size_t>(i)]);
    return std::string();
}

// Checks the words after the options and takes them in as the command's
// tags; the problem, or empty.
std::string TakeOperands(const std::string &name, const CommandSpec &entry, const std::vector<std::string> &operands,
                         ToolCommand &command) {
    const bool takesLine = (entry.bit & kLine) != 0;
    if (!takesLine)
        return operands.empty() ? std::string() : "unexpected argument '" + operands.front() + "'";
    if (command.line.port.empty())
        return name + " needs --port DEVICE";
    if (operands.empty() && command.kind != CommandKind::Scan)
        return name + " needs at least one tag";
    if (command.kind == CommandKind::Scan && operands.size() > 1)
        return "scan probes with one tag, got " + std::to_string(operands.size());
    for (const std::string &text : operands) {
        std::string error;
        if (!ParseTagArgumentText(text, command.kind == CommandKind::Write, &command.tags, &error))
            return error;
    }
    return std::string();
}

} // namespace

ParsedCommandLine ParseToolArguments(const std::vector<std::string> &args) {
    ParsedCommandLine result;
    ToolCommand &command = result.command;
    const auto finish = [&result](const std::string &problem) {
        result.ok = problem.empty();
        result.error = problem;
        return result;
    };

    if (args.empty())
        return finish("no command given");
    const std::string &name = args[0];
    if (name == "help" || name == "--help" || name == "-h") {
        command.kind = CommandKind::Help;
        return finish(std::string());
    }
    if (name == "--version" || name == "-V") {
        command.kind = CommandKind::Version;
        return finish(std::string());
    }
    const CommandSpec *entry = FindCommand(name);
    if (entry == nullptr)
        return finish("unknown command '" + name + "'");
    command.kind = entry->kind;

    std::vector<std::string> operands;
    const std::string problem = ApplyOptions(args, *entry, command, operands);
    if (!problem.empty() || command.kind == CommandKind::Help || command.kind == CommandKind::Version)
        return finish(problem);
    return finish(TakeOperands(name, *entry, operands, command));
}
