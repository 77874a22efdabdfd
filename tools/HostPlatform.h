// What differs between the tool on Windows and elsewhere, behind one small
// interface: how the module is reached, how --port becomes the port index of
// the host's settings, whether a platform wrapper can be put under the
// module's ports, and where the simulator finds a line.
//
// Windows: the tool loads Veltramor.dll and takes COMn ports; the DLL keeps
// its own comm platform, so only the module's own frame trace shows the
// frames (ModuleTraceView), and without
// pseudo-terminals there is neither demo nor simulate: the Windows file
// gives those two commands as refusals; register and unregister
// (CommandRegisterWin32.cpp) write and remove the DLL's registry entries.
// Elsewhere: the module is linked into the tool, a device path is mapped to
// COM1 of the termios platform, and the simulator runs on pseudo-terminals;
// there is no registry, and this file gives register and unregister as
// refusals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/ComTypes.h"
#include "serial/CommPlatform.h"
#include "tools/ToolOptions.h"
#include "tools/simulator/SimulatorLine.h"

using DllGetClassObjectFn = HRESULT(WINAPI *)(REFCLSID clsid, REFIID riid, void **object);

struct DriverModule {
    DllGetClassObjectFn getClassObject = nullptr;
};

// False with the reason when the module cannot be reached.
bool LoadDriverModule(DriverModule *module, std::string *error);

// Makes sure the device of --port can be opened (it is closed again at once)
// and gives the port index that opens it through the module. False with a
// reason that names the port.
bool PreparePort(const std::string &port, int16_t *portIndex, std::string *error);

// Empty when the device of --port can switch RTS, which --rs485 needs; else
// why not. The drivers go on without it, so the tool says so once.
std::string RtsControlProblem(const std::string &port);

// Empty unless the device of --port keeps replies back, which costs the
// framed exchange time on every reply (a USB adapter's latency timer); else
// what and how to lower it. Said once, when the framed exchange is on.
std::string ReplyLatencyNote(const std::string &port);

// The platform the module's ports would use, which a wrapper can be put
// around; null where the module's ports cannot be reached from the tool.
CommPlatform *ModulePlatform();
// Puts `platform` under every port object the module creates from now on.
void InstallModulePlatform(CommPlatform *platform);

// What the module's Modbus driver learned of its devices (holes, limits);
// null where the tool cannot see into the module's drivers.
class DeviceKnowledge;
class IDeviceDriver;
const DeviceKnowledge *LearnedDeviceKnowledge(IDeviceDriver &driver);

// Suspends the caller.
void SleepMilliseconds(uint32_t milliseconds);

// Whether standard output is a terminal that takes ANSI cursor control (on
// Windows a console, switched to virtual-terminal processing).
bool StandardOutputIsTerminal();

// The module's options file as the module finds it (VELTRAMOR_INI, and then
// `named` is set, else the file beside the module); whether the module's own
// trace of its problems reaches the user (standard error) or not (the
// Windows debug trace); setting a variable in the process's environment.
std::string HostOptionsFilePath(bool *named);
// The sections of the options file that the module applies to the port of
// `portIndex`, in order: "COMn" on Windows; elsewhere "COMn" and its device
// path, or only the device path of a port mapped to a device ("/dev/ttyUSB0").
// The tool's flags go into the last.
std::vector<std::string> PortOptionsSections(int16_t portIndex);
bool ModuleTraceReachesTheUser();
// A new, empty temporary file (the module's frame trace that --trace shows);
// empty when none can be made.
std::string TemporaryFilePath();
bool SetEnvironmentValue(const std::string &name, const std::string &value);

// Elsewhere than Windows only:
// A new pseudo-terminal whose other end a master opens; null with the reason
// where there is none.
std::unique_ptr<simulator::SimulatorLine> OpenSimulatorPty(std::string *error);
// An existing serial device, set to raw bytes in the line format of `line`
// (rate, data bits, parity, stop bits); null with the reason when the device
// cannot be opened or refuses the format.
std::unique_ptr<simulator::SimulatorLine> OpenSimulatorDevice(const std::string &path, const LineOptions &line,
                                                              std::string *error);
