#include "tools/SimulatorSetup.h"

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
                         const std::vector<int32_t> &zasciiStations) {
    for (int32_t station : modbusStations)
        devices.Modbus().AddStation(static_cast<uint8_t>(station));
    for (int32_t station : zasciiStations)
        devices.ZAscii().AddStation(station);
}

std::string DescribeSimulatedDevices(const std::vector<int32_t> &modbusStations,
                                     const std::vector<int32_t> &zasciiStations) {
    return "Modbus RTU stations " + List(modbusStations) + "; Z-ASCII instruments " + List(zasciiStations);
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
