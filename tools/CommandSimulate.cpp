/*
 * Serves simulated Modbus and Z-ASCII devices on a pseudo-terminal or a named device until a stop
 * signal, the deadline or a line failure ends the run. The devices are set up first and given the
 * map's initial values, so a bad map ends the run before any line is opened. What is served is
 * printed next, and then the server's loop takes over, answering from the devices over the line.
 */
#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>

#include "tools/Commands.h"
#include "tools/FormatCheckedLine.h"
#include "tools/HostPlatform.h"
#include "tools/SimulatorSetup.h"
#include "tools/StopSignal.h"
#include "tools/TraceText.h"
#include "tools/simulator/SimulatorServer.h"

int RunSimulate(const ToolCommand &command, std::ostream &out, std::ostream &err) {
    // Working copies: the command is const, while SetInitialValues gets pointers to both lists,
    // and the description printed later uses them as they stand after it.
    simulator::LineSimulator devices;
    std::vector<int32_t> modbusStations = command.modbusStations;
    std::vector<int32_t> zasciiStations = command.zasciiStations;
    AddSimulatedDevices(devices, modbusStations, zasciiStations, command.holes, command.maxRegisters);
    std::string error;
    // The map file's value column: the stations it names are served too.
    if (!SetInitialValues(devices, command.tags, &modbusStations, &zasciiStations, &error)) {
        err << "veltramor: " << command.mapPath << ": " << error << '\n';
        return kExitUsage;
    }

    std::unique_ptr<simulator::SimulatorLine> line =
        command.device.empty() ? OpenSimulatorPty(&error) : OpenSimulatorDevice(command.device, command.line, &error);
    // Wrap takes over the line, so a null from it and a null from a failed open both end at the
    // check below.
    if (line != nullptr && command.matchFormat && command.device.empty())
        line = FormatCheckedLine::Wrap(std::move(line), command.line, &error);
    if (line == nullptr) {
        err << "veltramor: " << error << '\n';
        return kExitFailure;
    }

    const simulator::ServeTiming timing = ServeTimingFor(command);
    out << "device: " << line->DevicePath() << '\n' << DescribeSimulatedDevices(modbusStations, zasciiStations) << '\n';
    const std::string map = DescribeDeviceMap(command.holes, command.maxRegisters);
    if (!map.empty())
        out << "Modbus stations: " << map << " (exception 02 to a request touching a hole, 03 to a longer read)\n";
    if (!command.tags.empty())
        out << "initial values: " << command.tags.size() << " from " << command.mapPath << '\n';
    if (command.lineRate)
        out << "line rate: " << command.line.baud << " baud, " << timing.bitsPerCharacter << " bits per character\n";
    if (command.matchFormat)
        out << "answers only a master set to " << command.line.baud << " baud, " << command.line.dataBits
            << command.line.parity.substr(0, 1) << command.line.stopBits << '\n';
    if (command.replyDelayMs > 0)
        out << "reply delay: " << command.replyDelayMs << " ms\n";
    // Flushed before Run blocks, so that a program reading this through a pipe learns the device
    // path while the simulator is running.
    out << std::flush;

    InstallStopSignals();
    using Clock = std::chrono::steady_clock;
    // A negative duration means no end; 0 gives a deadline that has already come when Run starts.
    const Clock::time_point deadline = command.durationMs < 0
                                           ? Clock::time_point::max()
                                           : Clock::now() + std::chrono::milliseconds(command.durationMs);
    simulator::SimulatorServer::Trace trace;
    if (command.trace) {
        trace = [](const char *direction, const std::vector<uint8_t> &bytes) {
            std::cerr << FormatTraceLine(TraceMilliseconds(), direction, bytes.data(), bytes.size()) << '\n'
                      << std::flush;
        };
    }
    simulator::SimulatorServer server(devices, *line, timing, trace);
    const bool served = server.Run(StopFlag(), deadline);
    out << "answered " << server.Answers() << " requests\n" << std::flush;
    // A stop signal is not looked at here: unless Run reports a failure, an interrupted run also
    // exits with kExitOk.
    if (!served) {
        err << "veltramor: the line " << line->DevicePath() << " failed\n";
        return kExitFailure;
    }
    return kExitOk;
}
