// The demo: the simulator on a pseudo-terminal in a thread of its own, and
// both drivers on that one line as a host would drive them.
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "tools/Commands.h"
#include "tools/HostDriver.h"
#include "tools/HostPlatform.h"
#include "tools/ModuleTraceView.h"
#include "tools/PlatformTap.h"
#include "tools/PortOptionsOverride.h"
#include "tools/SimulatorSetup.h"
#include "tools/TagPolling.h"
#include "tools/TagValueText.h"
#include "tools/simulator/SimulatorServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// These two lists create the simulated devices and also fill the description printed at the start,
// so the text follows any change made here.
const std::vector<int32_t> kModbusStations{1, 2};
const std::vector<int32_t> kZAsciiStations{5};
// Station 3 is on no line: its reads time out and its COMMERROR shows it.
constexpr int32_t kDemoTimeoutMs = 200;

// One tag in the notation of the command line, kept as text so that the demo goes through the same
// parsing as a user's arguments.
struct DemoTag {
    Protocol protocol;
    const char *station;
    const char *text; // TAG[:type][=VALUE]
};

// Read in every pass, in this order. A row that cannot be parsed ends the demo with a failure,
// whereas a bad row in kWritten is reported and skipped.
const DemoTag kPolled[] = {
    {Protocol::Modbus, "1", "0x1"},          {Protocol::Modbus, "1", "0x2"},
    {Protocol::Modbus, "1", "0x10"},         {Protocol::Modbus, "1", "1x1"},
    {Protocol::Modbus, "1", "1x2"},          {Protocol::Modbus, "1", "3x1"},
    {Protocol::Modbus, "1", "3x101:float"},  {Protocol::Modbus, "1", "3x103:long"},
    {Protocol::Modbus, "1", "3x105:bcd"},    {Protocol::Modbus, "1", "4x1"},
    {Protocol::Modbus, "1", "4x2:word"},     {Protocol::Modbus, "1", "4x101:float"},
    {Protocol::Modbus, "1", "4x103:long"},   {Protocol::Modbus, "1", "4x105:bcd"},
    {Protocol::Modbus, "1", "4x106"},        {Protocol::Modbus, "1", "COMMERROR"},
    {Protocol::Modbus, "2", "4x1"},          {Protocol::Modbus, "2", "4x10,5"},
    {Protocol::Modbus, "2", "COMMERROR"},    {Protocol::Modbus, "3", "4x1"},
    {Protocol::Modbus, "3", "COMMERROR"},    {Protocol::ZAscii, "5", "RPARA12:float"},
    {Protocol::ZAscii, "5", "RPARA20"},      {Protocol::ZAscii, "5", "WPARA7:float"},
    {Protocol::ZAscii, "5", "WPARA12:word"},
};

// Each target also appears in kPolled, so a pass after the writes reads it again. WPARA7 is
// written as a word but polled as a float.
const DemoTag kWritten[] = {
    {Protocol::Modbus, "1", "4x1=4321"},        {Protocol::Modbus, "1", "0x2=1"},
    {Protocol::Modbus, "1", "4x101:float=2.5"}, {Protocol::Modbus, "2", "4x1=-7"},
    {Protocol::ZAscii, "5", "WPARA7:word=345"}, {Protocol::ZAscii, "5", "RPARA20=-12"},
};

// Splits "TAG[:type][=VALUE]" as the command line does.
bool DemoArgument(const DemoTag &demo, bool write, TagArgument *argument, std::string *error) {
    // The verb decides whether the text is parsed for a poll or for a write. Only the tag of the
    // parsed command is used; the port given here is dropped.
    std::vector<std::string> args{write ? "write" : "poll", "--port", "-", demo.text};
    const ParsedCommandLine parsed = ParseToolArguments(args);
    if (!parsed.ok || parsed.command.tags.size() != 1) {
        *error = parsed.error;
        return false;
    }
    *argument = parsed.command.tags[0];
    return true;
}

// Owns the whole set-up: the simulator with its thread, the two drivers, and the settings and link
// they share. Run() builds these in order of dependence and may return at any step; Stop() takes
// down whatever exists by then.
class Demo {
public:
    Demo(const ToolCommand &command, std::ostream &out, std::ostream &err)
        : command(command), out(out), err(err), tap(command.trace ? &std::cerr : nullptr) {}
    // Needed for the early returns of Run(): destroying a std::thread that is still joinable would
    // terminate the program.
    ~Demo() { Stop(); }

    int Run();

private:
    // Dereferences the driver, so it may be called only after Run() has created both.
    HostDriver &DriverFor(Protocol protocol) { return protocol == Protocol::Modbus ? *modbus : *zascii; }
    // Turns a table row into a resolved tag, and for a write also into its value. The value
    // pointer may be null when write is false, because it is not used then.
    bool Prepare(const DemoTag &demo, bool write, HostTag *tag, TagValue *value);
    void Pass(uint32_t number);
    void Writes();
    void Stop();

    // Held by reference, like the two streams, so the caller's command must outlive this object.
    const ToolCommand &command;
    std::ostream &out;
    std::ostream &err;
    // Before the drivers and outliving them.
    PlatformTap tap;
    // Declared ahead of the line, the server and the thread, and therefore destroyed after them.
    simulator::LineSimulator devices;
    std::unique_ptr<simulator::SimulatorLine> line;
    std::atomic<bool> stop{false};
    std::unique_ptr<simulator::SimulatorServer> server;
    std::thread serverThread;
    std::unique_ptr<HostDriver> modbus;
    std::unique_ptr<HostDriver> zascii;
    // The link points at these settings, so both are members and stay valid as long as a driver
    // has the port open.
    CommSettings settings{};
    CommLink link{};
    bool modbusOpen = false;
    bool zasciiOpen = false;
    std::vector<HostTag> tags;
};

// The ports are closed while the simulator still runs, and only then is its thread stopped and
// joined. The Z-ASCII driver, which took over the port, closes before the Modbus driver that
// opened it. Clearing the flags and joining make a second call harmless, as when the destructor
// follows a complete Run().
void Demo::Stop() {
    if (zasciiOpen)
        zascii->Driver().ClosePort(0);
    if (modbusOpen)
        modbus->Driver().ClosePort(0);
    zasciiOpen = modbusOpen = false;
    stop.store(true);
    if (serverThread.joinable())
        serverThread.join();
}

bool Demo::Prepare(const DemoTag &demo, bool write, HostTag *tag, TagValue *value) {
    std::string error;
    TagArgument argument;
    HostDriver &driver = DriverFor(demo.protocol);
    int32_t station = 0;
    // Each step needs the result of the one before: the argument, then the station, then the tag,
    // and the value last because it depends on the parsed data type. The chain stops at the first
    // failure, so the message printed is from that step.
    if (!DemoArgument(demo, write, &argument, &error) || !ParseHostStation(driver, demo.station, &station, &error) ||
        !ParseHostTag(driver, demo.station, station, argument, tag, &error) ||
        (write && !ParseTagValue(demo.protocol, argument.dataType, argument.valueText, value, &error))) {
        err << "veltramor demo: " << demo.text << ": " << error << '\n';
        return false;
    }
    return true;
}

void Demo::Pass(uint32_t number) {
    // A negative count means that no requests are counted. PrintPass then gets -1 instead of a
    // difference.
    const int64_t before = tap.Requests();
    const auto start = Clock::now();
    const std::vector<TagReading> readings = ReadPass(tags);
    // The clock is read before flushing and printing, so the scan time covers ReadPass alone.
    const double scanMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    tap.Flush();
    std::string title = "pass " + std::to_string(number);
    if (number == 1)
        title += " (the Modbus driver only learns its tags: nothing read from the devices yet, no request until "
                 "pass 2)";
    PrintPass(out, title, tags, readings, before >= 0 ? tap.Requests() - before : -1, scanMs, true);
    out << '\n';
}

void Demo::Writes() {
    out << "writes\n";
    for (const DemoTag &demo : kWritten) {
        HostTag tag;
        TagValue value{};
        if (!Prepare(demo, true, &tag, &value))
            continue;
        const int64_t before = tap.Requests();
        // A write that fails does not end the loop; its status is printed like that of a good one.
        const TagWriteResult result = WriteHostTag(tag, value);
        tap.Flush();
        out << "  station " << demo.station << "  " << demo.text << ": " << result.status;
        // The closing bracket is part of both endings: a difference of 1 prints "(1 request)", 3
        // prints "(3 requests)".
        if (before >= 0)
            out << " (" << tap.Requests() - before << " request" << (tap.Requests() - before == 1 ? ")" : "s)");
        out << '\n';
    }
    out << '\n';
}

int Demo::Run() {
    std::string error;
    DriverModule module;
    if (!LoadDriverModule(&module, &error)) {
        err << "veltramor demo: " << error << '\n';
        return kExitFailure;
    }
    line = OpenSimulatorPty(&error);
    if (line == nullptr) {
        err << "veltramor demo: " << error << '\n';
        return kExitFailure;
    }
    // The devices are complete before the server thread starts, so nothing is added to them while
    // it runs.
    AddSimulatedDevices(devices, kModbusStations, kZAsciiStations);
    server = std::make_unique<simulator::SimulatorServer>(devices, *line, simulator::ServeTiming());
    // The deadline is the latest time the clock can express, which leaves the end of the thread to
    // the stop flag.
    serverThread = std::thread([this] { server->Run(stop, Clock::time_point::max()); });

    modbus = HostDriver::Create(module, Protocol::Modbus, &error);
    // Skipped when the first creation failed, so that the message printed below is still the one
    // from that failure.
    if (modbus != nullptr)
        zascii = HostDriver::Create(module, Protocol::ZAscii, &error);
    if (modbus == nullptr || zascii == nullptr) {
        err << "veltramor demo: cannot create the drivers: " << error << '\n';
        return kExitFailure;
    }

    int16_t portIndex = 0;
    // The index found here goes into both the trace options and the port settings, so it must be
    // known before either is made.
    if (!PreparePort(line->DevicePath(), &portIndex, &error)) {
        err << "veltramor demo: " << error << '\n';
        return kExitFailure;
    }
    // --trace shows the module's own frame trace of the port.
    if (command.trace) {
        ModuleTraceView &view = ModuleTraceView::Tool();
        PortOptions effective;
        // The options are overridden only once the view has started. A failure at either step
        // costs the frame trace but not the demo, which goes on.
        if (!view.Start() || !OverridePortOptions(view.OptionLines(), portIndex, err, &effective, &error))
            err << "veltramor demo: --trace: the module's trace cannot be set up; frames are not shown\n";
    }
    LineOptions options;
    // Only the time-out departs from the defaults. The baud rate printed further down is read from
    // the same object.
    options.timeoutMs = kDemoTimeoutMs;
    settings = MakeCommSettings(options, portIndex);
    link.Settings = &settings;
    // One link for both drivers: the first opens the port, the second takes
    // over the port the first published in the link.
    modbusOpen = modbus->Driver().OpenPort(&link) != 0;
    if (!modbusOpen) {
        err << "veltramor demo: cannot open " << line->DevicePath() << ": " << modbus->TakeError() << '\n';
        return kExitFailure;
    }
    zasciiOpen = zascii->Driver().OpenPort(&link) != 0;
    if (!zasciiOpen) {
        err << "veltramor demo: the Z-ASCII driver cannot take over the port: " << zascii->TakeError() << '\n';
        return kExitFailure;
    }

    out << "simulator on " << line->DevicePath() << ": " << DescribeSimulatedDevices(kModbusStations, kZAsciiStations)
        << "\nModbus station 3 is absent. Both drivers share the line " << line->DevicePath() << " (" << options.baud
        << " baud, " << kDemoTimeoutMs << " ms time-out).\n\n";

    // The tags are parsed once, and every pass polls this same list.
    for (const DemoTag &demo : kPolled) {
        HostTag tag;
        if (!Prepare(demo, false, &tag, nullptr))
            return kExitFailure;
        tags.push_back(tag);
    }
    // Pass 1 sends no Modbus request, so pass 2 is the first to show device values; the writes
    // follow it, and pass 3 shows the values afterwards. With one pass nothing is written, and
    // with two the written values are not polled again.
    const uint32_t writesAfter = 2;
    for (uint32_t pass = 1; pass <= command.passes; ++pass) {
        Pass(pass);
        if (pass == writesAfter)
            Writes();
    }
    // Joins the server thread before Answers() is read, so the count is final and no other thread
    // is changing it.
    Stop();
    out << "the simulator answered " << server->Answers() << " requests\n" << std::flush;
    return kExitOk;
}

} // namespace

// The Demo lives on this stack frame, so its destructor closes the ports and joins the thread
// whichever way Run() returns.
int RunDemo(const ToolCommand &command, std::ostream &out, std::ostream &err) {
    Demo demo(command, out, err);
    return demo.Run();
}
