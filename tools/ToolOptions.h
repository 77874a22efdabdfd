// The command line of the tool: a command, its options and its tags. Parsing
// only checks form and ranges; tag addresses and station numbers are the
// driver's to check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/CommLink.h"

enum class Protocol { Modbus, ZAscii };
enum class CommandKind { Help, Demo, Poll, Write, Simulate };

struct LineOptions {
    std::string port;
    uint32_t baud = 9600;
    int32_t dataBits = 8;
    std::string parity = "none";
    int32_t stopBits = 1;
    bool rs485 = false;
    int32_t timeoutMs = 1000;
};

// One tag as typed: the address the driver parses, its data type and, for
// writes, the value text.
struct TagArgument {
    std::string text;    // as given, for messages
    std::string address; // "4x10,5", "RPARA12"
    int16_t dataType = 0;
    std::string valueText;
};

struct ToolCommand {
    CommandKind kind = CommandKind::Help;
    bool trace = false;

    // poll and write
    Protocol protocol = Protocol::Modbus;
    LineOptions line;
    std::string station = "1";
    uint32_t intervalMs = 1000;
    uint32_t count = 1; // 0: until interrupted
    std::vector<TagArgument> tags;

    // demo
    uint32_t passes = 3;

    // simulate
    std::string device; // empty: a new pseudo-terminal
    std::vector<int32_t> modbusStations{1, 2};
    std::vector<int32_t> zasciiStations{5};
    bool lineRate = false;
    uint32_t replyDelayMs = 0;
    int64_t durationMs = -1; // -1: until a signal
};

struct ParsedCommandLine {
    bool ok = false;
    ToolCommand command;
    std::string error; // for the usage message when !ok
};

// The arguments after the program name.
ParsedCommandLine ParseToolArguments(const std::vector<std::string> &args);

std::string UsageText();

// Data type names: bit short word bcd long float, and their codes.
int16_t DataTypeForName(const std::string &name); // 0 when unknown
const char *DataTypeName(int16_t dataType);

// The host's tables: the index of a baud rate (110..256000) and of a parity
// name (0 odd, 1 even, 2 none, 3 mark, 4 space); -1 when not in the table.
int32_t BaudIndexFor(uint32_t baud);
int32_t ParityIndexFor(const std::string &parity);

// The host's line settings for the options, on the port index given.
CommSettings MakeCommSettings(const LineOptions &line, int16_t portIndex);
