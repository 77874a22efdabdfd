// The command line of the tool: a command, its options and its tags. One
// table of options (in ToolOptions.cpp), each entry with its own parse step,
// feeds the parser (getopt_long), the help texts and the manual page. Parsing
// only checks form and ranges; tag addresses and station numbers are the
// driver's to check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/CommLink.h"

enum class Protocol { Modbus, ZAscii };
enum class CommandKind { Help, Version, Demo, Poll, Write, Simulate, Scan, Sniff, Register, Unregister };
enum class OutputFormat { Table, Csv, Json };

struct LineOptions {
    std::string port;
    std::string remote; // a remote line in place of the port (port option Remote)
    uint32_t baud = 9600;
    int32_t dataBits = 8;
    std::string parity = "none";
    int32_t stopBits = 1;
    bool rs485 = false;
    int32_t timeoutMs = 1000;
};

// What a map file's row says about a tag: its name and unit, and the scaling
// from the raw value to the engineering one (raw * scale + offset).
struct TagMeaning {
    std::string name; // empty: a tag typed on the command line
    size_t line = 0;  // the map file's line
    std::string unit;
    bool scaled = false; // a scale or offset was given
    double scale = 1.0;
    double offset = 0.0;
};

// One tag as typed: [STATION:]ADDRESS[:type][=VALUE]. A range ADDRESS-ADDRESS
// is given as one argument per element.
struct TagArgument {
    std::string text;        // as given (one element of a range: as the element), for messages
    std::string stationText; // empty: the stations of --station
    std::string address;     // "4x10,5", "RPARA12"
    int16_t dataType = 0;
    std::string valueText;
    size_t word = 0; // which tag word of the command line it came from
    TagMeaning meaning;
};

// A run of elements of one area that the simulated stations lack: wire
// addresses first..last of area 0 (0x), 1 (1x), 2 (3x) or 3 (4x).
struct SimulatedHoles {
    int16_t area = 0;
    uint16_t first = 0;
    uint16_t last = 0;
};

struct ToolCommand {
    CommandKind kind = CommandKind::Help;
    CommandKind helpFor = CommandKind::Help; // the command whose help was asked for
    bool trace = false;

    // poll, write and scan
    Protocol protocol = Protocol::Modbus;
    LineOptions line;
    std::string station = "1"; // one station or a list: "1,2,5"
    uint32_t intervalMs = 1000;
    uint32_t count = 1; // 0: until interrupted
    bool countGiven = false;
    // poll: the table redrawn in place on a terminal, changes marked
    bool watch = false;
    // poll: the trend chart written at the end (.svg, or .html around it)
    std::string plotPath;
    std::vector<TagArgument> tags;
    OutputFormat format = OutputFormat::Table;
    bool hex = false;
    // Port options given on the command line, as lines of the options file
    // ("ReplyEnd=frame"); they override the file's for the port the tool opens.
    std::vector<std::string> portOptions;
    // Z-ASCII poll, write and scan: "colon" or "stx", set through the MODE
    // area before the first request; empty: the driver's own (colon)
    std::string framing;
    // poll, write, simulate: the map file that names the tags (--map)
    std::string mapPath;

    // scan
    std::string scanStations = "1-247";
    // simulate: answer only a master whose port has the line format given
    bool matchFormat = false;

    // sniff and scan: every rate or parity of the search (auto); scan: the
    // rates and parities of a list, tried in turn (empty: those of `line`)
    bool autoBaud = false;
    bool autoParity = false;
    std::vector<uint32_t> baudList;
    std::vector<std::string> parityList;
    bool timeoutGiven = false; // scan's own default otherwise
    // sniff: the capture file
    std::string pcapPath;

    // demo
    uint32_t passes = 3;

    // simulate
    std::string device; // empty: a new pseudo-terminal
    std::vector<int32_t> modbusStations{1, 2};
    std::vector<int32_t> zasciiStations{5};
    bool lineRate = false;
    uint32_t replyDelayMs = 0;
    int64_t durationMs = -1; // simulate, sniff; -1: until a signal
    // Elements the simulated Modbus stations do not have (--holes), and the
    // most registers they answer in one read (--max-registers).
    std::vector<SimulatedHoles> holes;
    uint32_t maxRegisters = 125;
};

struct ParsedCommandLine {
    bool ok = false;
    ToolCommand command;
    std::string error; // for the usage message when !ok
};

// The arguments after the program name.
ParsedCommandLine ParseToolArguments(const std::vector<std::string> &args);

// The usage of every command (Help), or of one command with all its options.
std::string UsageText(CommandKind command = CommandKind::Help);
// The manual page (roff), from the same table as the usage texts.
std::string ManualPage();
// "veltramor 1.2.0".
std::string VersionText();

// Data type names: bit short word bcd long float, and their codes.
int16_t DataTypeForName(const std::string &name); // 0 when unknown
const char *DataTypeName(int16_t dataType);

// The host's tables: the index of a baud rate (110..256000) and of a parity
// name (0 odd, 1 even, 2 none, 3 mark, 4 space); -1 when not in the table.
int32_t BaudIndexFor(uint32_t baud);
// A rate past the host's table that the tool sets through the port option
// BaudRate (230400, 460800, 921600); the record's BaudIndex is then -1, so a
// port without the option refuses the line format instead of running slower.
bool IsRatePastTheTable(uint32_t baud);
int32_t ParityIndexFor(const std::string &parity);

// The host's line settings for the options, on the port index given.
CommSettings MakeCommSettings(const LineOptions &line, int16_t portIndex);

// A list of numbers and ranges within [low, high]: "1,2,5", "1-10,20"; in the
// order given, each number once. False when the text is not such a list.
bool ParseNumberList(const std::string &text, int32_t low, int32_t high, std::vector<int32_t> *out);
