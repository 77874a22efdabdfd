/*
 * Turns INI text into settings grouped by section and replays them onto a PortOptions when a
 * port's options are wanted. Parse tries every setting of a known section on a throwaway
 * PortOptions, keeps those Apply accepts and turns the others into problem texts. ForSections
 * later runs the same Apply over the kept ones, [default] first and then the port's names, so a
 * later setting overwrites an earlier one. Apply handles a few keys itself and looks the rest up
 * in tables that pair a key with its limit, its refusal text and the function that stores the
 * value.
 */
#include "serial/PortOptionsFile.h"

#include "serial/ComPortName.h"
#include "serial/RemoteAddress.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace {

// Longer than any integrator waits for a device: an hour.
constexpr int64_t kLongestMs = 3600000;
// A day: the longest a refused Modbus element waits before it is asked for again.
constexpr int64_t kLongestHoleRetryMs = 86400000;
constexpr uint32_t kMostFailures = 1000;
// A smaller trace size is raised to this, not refused.
constexpr int64_t kSmallestTrace = 4096;
constexpr int64_t kLargestTrace = 2147483647;
constexpr int64_t kLongestRtsHoldMs = 1000;
constexpr int64_t kFastestRate = 4000000; // what the platforms set, through termios2 or the DCB

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trimmed(const std::string &text) {
    // The carriage return is in the set, so the lines of a file with CRLF ends lose it here.
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// "default", "comN" with N from 1 to 256 (no device prefix), or a device
// path ("/dev/ttyusb0").
bool KnownSection(const std::string &name) {
    // Expects the name in lower case already. A lone "/" is not taken for a device path.
    return name == "default" || (name.compare(0, 3, "com") == 0 && HostComPort(name) != 0) ||
           (name.size() > 1 && name[0] == '/');
}

// A whole decimal number within 0..most, nothing else in the text.
bool Number(const std::string &text, int64_t most, int64_t *value) {
    // std::from_chars would accept a minus sign, so the first character must be a digit: "-5" and
    // an empty text end here.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    int64_t parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be used up: "30ms" stops at the m and is refused, as is a number too
    // large for 64 bits. The caller's value is left untouched on failure.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || parsed > most)
        return false;
    *value = parsed;
    return true;
}

} // namespace

PortOptionsFile PortOptionsFile::Parse(const std::string &whole) {
    PortOptionsFile file;
    // The returned file then holds no sections, so ForSections gives the plain defaults.
    if (whole.size() > kLargestFile) {
        file.problems.push_back("the file is larger than 64 KiB and is not used; every port keeps the defaults");
        return file;
    }
    static const std::string kUtf8Mark = "\xEF\xBB\xBF";
    const bool marked = whole.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0;
    if (!marked && whole.size() >= 2 &&
        ((whole[0] == '\xFF' && whole[1] == '\xFE') || (whole[0] == '\xFE' && whole[1] == '\xFF'))) {
        file.problems.push_back(
            "the file is UTF-16 text and is not used (save it as UTF-8 or ANSI); every port keeps the "
            "defaults");
        return file;
    }
    std::istringstream lines(marked ? whole.substr(kUtf8Mark.size()) : whole);
    std::string line;
    // An empty section means that no usable heading precedes the line; sectionKnown is false as
    // well after a heading that was read but names no port. The two cases are reported differently
    // below.
    std::string section;
    bool sectionKnown = false;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        // The cut comes before the line is split, so a value cannot hold either character:
        // TraceFile=a#b.log is read as "a".
        const auto comment = line.find_first_of(";#");
        if (comment != std::string::npos)
            line.erase(comment);
        line = Trimmed(line);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                file.problems.push_back(where + "\"" + line + "\" is no section heading; ignored");
                // Without this the keys below a broken heading would land in the section before
                // it. Now each of them is reported as standing before any section.
                section.clear();
                sectionKnown = false;
                continue;
            }
            section = Lower(Trimmed(line.substr(1, line.size() - 2)));
            sectionKnown = KnownSection(section);
            if (!sectionKnown)
                file.problems.push_back(where + "[" + section +
                                        "] is neither [default] nor a port such as [COM3] or [/dev/ttyUSB0]; "
                                        "its keys are ignored");
            continue;
        }
        // Only the first equals sign splits the line; further ones belong to the value.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            file.problems.push_back(where + "\"" + line + "\" is not key=value; ignored");
            continue;
        }
        if (section.empty()) {
            file.problems.push_back(where + "\"" + line + "\" stands before any section; ignored");
            continue;
        }
        // The heading was reported already, so its keys are dropped without a message each.
        if (!sectionKnown)
            continue;
        const std::string written = Trimmed(line.substr(0, equals));
        Setting setting{Lower(written), Trimmed(line.substr(equals + 1)), written};
        // A fresh object for each setting: whether a setting is accepted depends on its own text
        // alone, not on the lines before it.
        PortOptions scratch;
        std::string problem;
        if (!file.Apply(section, setting, scratch, &problem)) {
            file.problems.push_back(where + problem);
            continue;
        }
        // A key given twice is kept twice, in file order, and the last one wins on replay. A
        // section headed twice collects both parts in one list.
        file.sections[section].push_back(std::move(setting));
    }
    return file;
}

namespace {

// The options that take a whole number: the key (lower case), the largest
// value, what is said of a value that cannot be read, and where it goes.
struct NumberOption {
    // Compared with Setting::key, which is lower case, so a capital letter here would never match.
    const char *key;
    int64_t most;
    const char *refusal;
    // The fields differ in type, so each entry does its own conversion; the value has passed the
    // check against most by then.
    void (*store)(PortOptions &options, int64_t value);
};

// Zero is accepted for all of these. TraceMaxBytes=100 is accepted as well and stored as 4096.
const NumberOption kNumberOptions[] = {
    {"interrequestdelayms", kLongestMs, "not milliseconds from 0 to 3600000; 0 stays",
     [](PortOptions &o, int64_t v) { o.interRequestDelayMs = static_cast<uint32_t>(v); }},
    {"recoveryguardms", kLongestMs, "not \"timeout\" or milliseconds from 0 to 3600000; the time-out stays",
     [](PortOptions &o, int64_t v) { o.recoveryGuardMs = v; }},
    {"cachemaxagems", kLongestMs, "not milliseconds from 0 to 3600000; 10000 stays",
     [](PortOptions &o, int64_t v) { o.cacheMaxAgeMs = v; }},
    {"demoteafterfailures", kMostFailures, "not a count from 0 to 1000; 0 (never) stays",
     [](PortOptions &o, int64_t v) { o.demoteAfterFailures = static_cast<uint32_t>(v); }},
    {"demotionms", kLongestMs, "not milliseconds from 0 to 3600000; 0 stays",
     [](PortOptions &o, int64_t v) { o.demotionMs = static_cast<uint32_t>(v); }},
    {"reconnectms", kLongestMs, "not milliseconds from 0 to 3600000; 2000 stays",
     [](PortOptions &o, int64_t v) { o.reconnectMs = static_cast<uint32_t>(v); }},
    {"holeretryms", kLongestHoleRetryMs, "not milliseconds from 0 to 86400000; 600000 stays",
     [](PortOptions &o, int64_t v) { o.holeRetryMs = static_cast<uint32_t>(v); }},
    {"rtsaftersendms", kLongestRtsHoldMs, "not milliseconds from 0 to 1000; 5 stays",
     [](PortOptions &o, int64_t v) { o.rtsAfterSendMs = static_cast<uint32_t>(v); }},
    {"baudrate", kFastestRate, "not a rate from 0 (the host's) to 4000000 baud; the host's rate stays",
     [](PortOptions &o, int64_t v) { o.baudRate = static_cast<uint32_t>(v); }},
    {"rtsbeforesendms", kLongestRtsHoldMs, "not milliseconds from 0 to 1000; 0 stays",
     [](PortOptions &o, int64_t v) { o.rtsBeforeSendMs = static_cast<uint32_t>(v); }},
    {"tracemaxbytes", kLargestTrace, "not a size in bytes up to 2147483647 (less counts as 4096); 10000000 stays",
     [](PortOptions &o, int64_t v) { o.traceMaxBytes = static_cast<uint64_t>(std::max<int64_t>(v, kSmallestTrace)); }},
};

// The words a key takes, and what each sets.
struct WordOption {
    const char *key;
    const char *refusal;
    // Gets the value in lower case. False means the word is not known, and the options are then
    // unchanged.
    bool (*store)(PortOptions &options, const std::string &lowerValue);
};

const WordOption kWordOptions[] = {
    {"echo", "Echo takes on or off; off stays",
     [](PortOptions &o, const std::string &v) {
         if (v != "on" && v != "off")
             return false;
         o.echo = v == "on";
         return true;
     }},
    {"rs485", "Rs485 takes rts, kernel or toggle; rts stays",
     [](PortOptions &o, const std::string &v) {
         // The accepted words come from Rs485ControlName, the texts in the refusal above do not: a
         // new mode needs both changed.
         for (Rs485Control control : {Rs485Control::Rts, Rs485Control::Kernel, Rs485Control::Toggle}) {
             if (v == Rs485ControlName(control)) {
                 o.rs485 = control;
                 return true;
             }
         }
         return false;
     }},
};

// The options of one device: for the port (MaxBlockRegisters=16) or for one
// station (Station7.MaxBlockRegisters=16). Each number from 1 up.
struct DeviceOption {
    const char *key;
    int64_t most;
    const char *refusal;
    // Gets both possible targets; the station flag picks the one that is written.
    void (*store)(DeviceOptions &device, StationOverride &own, bool station, int64_t value);
};

const DeviceOption kDeviceOptions[] = {
    {"maxblockregisters", 125, "not a count of registers from 1 to 125; the driver's blocks stay",
     [](DeviceOptions &d, StationOverride &o, bool station, int64_t v) {
         (station ? o.maxBlockRegisters : d.maxBlockRegisters) = static_cast<uint32_t>(v);
     }},
    {"maxblockbits", 2000, "not a count of bits from 1 to 2000; the driver's blocks stay",
     [](DeviceOptions &d, StationOverride &o, bool station, int64_t v) {
         (station ? o.maxBlockBits : d.maxBlockBits) = static_cast<uint32_t>(v);
     }},
    {"timeoutms", 60000, "not milliseconds from 1 to 60000; the link's time-out stays",
     [](DeviceOptions &d, StationOverride &o, bool station, int64_t v) {
         (station ? o.timeoutMs : d.timeoutMs) = static_cast<uint32_t>(v);
     }},
};

// "station7.maxblockregisters": the station (1..254) and the key after the
// dot; false for a key of the port.
bool StationKey(const std::string &key, uint32_t *station, std::string *rest) {
    // True says only that the key begins with "station". "station7.echo" gives 7 and "echo";
    // "station7", "station.echo" and "station300.echo" give station 0 and leave rest as it was.
    if (key.compare(0, 7, "station") != 0)
        return false;
    const auto dot = key.find('.', 7);
    int64_t number = 0;
    if (dot == std::string::npos || !Number(key.substr(7, dot - 7), 254, &number) || number < 1) {
        *station = 0; // a station key that names no station
        return true;
    }
    *station = static_cast<uint32_t>(number);
    *rest = key.substr(dot + 1);
    return true;
}

// Finds the station's entry or adds one, so a station has one entry however many of its keys are
// set. The reference holds only until another entry is added to the vector. Callers ask for it
// after the value has been accepted, so a refused value leaves no empty entry.
StationOverride &OwnKeys(PortOptions &options, uint32_t station) {
    for (StationOverride &own : options.stations)
        if (own.station == station)
            return own;
    options.stations.push_back(StationOverride{});
    options.stations.back().station = station;
    return options.stations.back();
}

} // namespace

// On success changes the options and returns true; on failure fills in the problem and leaves the
// options as they were. The tables are tried in a fixed order, and the first entry with the key
// decides.
bool PortOptionsFile::Apply(const std::string &section, const Setting &setting, PortOptions &options,
                            std::string *problem) const {
    const std::string &key = setting.key;
    const std::string &value = setting.value;
    // Opens every refusal, for example "[com3] Echo=maybe: ", with the key spelled as in the file.
    const std::string named = "[" + section + "] " + setting.written + "=" + value + ": ";
    if (key == "replyend") {
        const std::string lower = Lower(value);
        if (lower == "quiet" || lower == "frame") {
            options.replyEnd = lower == "frame" ? ReplyEnd::Frame : ReplyEnd::Quiet;
            return true;
        }
        *problem = named + "ReplyEnd takes quiet or frame; quiet stays";
        return false;
    }
    if (key == "planning") {
        const std::string lower = Lower(value);
        if (lower == "fixed" || lower == "wide") {
            options.planning = lower == "wide" ? ReadPlanning::Wide : ReadPlanning::Fixed;
            return true;
        }
        *problem = named + "Planning takes fixed or wide; fixed stays";
        return false;
    }
    if (key == "remote") {
        RemoteAddress address;
        std::string reason;
        // The parsed address is dropped; the parse only checks the text, which is what gets
        // stored. An empty value is accepted so that a port's section can undo a Remote from
        // [default].
        if (value.empty() || ParseRemoteAddress(value, address, &reason)) {
            options.remote = value;
            return true;
        }
        *problem = named + reason + "; the local port stays";
        return false;
    }
    if (key == "tracefile") {
        // A path, taken as written; an empty one means no trace.
        options.traceFile = value;
        return true;
    }
    for (const WordOption &option : kWordOptions) {
        if (key != option.key)
            continue;
        if (option.store(options, Lower(value)))
            return true;
        *problem = named + option.refusal;
        return false;
    }
    // Must come before the number table, which has the same key but would refuse the word.
    if (key == "recoveryguardms" && Lower(value) == "timeout") {
        options.recoveryGuardMs = -1;
        return true;
    }
    uint32_t station = 0;
    // Stays the whole key for a port, so that the port's and a station's keys go through the same
    // checks below.
    std::string deviceKey = key;
    const bool stationKey = StationKey(key, &station, &deviceKey);
    if (stationKey && station == 0) {
        *problem = named + "not StationN.Key with a station from 1 to 254; ignored";
        return false;
    }
    if (deviceKey == "wordorder") {
        const std::string lower = Lower(value);
        if (lower != "high-first" && lower != "low-first") {
            *problem = named + "WordOrder takes high-first or low-first; high-first stays";
            return false;
        }
        const WordOrder order = lower == "low-first" ? WordOrder::LowFirst : WordOrder::HighFirst;
        if (stationKey) {
            StationOverride &own = OwnKeys(options, station);
            // The flag tells a station that asks for high-first from one that says nothing, so it
            // can go back to high-first on a port set to low-first.
            own.wordOrderSet = true;
            own.wordOrder = order;
        } else {
            options.devices.wordOrder = order;
        }
        return true;
    }
    for (const DeviceOption &option : kDeviceOptions) {
        // A bare TimeoutMs therefore matches nothing here or in the number table and is refused as
        // no such option.
        if (deviceKey != option.key || (!stationKey && deviceKey == "timeoutms"))
            continue; // a port's time-out is the link's own
        int64_t number = 0;
        // Zero is refused because it stands for "not set" in these fields.
        if (Number(value, option.most, &number) && number >= 1) {
            // Only fills the station parameter for a port's key; the store function then writes to
            // the port's devices.
            StationOverride scratch;
            option.store(options.devices, stationKey ? OwnKeys(options, station) : scratch, stationKey, number);
            return true;
        }
        *problem = named + option.refusal;
        return false;
    }
    // A port-only key under a station, such as Station7.Echo, ends here and does not reach the
    // number table.
    if (stationKey) {
        *problem = named + "no such option of a station; ignored";
        return false;
    }
    for (const NumberOption &option : kNumberOptions) {
        if (key != option.key)
            continue;
        int64_t number = 0;
        if (Number(value, option.most, &number)) {
            option.store(options, number);
            return true;
        }
        *problem = named + option.refusal;
        return false;
    }
    *problem = named + "no such option; ignored";
    return false;
}

// Order counts only within a section: a [default] setting of the later file still gives way to a
// [com3] setting of this one.
void PortOptionsFile::Append(const PortOptionsFile &later) {
    for (const auto &[name, settings] : later.sections) {
        std::vector<Setting> &own = sections[name];
        own.insert(own.end(), settings.begin(), settings.end());
    }
    problems.insert(problems.end(), later.problems.begin(), later.problems.end());
}

PortOptions PortOptionsFile::ForPort(int32_t portIndex) const {
    // Index 2 becomes "COM3", which ForSections lowers to match the stored "com3".
    return ForSections({"COM" + std::to_string(portIndex + 1)});
}

PortOptions PortOptionsFile::ForSections(const std::vector<std::string> &names) const {
    PortOptions options;
    // Only settings that Parse accepted are stored, and a refusal was told there, so nothing is
    // reported here.
    std::string unused;
    std::vector<std::string> applied{"default"};
    for (const std::string &name : names)
        applied.push_back(Lower(name));
    for (const std::string &name : applied) {
        auto found = sections.find(name);
        // A port without a section of its own simply keeps what [default] gave.
        if (found == sections.end())
            continue;
        // Replaying changes one field at a time: Station7.TimeoutMs from [default] and
        // Station7.MaxBlockRegisters from [com3] end up together in station 7's one entry.
        for (const Setting &setting : found->second)
            Apply(name, setting, options, &unused);
    }
    return options;
}
