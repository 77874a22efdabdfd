#include "tools/ToolOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

#include "framework/TagRecords.h"

namespace {

const char *const kParityTable[] = {"odd", "even", "none", "mark", "space"};

struct TypeName {
    const char *name;
    int16_t code;
};

const TypeName kTypeNames[] = {{"bit", DT_BIT}, {"short", DT_SHORT}, {"word", DT_WORD},
                               {"bcd", DT_BCD}, {"long", DT_LONG},   {"float", DT_FLOAT}};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWithNoCase(const std::string &text, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && Lower(text.substr(0, n)) == Lower(prefix);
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

bool ParseStationList(const std::string &text, int32_t high, std::vector<int32_t> *out) {
    std::vector<int32_t> stations;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int32_t station = 0;
        if (!ParseNumber<int32_t>(item, 1, high, &station))
            return false;
        if (std::find(stations.begin(), stations.end(), station) == stations.end())
            stations.push_back(station);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *out = stations;
    return true;
}

// The data type a tag has when none is given: a bit for the bit areas.
int16_t DefaultDataType(const std::string &address) {
    if (StartsWithNoCase(address, "0x") || StartsWithNoCase(address, "1x") || StartsWithNoCase(address, "COMMERROR"))
        return DT_BIT;
    return DT_SHORT;
}

bool ParseTag(const std::string &text, bool withValue, TagArgument *tag, std::string *error) {
    TagArgument parsed;
    parsed.text = text;
    std::string left = text;
    const size_t equals = text.find('=');
    if (withValue) {
        if (equals == std::string::npos) {
            *error = "write needs TAG=VALUE, got '" + text + "'";
            return false;
        }
        left = text.substr(0, equals);
        parsed.valueText = text.substr(equals + 1);
        if (parsed.valueText.empty()) {
            *error = "no value in '" + text + "'";
            return false;
        }
    } else if (equals != std::string::npos) {
        *error = "poll reads tags; '" + text + "' has a value (use write)";
        return false;
    }
    const size_t colon = left.rfind(':');
    parsed.address = left.substr(0, colon);
    if (parsed.address.empty()) {
        *error = "no tag address in '" + text + "'";
        return false;
    }
    if (colon != std::string::npos) {
        const std::string type = left.substr(colon + 1);
        parsed.dataType = DataTypeForName(type);
        if (parsed.dataType == 0) {
            *error = "unknown data type '" + type + "' in '" + text + "' (bit, short, word, bcd, long, float)";
            return false;
        }
    } else {
        parsed.dataType = DefaultDataType(parsed.address);
    }
    *tag = parsed;
    return true;
}

bool CommandTakesLine(CommandKind kind) {
    return kind == CommandKind::Poll || kind == CommandKind::Write;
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

std::string UsageText() {
    return "usage: veltramor demo [--passes N] [--trace]\n"
           "       veltramor poll  --port DEVICE [line options] [--interval MS] [--count N] TAG[:type]...\n"
           "       veltramor write --port DEVICE [line options] TAG[:type]=VALUE...\n"
           "       veltramor simulate [--device PATH] [--stations 1,2] [--zascii-stations 5] [--line-rate]\n"
           "                          [--baud RATE] [--reply-delay MS] [--duration MS] [--trace]\n"
           "\n"
           "line options:\n"
           "  --protocol modbus|zascii   driver (default modbus)\n"
           "  --port DEVICE              serial device: /dev/ttyUSB0, /dev/pts/3; COM3 on Windows\n"
           "  --baud RATE                110 300 600 1200 2400 4800 9600 14400 19200 38400 56000\n"
           "                             57600 115200 128000 256000 (default 9600)\n"
           "  --data-bits 7|8            (default 8)\n"
           "  --parity none|odd|even|mark|space (default none)\n"
           "  --stop-bits 1|2            (default 1)\n"
           "  --rs485                    raise RTS around each request (RS-485 direction control)\n"
           "  --timeout MS               reply time-out (default 1000)\n"
           "  --station N                device address: Modbus 0..254, Z-ASCII 1..255 (default 1)\n"
           "  --trace                    show every frame written and read, with a time stamp\n"
           "\n"
           "tags: Modbus 0x1 1x1 3x1 4x1 4x10,5 COMMERROR; Z-ASCII RPARA12 WPARA7 MODE\n"
           "types: bit short word bcd long float (default bit for 0x, 1x, COMMERROR; short otherwise)\n"
           "poll --count 0 polls until interrupted. A Modbus poll first runs one silent pass in which\n"
           "the driver learns the tags; the passes shown follow it.\n";
}

ParsedCommandLine ParseToolArguments(const std::vector<std::string> &args) {
    ParsedCommandLine result;
    ToolCommand &command = result.command;
    const auto fail = [&result](const std::string &message) {
        result.ok = false;
        result.error = message;
        return result;
    };

    if (args.empty())
        return fail("no command given");
    const std::string &name = args[0];
    if (name == "help" || name == "--help" || name == "-h") {
        command.kind = CommandKind::Help;
        result.ok = true;
        return result;
    }
    if (name == "demo")
        command.kind = CommandKind::Demo;
    else if (name == "poll")
        command.kind = CommandKind::Poll;
    else if (name == "write")
        command.kind = CommandKind::Write;
    else if (name == "simulate")
        command.kind = CommandKind::Simulate;
    else
        return fail("unknown command '" + name + "'");

    const CommandKind kind = command.kind;
    std::vector<std::string> tagTexts;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string option = args[i];
        std::string value;
        bool hasInlineValue = false;
        if (option.rfind("--", 0) == 0) {
            const size_t equals = option.find('=');
            if (equals != std::string::npos) {
                value = option.substr(equals + 1);
                option = option.substr(0, equals);
                hasInlineValue = true;
            }
        } else if (option == "-h") {
            option = "--help";
        } else {
            if (!CommandTakesLine(kind))
                return fail("unexpected argument '" + option + "'");
            tagTexts.push_back(option);
            continue;
        }

        // Options without a value.
        if (option == "--help") {
            command.kind = CommandKind::Help;
            result.ok = true;
            return result;
        }
        if (option == "--trace" || option == "--rs485" || option == "--line-rate") {
            if (hasInlineValue)
                return fail("option " + option + " takes no value");
            if (option == "--trace") {
                command.trace = true;
            } else if (option == "--rs485" && CommandTakesLine(kind)) {
                command.line.rs485 = true;
            } else if (option == "--line-rate" && kind == CommandKind::Simulate) {
                command.lineRate = true;
            } else {
                return fail("option " + option + " does not belong to '" + name + "'");
            }
            continue;
        }

        if (!hasInlineValue) {
            if (i + 1 >= args.size())
                return fail("option " + option + " needs a value");
            value = args[++i];
        }
        const auto bad = [&](const char *expected) {
            return fail("bad value '" + value + "' for " + option + " (" + expected + ")");
        };
        const bool line = CommandTakesLine(kind);
        const bool simulate = kind == CommandKind::Simulate;

        if (option == "--protocol" && line) {
            const std::string lower = Lower(value);
            if (lower == "modbus")
                command.protocol = Protocol::Modbus;
            else if (lower == "zascii" || lower == "z-ascii")
                command.protocol = Protocol::ZAscii;
            else
                return bad("modbus or zascii");
        } else if (option == "--port" && line) {
            if (value.empty())
                return bad("a device");
            command.line.port = value;
        } else if (option == "--baud" && (line || simulate)) {
            if (!ParseNumber<uint32_t>(value, 1, std::numeric_limits<uint32_t>::max(), &command.line.baud) ||
                BaudIndexFor(command.line.baud) < 0)
                return bad("110 300 600 1200 2400 4800 9600 14400 19200 38400 56000 57600 115200 128000 256000");
        } else if (option == "--data-bits" && (line || simulate)) {
            if (value != "7" && value != "8")
                return bad("7 or 8");
            command.line.dataBits = value == "7" ? 7 : 8;
        } else if (option == "--parity" && (line || simulate)) {
            if (ParityIndexFor(value) < 0)
                return bad("none, odd, even, mark or space");
            command.line.parity = Lower(value);
        } else if (option == "--stop-bits" && (line || simulate)) {
            if (value != "1" && value != "2")
                return bad("1 or 2");
            command.line.stopBits = value == "2" ? 2 : 1;
        } else if (option == "--timeout" && line) {
            if (!ParseNumber<int32_t>(value, 0, 600000, &command.line.timeoutMs))
                return bad("milliseconds, 0..600000");
        } else if (option == "--station" && line) {
            if (value.empty())
                return bad("a device address");
            command.station = value;
        } else if (option == "--interval" && kind == CommandKind::Poll) {
            if (!ParseNumber<uint32_t>(value, 0, 86400000, &command.intervalMs))
                return bad("milliseconds, 0..86400000");
        } else if (option == "--count" && kind == CommandKind::Poll) {
            if (!ParseNumber<uint32_t>(value, 0, 1000000000, &command.count))
                return bad("a number of passes, 0 for no end");
        } else if (option == "--passes" && kind == CommandKind::Demo) {
            if (!ParseNumber<uint32_t>(value, 3, 100, &command.passes))
                return bad("3..100");
        } else if (option == "--device" && simulate) {
            if (value.empty())
                return bad("a device path");
            command.device = value;
        } else if (option == "--stations" && simulate) {
            if (!ParseStationList(value, 247, &command.modbusStations))
                return bad("station numbers 1..247 separated by commas");
        } else if (option == "--zascii-stations" && simulate) {
            if (value == "none")
                command.zasciiStations.clear();
            else if (!ParseStationList(value, 255, &command.zasciiStations))
                return bad("station numbers 1..255 separated by commas, or none");
        } else if (option == "--reply-delay" && simulate) {
            if (!ParseNumber<uint32_t>(value, 0, 60000, &command.replyDelayMs))
                return bad("milliseconds, 0..60000");
        } else if (option == "--duration" && simulate) {
            int64_t duration = 0;
            if (!ParseNumber<int64_t>(value, 0, int64_t{1} << 40, &duration))
                return bad("milliseconds");
            command.durationMs = duration;
        } else {
            return fail("unknown option " + option + " for '" + name + "'");
        }
    }
    if (CommandTakesLine(kind)) {
        if (command.line.port.empty())
            return fail(name + " needs --port DEVICE");
        if (tagTexts.empty())
            return fail(name + " needs at least one tag");
        for (const std::string &text : tagTexts) {
            TagArgument tag;
            std::string error;
            if (!ParseTag(text, kind == CommandKind::Write, &tag, &error))
                return fail(error);
            command.tags.push_back(tag);
        }
    }
    result.ok = true;
    return result;
}
