#include "tools/SimulatorSetup.h"

#include <set>

namespace {

std::string List(const std::vector<int32_t> &stations) {
    if (stations.empty())
        return "none";
    std::string text;
    for (size_t i = 0; i < stations.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(stations[i]);
    return text;
}

} // namespace

void AddSimulatedDevices(simulator::LineSimulator &devices, const std::vector<int32_t> &modbusStations,
                         const std::vector<int32_t> &zasciiStations, const std::vector<SimulatedHoles> &holes,
                         uint32_t maxRegisters) {
    for (int32_t station : modbusStations) {
        devices.Modbus().AddStation(static_cast<uint8_t>(station));
        ModbusStation *served = devices.Modbus().Station(static_cast<uint8_t>(station));
        if (served == nullptr)
            continue;
        served->maxReadRegisters = maxRegisters;
        for (const SimulatedHoles &run : holes) {
            std::set<uint16_t> *missing[] = {&served->missingCoils, &served->missingDiscreteInputs,
                                             &served->missingInputRegisters, &served->missingHoldingRegisters};
            for (uint32_t wire = run.first; wire <= run.last; ++wire)
                missing[run.area]->insert(static_cast<uint16_t>(wire));
        }
    }
    for (int32_t station : zasciiStations)
        devices.ZAscii().AddStation(station);
}

std::string DescribeSimulatedDevices(const std::vector<int32_t> &modbusStations,
                                     const std::vector<int32_t> &zasciiStations) {
    return "Modbus RTU stations " + List(modbusStations) + "; Z-ASCII instruments " + List(zasciiStations);
}

std::string DescribeDeviceMap(const std::vector<SimulatedHoles> &holes, uint32_t maxRegisters) {
    static const char *const kAreas[] = {"0x", "1x", "3x", "4x"};
    std::string text;
    for (const SimulatedHoles &run : holes) {
        text += (text.empty() ? "holes " : ", ") + std::string(kAreas[run.area]) + std::to_string(run.first + 1);
        if (run.last != run.first)
            text += "-" + std::string(kAreas[run.area]) + std::to_string(run.last + 1);
    }
    if (maxRegisters < 125)
        text +=
            (text.empty() ? "" : "; ") + std::string("at most ") + std::to_string(maxRegisters) + " registers a read";
    return text;
}

simulator::ServeTiming ServeTimingFor(const ToolCommand &command) {
    simulator::ServeTiming timing;
    timing.lineRate = command.lineRate;
    timing.baud = command.line.baud;
    timing.bitsPerCharacter = static_cast<uint32_t>(1 + command.line.dataBits +
                                                    (command.line.parity == "none" ? 0 : 1) + command.line.stopBits);
    timing.replyDelayMs = command.replyDelayMs;
    return timing;
}
