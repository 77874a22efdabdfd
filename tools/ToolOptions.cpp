/*
 * Turns the tool's command line into a ToolCommand and makes the usage texts and the manual page,
 * all from the tables kOptions and kCommands. ParseToolArguments finds the command, ApplyOptions
 * lets getopt_long find the options and runs each one's apply step, and TakeOperands then checks
 * what depends on several options and turns the remaining words into tags, by way of the map file
 * if one is given. A step reports a problem as text, empty for none, and the first problem ends
 * the parse. getopt's global variables are shared state, so only one parse may run at a time.
 */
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
#include "tools/TagMap.h"

#ifndef VELTRAMOR_VERSION
// Used when the build passes no version, so that VersionText and the manual page's title still
// have a text.
#define VELTRAMOR_VERSION "unknown"
#endif

namespace {

// The position is the value: ParityIndexFor returns it and MakeCommSettings stores it as
// ParityIndex, so odd is 0, even 1, none 2, mark 3 and space 4. Reordering the names would change
// the parity of the port.
const char *const kParityTable[] = {"odd", "even", "none", "mark", "space"};

struct TypeName {
    const char *name;
    int16_t code;
};

// Read in both directions, by DataTypeForName and DataTypeName. The names must be lower case,
// because the user's text is lowered before it is compared.
const TypeName kTypeNames[] = {{"bit", DT_BIT}, {"short", DT_SHORT}, {"word", DT_WORD},
                               {"bcd", DT_BCD}, {"long", DT_LONG},   {"float", DT_FLOAT}};

// The commands as bits of an option's command set.
enum : unsigned {
    kDemo = 1u << 0,
    kPoll = 1u << 1,
    kWrite = 1u << 2,
    kSimulate = 1u << 3,
    kScan = 1u << 4,
    kRegister = 1u << 5,
    kUnregister = 1u << 6,
    kSniff = 1u << 7,
    // The commands that send requests on a line. Besides marking options, this set makes
    // TakeOperands ask for a port or a remote, and makes UsageText add the help on tags. sniff is
    // not in it and has its own check of the port.
    kLine = kPoll | kWrite | kScan,
    kTraced = kDemo | kLine | kSimulate | kSniff,
    // Covers every command bit, so an option marked with it is accepted everywhere, and UsageText
    // lists all options by passing it.
    kEvery = kTraced | kRegister | kUnregister,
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
    Remote,
    Reconnect,
    InterRequestDelay,
    RecoveryGuard,
    CacheMaxAge,
    DemoteAfter,
    Demotion,
    Rs485Control,
    RtsBeforeSend,
    Echo,
    RtsAfterSend,
    Pcap,
    Probe,
    MatchFormat,
    WordOrder,
    MaxBlockRegisters,
    MaxBlockBits,
    HoleRetry,
    Holes,
    MaxRegisters,
    Map,
    Watch,
    Plot,
    Framing,
    Planning,
    LimitedStations,
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A decimal number without sign within [low, high].
template <typename Number> bool ParseNumber(const std::string &text, Number low, Number high, Number *out) {
    // from_chars would take a minus sign for a signed type; wanting a digit first refuses "-5" and
    // the empty text alike.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    Number value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach the end of the text, so "100ms" is refused, and a value too large for
    // Number comes back as an error code instead of wrapping. `out` keeps its old value on each of
    // these failures.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// One option as given on the command line, for its parse step.
struct GivenOption {
    const char *longName;
    // A reference, so a GivenOption is good only while the caller's string lives. ApplyOptions
    // builds one for each option and the steps copy what they keep.
    const std::string &value;
    ToolCommand &command;

    // "bad value 'x' for --name (expected)".
    std::string Bad(const std::string &expected) const {
        return "bad value '" + value + "' for --" + longName + " (" + expected + ")";
    }
};

// An option's parse step: applies the value to the command; empty when
// accepted, else the reason. Only form and ranges are checked here.
using ApplyStep = std::string (*)(const GivenOption &given);

// A number within [low, high] into `out`.
template <typename Number>
std::string TakeNumber(const GivenOption &given, Number low, Number high, Number *out, const char *expected) {
    return ParseNumber<Number>(given.value, low, high, out) ? std::string() : given.Bad(expected);
}

// A port option as the module's options file writes it; the file's own
// reading checks the value, so the tool takes exactly what the module takes.
std::string TakePortOption(const GivenOption &given, const std::string &key) {
    // "--reconnect 500" becomes the line "ReconnectMs=500". It is parsed under a section header of
    // its own only to collect problems; the parsed result is dropped.
    const std::string line = key + "=" + given.value;
    const PortOptionsFile checked = PortOptionsFile::Parse("[default]\n" + line + "\n");
    if (!checked.Problems().empty()) {
        const std::string &problem = checked.Problems().front();
        // Keeps what follows the last ": " of the first problem, or the whole problem if there is
        // none, and puts the option's own name in front, since the user typed no options file.
        const size_t colon = problem.rfind(": ");
        return std::string("--") + given.longName + " " + given.value + ": " +
               (colon == std::string::npos ? problem : problem.substr(colon + 2));
    }
    // Lines are kept in the order given, and an option given twice leaves two lines.
    given.command.portOptions.push_back(line);
    return "";
}

// The items of a comma-separated list (`list`), or the text as one item; an
// empty item stays in, for the caller to refuse.
std::vector<std::string> SplitList(const std::string &text, bool list) {
    // The result has at least one item, even for an empty text, so the callers may use front()
    // once their loop has accepted the items. "a,,b" gives "a", "" and "b".
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        // Without `list` the comma is not looked for, so "9600,19200" stays one item and then
        // fails as a number. That is how a list is refused for commands other than scan.
        const size_t comma = list ? text.find(',', start) : std::string::npos;
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

// Whether the command searches for the line's settings (sniff, scan).
bool SearchesSettings(const ToolCommand &command) {
    return command.kind == CommandKind::Sniff || command.kind == CommandKind::Scan;
}

// The host's rate table, which the driver holds: "110 300 ... 256000".
std::string BaudRateList() {
    constexpr uint32_t kPastTheTable = 0xFFFFFFFFu; // an index past the table gives this
    std::string list;
    // Walks the table until the index runs off its end. kOptions calls this while it is being
    // initialised, so BaudRateForIndex is called before main and must work by then.
    for (uint32_t i = 0; BaudRateForIndex(i) != kPastTheTable; ++i)
        list += (list.empty() ? "" : " ") + std::to_string(BaudRateForIndex(i));
    return list;
}

// "4x11-4x14,3x30": elements of the four Modbus areas, alone or as ranges.
bool ParseSimulatedHoles(const std::string &text, std::vector<SimulatedHoles> *holes) {
    static const char *const kAreas[] = {"0x", "1x", "3x", "4x"};
    // Splits one element into its area and its number: "4x11" gives area 3, the position in
    // kAreas, and number 11. Anything but a known prefix followed by 1..65536 is refused.
    auto element = [](const std::string &item, int16_t *area, uint32_t *number) {
        // Two characters of prefix and at least one digit; this also keeps substr(2) within the
        // string.
        if (item.size() < 3)
            return false;
        for (int16_t i = 0; i < 4; ++i)
            if (Lower(item.substr(0, 2)) == kAreas[i] && ParseNumber<uint32_t>(item.substr(2), 1, 65536, number)) {
                *area = i;
                return true;
            }
        return false;
    };
    // Collected apart from `holes`, so that a bad item late in the list leaves the caller's holes
    // unchanged.
    std::vector<SimulatedHoles> parsed;
    for (const std::string &item : SplitList(text, true)) {
        const size_t dash = item.find('-');
        int16_t area = 0;
        int16_t lastArea = 0;
        uint32_t first = 0;
        uint32_t last = 0;
        // With no dash, substr gets npos as its length and takes the whole item, so a single
        // element and the start of a range share this call.
        if (!element(item.substr(0, dash), &area, &first))
            return false;
        last = first;
        // Both ends must name the same area and may not run backwards: "4x11-3x14" and "4x14-4x11"
        // are refused, while "4x11-4x11" is one element.
        if (dash != std::string::npos &&
            (!element(item.substr(dash + 1), &lastArea, &last) || lastArea != area || last < first))
            return false;
        // Elements count from 1 and the stored addresses from 0, so 4x11-4x14 becomes area 3, 10
        // to 13. The subtraction also lets 65536 fit into 16 bits, as 65535.
        parsed.push_back(SimulatedHoles{area, static_cast<uint16_t>(first - 1), static_cast<uint16_t>(last - 1)});
    }
    *holes = parsed;
    return true;
}

// Rates past the host's table that ports run at (USB adapters, fast UARTs):
// the host's record cannot carry them, the port option BaudRate does.
const uint32_t kRatesPastTheTable[] = {230400, 460800, 921600};

// The one table of options: getopt_long's table, the usage texts, the
// manual page and each option's parse step are all made from it.
struct OptionSpec {
    OptionId id;
    const char *longName;
    char shortName;        // 0: none
    const char *valueName; // null: a flag
    // The commands that accept the option. The others leave it out of their getopt tables and
    // their usage text.
    unsigned commands;
    // A string and not a literal pointer, because the help of --baud is put together at start-up
    // from the driver's rate table.
    std::string help;
    ApplyStep apply;
};

// The order of the rows is the order in the usage and the manual page, and a row's index gives its
// getopt code. Long names must be unique over the whole table, because FindOption returns the
// first match whatever the command. A short letter must be unique too, since Refusal looks it up
// across all commands.
const OptionSpec kOptions[] = {
    {OptionId::Help, "help", 'h', nullptr, kEvery, "show the usage of the command and exit",
     [](const GivenOption &given) {
         // The command has to be saved before `kind` is overwritten; the other way round helpFor
         // would be Help and the command's own usage would be lost.
         given.command.helpFor = given.command.kind;
         given.command.kind = CommandKind::Help;
         return std::string();
     }},
    {OptionId::Version, "version", 'V', nullptr, kEvery, "show the version and exit",
     [](const GivenOption &given) {
         given.command.kind = CommandKind::Version;
         return std::string();
     }},
    {OptionId::Protocol, "protocol", 'P', "modbus|zascii", kLine | kSniff, "driver (default modbus)",
     [](const GivenOption &given) {
         const std::string lower = Lower(given.value);
         if (lower == "modbus")
             given.command.protocol = Protocol::Modbus;
         else if (lower == "zascii" || lower == "z-ascii")
             given.command.protocol = Protocol::ZAscii;
         else
             return given.Bad("modbus or zascii");
         return std::string();
     }},
    {OptionId::Port, "port", 'p', "DEVICE", kLine | kSniff, "serial device: /dev/ttyUSB0, /dev/pts/3; COM3 on Windows",
     [](const GivenOption &given) {
         if (given.value.empty())
             return given.Bad("a device");
         given.command.line.port = given.value;
         return std::string();
     }},
    {OptionId::Baud, "baud", 'b', "RATE", kLine | kSimulate | kSniff,
     BaudRateList() +
         " (default 9600); also 230400 460800 921600, set through the port option BaudRate; sniff: also auto; "
         "scan: also auto or a list 9600,19200",
     [](const GivenOption &given) {
         ToolCommand &command = given.command;
         // "auto" leaves the rate and the list alone and only sets the flag. A rate given later
         // clears the flag again, so the last --baud decides.
         if (SearchesSettings(command) && Lower(given.value) == "auto") {
             command.autoBaud = true;
             return std::string();
         }
         // scan takes a list of rates, tried in turn.
         std::vector<uint32_t> rates;
         for (const std::string &item : SplitList(given.value, command.kind == CommandKind::Scan)) {
             uint32_t rate = 0;
             // A rate passes if the host's table has it or if it is one of the three past the
             // table, so 230400 is accepted although BaudIndexFor gives -1 for it.
             if (!ParseNumber<uint32_t>(item, 1, std::numeric_limits<uint32_t>::max(), &rate) ||
                 (BaudIndexFor(rate) < 0 && !IsRatePastTheTable(rate)))
                 return given.Bad(BaudRateList() + " 230400 460800 921600");
             rates.push_back(rate);
         }
         // The first rate also becomes the line's rate, and the list is filled only when there is
         // a choice: "9600,19200" gives baud 9600 and both in baudList, "9600" gives baud 9600 and
         // an empty list.
         command.line.baud = rates.front();
         command.baudList = rates.size() > 1 ? rates : std::vector<uint32_t>();
         command.autoBaud = false;
         return std::string();
     }},
    {OptionId::DataBits, "data-bits", 'd', "7|8", kLine | kSimulate | kSniff,
     "data bits (default 8; 7 only for Z-ASCII and the simulator)",
     [](const GivenOption &given) {
         // Only the form is checked. Whether 7 bits suit the protocol waits for TakeOperands,
         // because --protocol may still follow.
         if (given.value != "7" && given.value != "8")
             return given.Bad("7 or 8");
         given.command.line.dataBits = given.value == "7" ? 7 : 8;
         return std::string();
     }},
    {OptionId::Parity, "parity", 0, "none|odd|even|mark|space", kLine | kSimulate | kSniff,
     "parity (default none); sniff: also auto; scan: also auto or a list none,even",
     [](const GivenOption &given) {
         ToolCommand &command = given.command;
         if (SearchesSettings(command) && Lower(given.value) == "auto") {
             command.autoParity = true;
             return std::string();
         }
         std::vector<std::string> parities;
         for (const std::string &item : SplitList(given.value, command.kind == CommandKind::Scan)) {
             if (ParityIndexFor(item) < 0)
                 return given.Bad("none, odd, even, mark or space");
             // Stored in lower case, because ApplyLineFormat compares the name exactly: "Even"
             // kept as typed would set no parity there.
             parities.push_back(Lower(item));
         }
         command.line.parity = parities.front();
         command.parityList = parities.size() > 1 ? parities : std::vector<std::string>();
         command.autoParity = false;
         return std::string();
     }},
    {OptionId::StopBits, "stop-bits", 's', "1|2", kLine | kSimulate | kSniff, "stop bits (default 1)",
     [](const GivenOption &given) {
         if (given.value != "1" && given.value != "2")
             return given.Bad("1 or 2");
         given.command.line.stopBits = given.value == "2" ? 2 : 1;
         return std::string();
     }},
    {OptionId::Rs485, "rs485", 0, nullptr, kLine, "raise RTS around each request (RS-485 direction control)",
     [](const GivenOption &given) {
         given.command.line.rs485 = true;
         return std::string();
     }},
    {OptionId::Timeout, "timeout", 't', "MS", kLine,
     "reply time-out in milliseconds (default 1000; scan: 100, with --reply-end frame)",
     [](const GivenOption &given) {
         // Tells a time-out the user chose from the default, which timeoutMs alone cannot do when
         // both are 1000.
         given.command.timeoutGiven = true;
         return TakeNumber<int32_t>(given, 0, 600000, &given.command.line.timeoutMs, "milliseconds, 0..600000");
     }},
    {OptionId::ReplyEnd, "reply-end", 0, "quiet|frame", kLine,
     "port option ReplyEnd: frame ends a reply as soon as it is complete (the tool's default), quiet when the "
     "line has been quiet (the module's default, which a host gets unless its options file says frame)",
     [](const GivenOption &given) { return TakePortOption(given, "ReplyEnd"); }},
    {OptionId::Remote, "remote", 0, "URL", kLine,
     "port option Remote: a line over the network instead of --port: tcp://HOST:PORT (a serial device server), "
     "rfc2217://HOST:PORT (the same, with the server's port set by RFC 2217), modbus-tcp://HOST:PORT "
     "(Modbus/TCP); Linux only so far",
     [](const GivenOption &given) {
         // Kept in the line options as well as in the port options, because TakeOperands accepts a
         // remote in place of --port and looks for it there.
         given.command.line.remote = given.value;
         return TakePortOption(given, "Remote");
     }},
    {OptionId::Reconnect, "reconnect", 0, "MS", kLine,
     "port option ReconnectMs: a lost remote connection is tried again at most once in this time (default 2000)",
     [](const GivenOption &given) { return TakePortOption(given, "ReconnectMs"); }},
    {OptionId::InterRequestDelay, "inter-request-delay", 0, "MS", kLine,
     "port option InterRequestDelayMs: a pause before every request (default 0)",
     [](const GivenOption &given) { return TakePortOption(given, "InterRequestDelayMs"); }},
    {OptionId::RecoveryGuard, "recovery-guard", 0, "MS|timeout", kLine,
     "port option RecoveryGuardMs: quiet wanted after a failure (default: the time-out)",
     [](const GivenOption &given) { return TakePortOption(given, "RecoveryGuardMs"); }},
    {OptionId::CacheMaxAge, "cache-max-age", 0, "MS", kLine,
     "port option CacheMaxAgeMs: oldest cached value handed out (default 10000)",
     [](const GivenOption &given) { return TakePortOption(given, "CacheMaxAgeMs"); }},
    {OptionId::DemoteAfter, "demote-after", 0, "N", kLine,
     "port option DemoteAfterFailures: failures in a row that demote a station (default 0, never)",
     [](const GivenOption &given) { return TakePortOption(given, "DemoteAfterFailures"); }},
    {OptionId::Demotion, "demotion", 0, "MS", kLine,
     "port option DemotionMs: how long a demoted station's calls fail at once (default 0)",
     [](const GivenOption &given) { return TakePortOption(given, "DemotionMs"); }},
    {OptionId::Rs485Control, "rs485-control", 0, "rts|kernel|toggle", kLine,
     "port option Rs485: with --rs485, who drives RTS: the driver (default), the serial driver's RS-485 mode "
     "(Linux), the port's RTS toggle (Windows)",
     [](const GivenOption &given) { return TakePortOption(given, "Rs485"); }},
    {OptionId::RtsBeforeSend, "rts-before-send", 0, "MS", kLine,
     "port option RtsBeforeSendMs: with --rs485-control kernel, RTS up this long before the request (default 0)",
     [](const GivenOption &given) { return TakePortOption(given, "RtsBeforeSendMs"); }},
    {OptionId::Echo, "echo", 0, nullptr, kLine,
     "port option Echo=on: the line echoes each request; the echo is read back and checked",
     [](const GivenOption &given) {
         // The flag has no value of its own, so a second GivenOption carries "on" under the same
         // option name. The string is a named local because GivenOption holds only a reference to
         // it.
         const std::string on = "on";
         return TakePortOption(GivenOption{given.longName, on, given.command}, "Echo");
     }},
    {OptionId::RtsAfterSend, "rts-after-send", 0, "MS", kLine,
     "port option RtsAfterSendMs: RTS held after a request's last character with --rs485 (default 5)",
     [](const GivenOption &given) { return TakePortOption(given, "RtsAfterSendMs"); }},
    {OptionId::Planning, "planning", 0, "fixed|wide", kLine,
     "port option Planning: wide reads a station's registers and pairs together in the cheapest requests "
     "(default fixed)",
     [](const GivenOption &given) { return TakePortOption(given, "Planning"); }},
    {OptionId::WordOrder, "word-order", 0, "high-first|low-first", kLine,
     "port option WordOrder: which register of a long or float holds its high 16 bits (default high-first)",
     [](const GivenOption &given) { return TakePortOption(given, "WordOrder"); }},
    {OptionId::MaxBlockRegisters, "max-block-registers", 0, "N", kLine,
     "port option MaxBlockRegisters: the most registers one Modbus read asks for, 1..125",
     [](const GivenOption &given) { return TakePortOption(given, "MaxBlockRegisters"); }},
    {OptionId::MaxBlockBits, "max-block-bits", 0, "N", kLine,
     "port option MaxBlockBits: the most coils or discrete inputs one Modbus read asks for, 1..2000",
     [](const GivenOption &given) { return TakePortOption(given, "MaxBlockBits"); }},
    {OptionId::HoleRetry, "hole-retry-ms", 0, "MS", kLine,
     "port option HoleRetryMs: how often a refused Modbus element is asked for again (default 600000; 0 never)",
     [](const GivenOption &given) { return TakePortOption(given, "HoleRetryMs"); }},
    {OptionId::Station, "station", 'a', "N[,N...]", kPoll | kWrite,
     "device addresses: Modbus 0..254, Z-ASCII 1..255 (default 1); a tag STATION:TAG names its own",
     [](const GivenOption &given) {
         // The driver checks each number; here only the list's form.
         const std::string &value = given.value;
         // Refuses an empty item wherever it stands: ",1", "1,", and "1,,2". The text is stored as
         // typed, without being split into numbers.
         if (value.empty() || value.front() == ',' || value.back() == ',' || value.find(",,") != std::string::npos)
             return given.Bad("device addresses separated by commas");
         given.command.station = value;
         return std::string();
     }},
    {OptionId::Stations, "stations", 0, "LIST", kScan | kSimulate,
     "scan: the stations to probe, such as 1-247 or 1,2,7 (default 1-247); simulate: the Modbus stations "
     "(default 1,2)",
     [](const GivenOption &given) {
         // For scan the list is parsed only as a check and kept as text. Its bounds 0..255 take in
         // the addresses of both protocols, since --protocol may come later on the command line;
         // simulate names Modbus stations only and keeps the numbers.
         if (given.command.kind == CommandKind::Scan) {
             std::vector<int32_t> stations;
             if (!ParseNumberList(given.value, 0, 255, &stations))
                 return given.Bad("station numbers and ranges such as 1-10,20");
             given.command.scanStations = given.value;
         } else if (!ParseNumberList(given.value, 1, 247, &given.command.modbusStations)) {
             return given.Bad("station numbers 1..247 separated by commas");
         }
         return std::string();
     }},
    {OptionId::Interval, "interval", 'i', "MS", kPoll,
     "period from the start of one pass to the next in milliseconds (default 1000)",
     [](const GivenOption &given) {
         return TakeNumber<uint32_t>(given, 0, 86400000, &given.command.intervalMs, "milliseconds, 0..86400000");
     }},
    {OptionId::Count, "count", 'c', "N", kPoll, "passes shown (default 1; 0 polls until Ctrl-C)",
     [](const GivenOption &given) {
         // TakeOperands needs to know this for --watch: alone it polls without end, while "--watch
         // --count 5" keeps the 5.
         given.command.countGiven = true;
         return TakeNumber<uint32_t>(given, 0, 1000000000, &given.command.count, "a number of passes, 0 for no end");
     }},
    {OptionId::Format, "format", 'f', "table|csv|json", kPoll | kScan | kSniff,
     "output: a table, or one CSV or JSON record per tag per pass (sniff: per frame)",
     [](const GivenOption &given) {
         const std::string lower = Lower(given.value);
         if (lower == "table")
             given.command.format = OutputFormat::Table;
         else if (lower == "csv")
             given.command.format = OutputFormat::Csv;
         else if (lower == "json")
             given.command.format = OutputFormat::Json;
         else
             return given.Bad("table, csv or json");
         return std::string();
     }},
    {OptionId::Hex, "hex", 'x', nullptr, kPoll | kWrite, "show register values as raw hexadecimal",
     [](const GivenOption &given) {
         given.command.hex = true;
         return std::string();
     }},
    {OptionId::Trace, "trace", 'T', nullptr, kTraced, "show every frame written and read, with time stamps",
     [](const GivenOption &given) {
         given.command.trace = true;
         return std::string();
     }},
    {OptionId::Passes, "passes", 'n', "N", kDemo, "demo passes, 3..100 (default 3)",
     [](const GivenOption &given) { return TakeNumber<uint32_t>(given, 3, 100, &given.command.passes, "3..100"); }},
    {OptionId::Device, "device", 'D', "PATH", kSimulate, "serve an existing serial device instead of a new pty",
     [](const GivenOption &given) {
         if (given.value.empty())
             return given.Bad("a device path");
         given.command.device = given.value;
         return std::string();
     }},
    {OptionId::ZAsciiStations, "zascii-stations", 0, "LIST|none", kSimulate, "Z-ASCII instruments (default 5)",
     [](const GivenOption &given) {
         // An empty list is a valid choice here, but ParseNumberList refuses an empty text, so the
         // word "none" has to be handled before it.
         if (given.value == "none")
             given.command.zasciiStations.clear();
         else if (!ParseNumberList(given.value, 1, 255, &given.command.zasciiStations))
             return given.Bad("station numbers 1..255 separated by commas, or none");
         return std::string();
     }},
    {OptionId::LineRate, "line-rate", 0, nullptr, kSimulate, "pace the replies at the baud rate",
     [](const GivenOption &given) {
         given.command.lineRate = true;
         return std::string();
     }},
    {OptionId::ReplyDelay, "reply-delay", 0, "MS", kSimulate, "turn-round delay before each reply (default 0)",
     [](const GivenOption &given) {
         return TakeNumber<uint32_t>(given, 0, 60000, &given.command.replyDelayMs, "milliseconds, 0..60000");
     }},
    {OptionId::Duration, "duration", 0, "MS", kSimulate | kSniff, "serve or listen this long (default: until Ctrl-C)",
     [](const GivenOption &given) {
         // The bound is 1099511627776 ms, roughly 35 years. The shift is done in 64 bits because 1
         // << 40 does not fit an int.
         return TakeNumber<int64_t>(given, 0, int64_t{1} << 40, &given.command.durationMs, "milliseconds");
     }},
    {OptionId::Pcap, "pcap", 0, "FILE", kSniff, "also write the frames to a pcap file (link type USER0, 147)",
     [](const GivenOption &given) {
         if (given.value.empty())
             return given.Bad("a file name");
         given.command.pcapPath = given.value;
         return std::string();
     }},
    {OptionId::Probe, "probe", 0, "TAG[:type]", kScan, "the tag each station is probed with (default 4x1, RPARA0)",
     [](const GivenOption &given) {
         std::string error;
         // The probe goes straight into the command's tags. A second --probe is caught here; a
         // probe together with a plain TAG is caught in TakeOperands, which counts both.
         if (!given.command.tags.empty())
             return std::string("scan probes with one tag");
         if (!ParseTagArgumentText(given.value, false, &given.command.tags, &error))
             return error;
         return std::string();
     }},
    {OptionId::MatchFormat, "match-format", 0, nullptr, kSimulate,
     "answer only a master whose port has the rate, parity and stop bits given (also on a pseudo-terminal)",
     [](const GivenOption &given) {
         given.command.matchFormat = true;
         return std::string();
     }},
    {OptionId::Holes, "holes", 0, "LIST", kSimulate,
     "elements the Modbus stations lack, refused with exception 02: 4x11-4x14,3x30",
     [](const GivenOption &given) {
         if (!ParseSimulatedHoles(given.value, &given.command.holes))
             return given.Bad("elements and ranges of 0x, 1x, 3x or 4x such as 4x11-4x14,3x30");
         return std::string();
     }},
    {OptionId::MaxRegisters, "max-registers", 0, "N", kSimulate,
     "the most registers a Modbus station answers in one read, 1..125; longer reads get exception 03",
     [](const GivenOption &given) {
         return TakeNumber<uint32_t>(given, 1, 125, &given.command.maxRegisters, "1..125");
     }},
    {OptionId::Framing, "framing", 0, "colon|stx", kLine,
     "Z-ASCII framing for the whole command, set through MODE first: colon (':' ... CR LF, the driver's "
     "default) or stx (STX ... ETX)",
     [](const GivenOption &given) {
         const std::string lower = Lower(given.value);
         if (lower != "colon" && lower != "stx")
             return given.Bad("colon or stx");
         // An empty framing means the option was not given, and TakeOperands relies on that when
         // it ties --framing to Z-ASCII.
         given.command.framing = lower;
         return std::string();
     }},
    {OptionId::Watch, "watch", 'w', nullptr, kPoll,
     "redraw the table in place on a terminal, changed values marked *, statistics in a status line "
     "(plain passes when stdout is no terminal); polls until Ctrl-C unless --count is given",
     [](const GivenOption &given) {
         // Its conflict with --format and its effect on the count are settled in TakeOperands, so
         // the order of these options does not matter.
         given.command.watch = true;
         return std::string();
     }},
    {OptionId::Plot, "plot", 0, "FILE.svg|FILE.html", kPoll,
     "write a trend chart of every tag over the run (SVG, or an HTML page around it) at the end or on Ctrl-C",
     [](const GivenOption &given) {
         const std::string lower = Lower(given.value);
         const auto endsWith = [&lower](const std::string &suffix) {
             // Longer than the suffix, not just as long: a file called only ".svg" is refused, and
             // the subtraction below cannot go under zero. Only the comparison uses lower case;
             // the path is stored as typed.
             return lower.size() > suffix.size() &&
                    lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
         };
         if (!endsWith(".svg") && !endsWith(".html") && !endsWith(".htm"))
             return given.Bad("a file name ending in .svg or .html");
         given.command.plotPath = given.value;
         return std::string();
     }},
    {OptionId::Map, "map", 0, "FILE", kPoll | kWrite | kSimulate,
     "a CSV map file naming the tags (name,station,tag,type[,scale,offset,unit,value]); poll: the names to read "
     "(none: every row), write: NAME=VALUE, simulate: the value column's initial values",
     [](const GivenOption &given) {
         if (given.value.empty())
             return given.Bad("a file name");
         // Only the name is taken here. TakeMapTags loads the file after all options are known,
         // because what it makes of the rows depends on the command.
         given.command.mapPath = given.value;
         return std::string();
     }},
    {OptionId::LimitedStations, "limited-stations", 0, "LIST", kSimulate,
     "the Modbus stations --max-registers applies to, such as 3 or 1,3 (default every one)",
     [](const GivenOption &given) {
         if (!ParseNumberList(given.value, 1, 247, &given.command.limitedStations))
             return given.Bad("station numbers 1..247 separated by commas");
         return std::string();
     }},
};

struct CommandSpec {
    CommandKind kind;
    const char *name;
    // One bit, the one that option rows use in their `commands` mask to name this command.
    unsigned bit;
    const char *synopsis; // after "veltramor NAME "
    const char *summary;
};

// Help and Version have no row, so FindCommand gives null for them and UsageText falls back to the
// text for the whole tool. The order is the order in the usage and the manual page.
const CommandSpec kCommands[] = {
    {CommandKind::Demo, "demo", kDemo, "[--passes N] [--trace]",
     "both drivers against the built-in simulator; no hardware needed"},
    {CommandKind::Poll, "poll", kPoll, "-p DEVICE [options] [--] TAG[:type]... | --map FILE [NAME...]",
     "read tags once or in passes; TAG may be a range 4x1-4x20 or a block 4x1,20"},
    {CommandKind::Write, "write", kWrite, "-p DEVICE [options] [--] TAG[:type]=VALUE... | --map FILE NAME=VALUE...",
     "write values; shows the value that was sent"},
    {CommandKind::Scan, "scan", kScan,
     "-p DEVICE [-b auto|LIST] [--parity auto|LIST] [--stations LIST] [--probe TAG | TAG[:type]] [options]",
     "probe stations with one read each (default tag 4x1, RPARA0 for Z-ASCII) at each rate and parity given, "
     "and list those that answer"},
    {CommandKind::Simulate, "simulate", kSimulate,
     "[--device PATH] [--stations LIST] [--zascii-stations LIST|none] [options]",
     "serve simulated Modbus RTU stations and a Z-ASCII instrument on a pseudo-terminal"},
    {CommandKind::Sniff, "sniff", kSniff,
     "-p DEVICE [-b RATE|auto] [--parity P|auto] [-P modbus|zascii] [-f FORMAT] [--pcap FILE] [--duration MS]",
     "listen to a line another master drives (never sends): frames, request and reply pairs, values; "
     "a summary per station at the end"},
    {CommandKind::Register, "register", kRegister, "",
     "Windows: register Veltramor.dll beside the tool as the server of both classes (as regsvr32 does)"},
    {CommandKind::Unregister, "unregister", kUnregister, "",
     "Windows: remove the registry keys of both classes (regsvr32 /u cannot: the DLL has no unregister export)"},
};

// The manual page prints this between .nf and .fi, which keeps the line breaks. Its escaping
// guards only the first character of the whole text, so no later line here may start with a dot or
// a single quote.
const char *const kTagHelp =
    "tags: Modbus 0x1 1x1 3x1 4x1 4x10,5 COMMERROR; Z-ASCII RPARA12 WPARA7 MODE\n"
    "      a range 4x1-4x20 is one tag per element; 4x1,20 reads 20 registers in one request and shows each\n"
    "      2:4x10 reads 4x10 of station 2\n"
    "types: bit short word bcd long float (default bit for 0x, 1x, COMMERROR; short otherwise)\n"
    "exit codes: 0 done; 1 a port could not be opened or a read or write failed; 2 a bad command line or a\n"
    "      tag or station the driver refuses; 130 interrupted (Ctrl-C)\n";

// The pointer goes into the static table and stays good for the whole run; null means that no
// command has exactly this name.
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

// Looks through the options of all commands, not just the current one, so that Refusal can say
// where a misplaced option belongs. The name comes without its dashes.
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
    // The four blanks are as wide as "-x, ", so the long names line up whether or not there is a
    // short one.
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
        // The help starts at column 36. "  -b, --baud RATE" has 17 characters and gets 19 blanks;
        // a label of 36 or more, such as that of --word-order, stands on its own line with the
        // help indented below it.
        if (label.size() < 36)
            label += std::string(36 - label.size(), ' ');
        else
            label += "\n" + std::string(36, ' ');
        text += label + option.help + "\n";
    }
    return text;
}

// Why getopt refused the word at `index`: an option of another command, an
// unknown one, a flag given a value or a missing value.
std::string Refusal(const std::string &word, int code, const std::string &command) {
    std::string name = word;
    const size_t equals = name.find('=');
    // Only a long option can carry its value after an equals sign, so "--hex=1" is cut to "--hex"
    // before the lookup.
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
        // Reduces a short option to its dash and letter, so that a value written against it does
        // not appear in the message.
        name = name.substr(0, 2);
    }
    // Comes before the other reasons because this code already says what is wrong: getopt knew the
    // option, but the words ended before its value.
    if (code == ':')
        return "option " + name + " needs a value";
    // Only a flag of this very command gets this answer; a flag of another command goes on to the
    // list of owners. The lookup of `command` finds a row because ParseToolArguments has already
    // matched the name.
    if (known != nullptr && inlineValue && known->valueName == nullptr && (known->commands & FindCommand(command)->bit))
        return "option " + name + " takes no value";
    std::string owners;
    // Collects the commands that do have the option: "--passes" given to poll is answered with
    // "unknown option --passes for 'poll' (an option of demo)". With no owner the bracket is left
    // out.
    for (const CommandSpec &other : kCommands) {
        if (known != nullptr && (known->commands & other.bit) != 0)
            owners += (owners.empty() ? "" : ", ") + std::string(other.name);
    }
    return "unknown option " + name + " for '" + command + "'" +
           (owners.empty() ? "" : " (an option of " + owners + ")");
}

} // namespace

// Upper and lower case are the same here; a name that is not in the table gives 0.
int16_t DataTypeForName(const std::string &name) {
    const std::string lower = Lower(name);
    for (const TypeName &type : kTypeNames) {
        if (lower == type.name)
            return type.code;
    }
    return 0;
}

// Gives "?" for an unknown code and not null, so callers such as ParseTagValue can add the result
// to a string without a check.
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
    // Not found is -1, also for the rates that IsRatePastTheTable accepts, so a caller that allows
    // those has to ask both.
    return -1;
}

bool IsRatePastTheTable(uint32_t baud) {
    return std::find(std::begin(kRatesPastTheTable), std::end(kRatesPastTheTable), baud) !=
           std::end(kRatesPastTheTable);
}

// Accepts any case and returns the position in kParityTable, or -1. The parity option uses the -1
// to refuse a name.
int32_t ParityIndexFor(const std::string &parity) {
    const std::string lower = Lower(parity);
    for (size_t i = 0; i < sizeof kParityTable / sizeof kParityTable[0]; ++i) {
        if (lower == kParityTable[i])
            return static_cast<int32_t>(i);
    }
    return -1;
}

CommSettings MakeCommSettings(const LineOptions &line, int16_t portIndex) {
    // The braces zero the whole record, so a field that is not set below is 0 and not left over
    // from the stack.
    CommSettings settings{};
    settings.Port = portIndex;
    // A rate past the host's table, such as 230400, has index -1, which becomes 0xFFFFFFFF here.
    // That is no index of the table; the actual rate has to travel in the port option BaudRate.
    settings.BaudIndex = static_cast<uint32_t>(BaudIndexFor(line.baud));
    settings.EightDataBits = line.dataBits == 8 ? 1 : 0;
    settings.TwoStopBits = line.stopBits == 2 ? 1 : 0;
    settings.ParityIndex = static_cast<int16_t>(ParityIndexFor(line.parity));
    settings.DirectionMode = line.rs485 ? 1 : 0;
    settings.TimeoutMs = line.timeoutMs;
    return settings;
}

// Reads numbers and ranges into one list in order of first appearance: "5,1-3,2" gives 5, 1, 2, 3.
// `out` is replaced only when the whole text is good, so a default in it survives a refusal.
bool ParseNumberList(const std::string &text, int32_t low, int32_t high, std::vector<int32_t> *out) {
    std::vector<int32_t> numbers;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        int32_t first = 0;
        int32_t last = 0;
        // A dash is always taken as a range, never as a sign: "-5" and "5-" are refused because
        // one half is empty. Both halves must lie within the bounds, and "3-1" is refused as
        // running backwards.
        if (dash == std::string::npos) {
            if (!ParseNumber<int32_t>(item, low, high, &first))
                return false;
            last = first;
        } else if (!ParseNumber<int32_t>(item.substr(0, dash), low, high, &first) ||
                   !ParseNumber<int32_t>(item.substr(dash + 1), low, high, &last) || last < first) {
            return false;
        }
        for (int32_t number = first; number <= last; ++number) {
            // A number named twice, alone or through overlapping ranges, is kept once.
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
    // Null for a kind without a row, which is plain help; the text for the whole tool then follows
    // further down.
    const CommandSpec *only = FindCommand(kind);
    if (only != nullptr) {
        // Commands with an empty synopsis, such as register, get no blank after their name.
        text << "usage: veltramor " << only->name << (*only->synopsis != 0 ? " " : "") << only->synopsis << "\n"
             << only->summary << "\n\noptions:\n"
             << OptionLines(only->bit);
        if ((only->bit & (kLine)) != 0)
            text << "\n" << kTagHelp;
        return text.str();
    }
    // The first line starts with "usage: " and the later ones with seven blanks, the same width,
    // so the commands stand in one column.
    const char *lead = "usage: ";
    for (const CommandSpec &command : kCommands) {
        text << lead << "veltramor " << command.name << (*command.synopsis != 0 ? " " : "") << command.synopsis << '\n';
        lead = "       ";
    }
    text << "       veltramor --version | COMMAND --help | help COMMAND\n\noptions:\n"
         << OptionLines(kEvery) << '\n'
         << kTagHelp;
    text << "poll --count 0 polls until Ctrl-C; a first Ctrl-C ends the call under way and shows the statistics,\n"
            "a second one ends the tool at once. A Modbus poll first runs one silent pass in which the driver\n"
            "learns the tags; the passes shown follow it.\n";
    return text.str();
}

std::string ManualPage() {
    // roff: a backslash starts an escape and a leading dot or quote a request.
    const auto roff = [](const std::string &plain) {
        // A plain hyphen may be set as a typographic one, so each becomes "\-" and an option
        // copied from the page still works. The zero-width "\&" in front of a leading dot or quote
        // keeps the line from being read as a request.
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
    // Each option is followed by the commands that accept it, read from the same bits the parser
    // uses, so the page and the parser agree.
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
        // Options of other commands are left out, which makes getopt refuse them; Refusal then
        // searches the full table to name their owner.
        if ((option.commands & entry.bit) == 0)
            continue;
        const int hasArg = option.valueName != nullptr ? required_argument : no_argument;
        // The code is 256 plus the row's index, above any character code, so a long option cannot
        // be mistaken for a short letter: help is 256, version 257, protocol 258. The subtraction
        // needs `option` to be a reference into kOptions, not a copy.
        const int code = 256 + static_cast<int>(&option - kOptions);
        tables.longOptions.push_back({option.longName, hasArg, nullptr, code});
        if (option.shortName != 0) {
            tables.shortOptions += option.shortName;
            // In getopt's short string a colon after a letter means that it takes a value, so -p
            // becomes "p:" and the flag -x stays "x".
            if (hasArg == required_argument)
                tables.shortOptions += ':';
        }
    }
    // getopt_long gets no count and stops at a row of zeros.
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
    // getopt_long wants writable char pointers and reorders them, while `args` is const. `words`
    // must not grow or change once argv points into its strings.
    std::vector<std::string> words(args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    // The array ends in null as main's does. The command's name stands where the program's name
    // usually is, so the scan starts behind it.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    optind = 0; // a fresh scan, also after an earlier parse
    // Stops getopt from printing messages of its own; Refusal words them and the caller reports
    // them.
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
            // Takes back the 256 that TablesFor added; what remains is the row in kOptions.
            option = &kOptions[code - 256];
        } else {
            // A short option comes back as its letter, so its row has to be searched for, among
            // this command's options only.
            for (const OptionSpec &candidate : kOptions) {
                if (candidate.shortName == code && (candidate.commands & entry.bit) != 0)
                    option = &candidate;
            }
        }
        if (option == nullptr)
            return "unknown option for '" + name + "'";
        // optarg is null for a flag, and a std::string must not be built from null; such steps get
        // an empty value.
        const std::string value = optarg != nullptr ? optarg : "";
        // Steps write into the command as they go, in the order of the command line, so of two
        // equal options the later usually wins. After an error the command holds what the earlier
        // ones set.
        const std::string error = option->apply(GivenOption{option->longName, value, command});
        if (!error.empty())
            return error;
        // Words after --help or --version are not looked at, but a bad option before them is still
        // reported.
        if (command.kind == CommandKind::Help || command.kind == CommandKind::Version)
            return std::string();
    }
    // getopt has moved the operands behind the options, so they are the words from optind on, in
    // their original order, even if they stood between options.
    for (int i = optind; i < argc; ++i)
        operands.push_back(argv[static_cast<size_t>(i)]);
    return std::string();
}

// The tags of the map file that the words name (poll: NAME, write:
// NAME=VALUE, in engineering units; none on poll: every row) or, for
// simulate, the rows with an initial value; the problem, or empty.
std::string TakeMapTags(const std::vector<std::string> &operands, ToolCommand &command) {
    TagMap map;
    std::string error;
    if (!LoadTagMap(command.mapPath, &map, &error))
        return error;
    const auto rawArgument = [&command](const TagMapRow &row, const std::string &value, size_t word,
                                        std::string *problem) {
        // The argument is made twice: first to learn the row's data type, which RawValueText needs
        // to turn the engineering value into raw text, then again with that raw text.
        TagArgument argument = TagArgumentForRow(row);
        std::string raw;
        if (!RawValueText(row.meaning, argument.dataType, value, &raw, problem))
            return false;
        argument = TagArgumentForRow(row, raw);
        // Adds the raw value to the text, which gives it the TAG=VALUE form a write has on the
        // command line.
        argument.text += "=" + raw;
        argument.word = word;
        command.tags.push_back(argument);
        return true;
    };
    if (command.kind == CommandKind::Simulate) {
        for (const TagMapRow &row : map.rows) {
            // Rows without a value are passed over. Each tag's word is its own index, since no
            // command line word stands behind it, and a bad value is reported with the map's
            // source and the row's line.
            if (!row.valueText.empty() && !rawArgument(row, row.valueText, command.tags.size(), &error))
                return map.source + ":" + std::to_string(row.meaning.line) + ": " + error;
        }
        return operands.empty() ? std::string() : "unexpected argument '" + operands.front() + "'";
    }
    if (operands.empty() && command.kind == CommandKind::Poll) {
        for (const TagMapRow &row : map.rows) {
            TagArgument argument = TagArgumentForRow(row);
            // No words were given, so the position among the tags stands in for the word's index.
            argument.word = command.tags.size();
            command.tags.push_back(argument);
        }
        return std::string();
    }
    // Only write gets here without words: simulate and a poll of all rows have returned above.
    if (operands.empty())
        return "write needs NAME=VALUE of the map file " + map.source;
    for (size_t word = 0; word < operands.size(); ++word) {
        const std::string &operand = operands[word];
        // The first equals sign divides the word, so any further one belongs to the value.
        const size_t equals = operand.find('=');
        const bool write = command.kind == CommandKind::Write;
        // True in both wrong cases: a write without an equals sign, and a poll with one.
        if (write == (equals == std::string::npos))
            return write ? "write needs NAME=VALUE, got '" + operand + "'"
                         : "poll reads tags; '" + operand + "' has a value (use write)";
        const std::string name = operand.substr(0, equals);
        // Points into `map`, which lives until the function returns; the tags are made from the
        // row before that.
        const TagMapRow *row = map.Find(name);
        if (row == nullptr)
            return "'" + name + "' is not a name in the map file " + map.source;
        if (!write) {
            TagArgument argument = TagArgumentForRow(*row);
            argument.word = word;
            command.tags.push_back(argument);
        } else if (!rawArgument(*row, operand.substr(equals + 1), word, &error)) {
            return error;
        }
    }
    return std::string();
}

// Checks the words after the options and takes them in as the command's
// tags; the problem, or empty.
std::string TakeOperands(const std::string &name, const CommandSpec &entry, const std::vector<std::string> &operands,
                         ToolCommand &command) {
    // Handled first because sniff is outside kLine and would otherwise fall through to the
    // commands that need no port. It takes a port only, no remote.
    if (command.kind == CommandKind::Sniff) {
        if (command.line.port.empty())
            return name + " needs --port DEVICE";
        return operands.empty() ? std::string() : "unexpected argument '" + operands.front() + "'";
    }
    const bool takesLine = (entry.bit & kLine) != 0;
    // Must come before the next test, which would return for simulate without ever reading the map
    // file.
    if (command.kind == CommandKind::Simulate && !command.mapPath.empty())
        return TakeMapTags(operands, command);
    if (!takesLine)
        return operands.empty() ? std::string() : "unexpected argument '" + operands.front() + "'";
    if (command.line.port.empty() && command.line.remote.empty())
        return name + " needs --port DEVICE or --remote URL";
    // An RTU frame is 8-bit bytes; 7 data bits would cut every byte.
    if (command.protocol == Protocol::Modbus && command.line.dataBits != 8)
        return "Modbus RTU needs 8 data bits; --data-bits 7 is for Z-ASCII (--protocol zascii)";
    if (!command.framing.empty() && command.protocol != Protocol::ZAscii)
        return "--framing is Z-ASCII's (--protocol zascii)";
    if (command.watch && command.format != OutputFormat::Table)
        return "--watch shows the table; leave out --format";
    // Watching has no natural end, so the count becomes 0, which polls until Ctrl-C, unless the
    // user gave one.
    if (command.watch && !command.countGiven)
        command.count = 0;
    // Placed after the checks of the line, so a missing port is reported before the file is
    // opened.
    if (!command.mapPath.empty())
        return TakeMapTags(operands, command);
    // scan may go without a tag, since it has a default probe.
    if (operands.empty() && command.kind != CommandKind::Scan)
        return name + " needs at least one tag";
    if (command.kind == CommandKind::Scan && operands.size() + command.tags.size() > 1)
        return "scan probes with one tag, got " + std::to_string(operands.size() + command.tags.size());
    for (size_t word = 0; word < operands.size(); ++word) {
        std::string error;
        // One word can become several tags, as 4x1-4x20 gives one per element. Remembering where
        // the new ones start lets the loop below mark them all with the same word.
        const size_t first = command.tags.size();
        if (!ParseTagArgumentText(operands[word], command.kind == CommandKind::Write, &command.tags, &error))
            return error;
        for (size_t i = first; i < command.tags.size(); ++i)
            command.tags[i].word = word;
    }
    return std::string();
}

} // namespace

// Does no input or output of its own apart from loading a map file. The caller must look at `ok`
// first, because after a problem the command may be half filled.
ParsedCommandLine ParseToolArguments(const std::vector<std::string> &args) {
    ParsedCommandLine result;
    ToolCommand &command = result.command;
    // Every return goes through here, so `ok` and `error` cannot disagree: an empty problem is
    // success. `command` refers into `result`, so what the steps wrote is in the copy returned.
    const auto finish = [&result](const std::string &problem) {
        result.ok = problem.empty();
        result.error = problem;
        return result;
    };

    if (args.empty())
        return finish("no command given");
    const std::string &name = args[0];
    // Tested before the command table, which has no rows for these words. "-h" in first place
    // therefore means help for the whole tool, while "poll -h" is found later by getopt.
    if (name == "help" || name == "--help" || name == "-h") {
        command.kind = CommandKind::Help;
        // "help poll" is poll's help.
        if (name == "help" && args.size() > 1) {
            const CommandSpec *about = FindCommand(args[1]);
            // "help foo" names the unknown word, and "help poll scan" reports that it got 2. The
            // null test must come first in both places, before `about` is used.
            if (about == nullptr || args.size() > 2)
                return finish(about == nullptr ? "help: unknown command '" + args[1] + "'"
                                               : "help takes one command, got " + std::to_string(args.size() - 1));
            command.helpFor = about->kind;
        }
        return finish(std::string());
    }
    if (name == "--version" || name == "-V") {
        command.kind = CommandKind::Version;
        return finish(std::string());
    }
    const CommandSpec *entry = FindCommand(name);
    if (entry == nullptr)
        return finish("unknown command '" + name + "'");
    // Has to be set before the options are applied: the steps for help, baud, parity and stations
    // read it to decide what they accept.
    command.kind = entry->kind;

    std::vector<std::string> operands;
    const std::string problem = ApplyOptions(args, *entry, command, operands);
    // Help and version return before the operands are checked, so "poll --help" does not complain
    // about a missing port or tag.
    if (!problem.empty() || command.kind == CommandKind::Help || command.kind == CommandKind::Version)
        return finish(problem);
    return finish(TakeOperands(name, *entry, operands, command));
}
