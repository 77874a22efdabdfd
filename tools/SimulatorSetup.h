// The simulator as the commands set it up from their options.
#pragma once

#include <string>
#include <vector>

#include "tools/ToolOptions.h"
#include "tools/simulator/LineSimulator.h"
#include "tools/simulator/SimulatorServer.h"

void AddSimulatedDevices(simulator::LineSimulator &devices, const std::vector<int32_t> &modbusStations,
                         const std::vector<int32_t> &zasciiStations);

// "Modbus RTU stations 1, 2; Z-ASCII instruments 5".
std::string DescribeSimulatedDevices(const std::vector<int32_t> &modbusStations,
                                     const std::vector<int32_t> &zasciiStations);

simulator::ServeTiming ServeTimingFor(const ToolCommand &command);
