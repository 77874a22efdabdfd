// The simulator as the commands set it up from their options.
#pragma once

#include <string>
#include <vector>

#include "tools/ToolOptions.h"
#include "tools/simulator/LineSimulator.h"
#include "tools/simulator/SimulatorServer.h"

// The stations, each Modbus one lacking the holes and answering at most
// maxRegisters registers a read.
void AddSimulatedDevices(simulator::LineSimulator &devices, const std::vector<int32_t> &modbusStations,
                         const std::vector<int32_t> &zasciiStations, const std::vector<SimulatedHoles> &holes = {},
                         uint32_t maxRegisters = 125);

// "holes 4x11-4x14, 3x30; at most 16 registers a read"; empty for a station
// that has every element and answers every length.
std::string DescribeDeviceMap(const std::vector<SimulatedHoles> &holes, uint32_t maxRegisters);

// "Modbus RTU stations 1, 2; Z-ASCII instruments 5".
std::string DescribeSimulatedDevices(const std::vector<int32_t> &modbusStations,
                                     const std::vector<int32_t> &zasciiStations);

// Puts the initial values of a map file's value column (`tags`, each with its
// raw value text) into the simulated devices; a station not yet served is
// added to `modbusStations` or `zasciiStations` first. Registers take the
// type's layout (long and float high word first, bcd as four digits); a
// Z-ASCII parameter holds whole numbers only. False with the reason.
bool SetInitialValues(simulator::LineSimulator &devices, const std::vector<TagArgument> &tags,
                      std::vector<int32_t> *modbusStations, std::vector<int32_t> *zasciiStations, std::string *error);

simulator::ServeTiming ServeTimingFor(const ToolCommand &command);
