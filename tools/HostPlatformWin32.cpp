// The tool on Windows: Veltramor.dll loaded as the host loads it, COMn
// ports, no pseudo-terminals.
#include "tools/HostPlatform.h"

#include <windows.h>

#include <cstdio>
#include <ostream>

#include "serial/ComPortName.h"
#include "tools/Commands.h"

namespace {

// Gives the system's text for an error code in a form that fits into a longer sentence: "Access is
// denied.\r\n" becomes "Access is denied". Inserts are ignored because no arguments are passed for
// them.
std::string SystemMessage(DWORD code) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    // Reached when the system has no text for the code (length 0) or the trimming left nothing;
    // code 31 would then read "error 31".
    if (message.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
        message = number;
    }
    return message;
}

} // namespace

bool LoadDriverModule(DriverModule *module, std::string *error) {
    // Kept loaded until the process ends, as a host keeps its drivers.
    HMODULE library = LoadLibraryA("Veltramor.dll");
    if (library == nullptr) {
        *error = "cannot load Veltramor.dll: " + SystemMessage(GetLastError());
        return false;
    }
    FARPROC entry = GetProcAddress(library, "DllGetClassObject");
    if (entry == nullptr) {
        *error = "Veltramor.dll has no DllGetClassObject: " + SystemMessage(GetLastError());
        return false;
    }
    // FARPROC does not carry the real signature. Calls through this pointer are correct as long as
    // DllGetClassObjectFn matches the DLL's export, calling convention included.
    module->getClassObject = reinterpret_cast<DllGetClassObjectFn>(reinterpret_cast<void *>(entry));
    return true;
}

bool PreparePort(const std::string &port, int16_t *portIndex, std::string *error) {
    const unsigned number = HostComPort(port);
    if (number == 0) {
        *error = "cannot open port " + port + ": not a port name of the form COMn";
        return false;
    }
    const std::string device = "\\\\.\\COM" + std::to_string(number);
    // Share mode 0 is required for serial ports, so this open also fails while another program has
    // the port.
    HANDLE probe = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        *error = "cannot open port " + port + ": " + SystemMessage(GetLastError());
        return false;
    }
    // Must be closed before the module opens the port, since the probe would shut it out as well.
    CloseHandle(probe);
    *portIndex = static_cast<int16_t>(number - 1);
    return true;
}

std::string RtsControlProblem(const std::string &port) {
    const unsigned number = HostComPort(port);
    if (number == 0)
        return "not a port name of the form COMn";
    const std::string device = "\\\\.\\COM" + std::to_string(number);
    HANDLE probe = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return SystemMessage(GetLastError());
    // The test really drops RTS, so the line is low afterwards; a driver that cannot switch it
    // refuses the call.
    const bool controlled = EscapeCommFunction(probe, CLRRTS) != 0;
    // Put together before CloseHandle, which may replace the last error. An empty text means that
    // RTS can be switched.
    const std::string reason = controlled ? "" : port + " cannot switch RTS: " + SystemMessage(GetLastError());
    CloseHandle(probe);
    return reason;
}

std::string ReplyLatencyNote(const std::string &) {
    return std::string(); // the adapter's driver settings are not the tool's to read here
}

CommPlatform *ModulePlatform() {
    return nullptr; // the DLL's ports run on the DLL's own platform
}

void InstallModulePlatform(CommPlatform *) {}

const DeviceKnowledge *LearnedDeviceKnowledge(IDeviceDriver &) {
    return nullptr; // the drivers live in the DLL
}

void SleepMilliseconds(uint32_t milliseconds) {
    Sleep(milliseconds);
}

bool StandardOutputIsTerminal() {
    // A console takes the cursor controls once virtual-terminal processing is
    // on; a console too old for it, a pipe or a file gets plain lines.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a pipe or a file, which is how those are told from a console.
    if (output == INVALID_HANDLE_VALUE || GetConsoleMode(output, &mode) == 0)
        return false;
    constexpr DWORD kVirtualTerminalProcessing = 0x0004; // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    // A console that already has the mode is left alone. Otherwise the bit is added to the present
    // flags, 3 becoming 7, and it stays set, as nothing here restores the old mode.
    return (mode & kVirtualTerminalProcessing) != 0 || SetConsoleMode(output, mode | kVirtualTerminalProcessing) != 0;
}

// Refuses with the failure code, so that a script does not take the missing demo for a finished
// one.
int RunDemo(const ToolCommand &, std::ostream &, std::ostream &err) {
    err << "veltramor: demo needs a pseudo-terminal for its simulator, which Windows does not have; "
           "run the demo on Linux, or poll a device on a COM port\n";
    return kExitFailure;
}

int RunSimulate(const ToolCommand &, std::ostream &, std::ostream &err) {
    err << "veltramor: simulate runs on Linux only (pseudo-terminals); on Windows, poll a device on a COM port\n";
    return kExitFailure;
}

std::string HostOptionsFilePath(bool *named) {
    // The module reads the variable at any length; so does the tool.
    const DWORD size = GetEnvironmentVariableA("VELTRAMOR_INI", nullptr, 0);
    *named = size > 1;
    // The size counts the closing null: "a.ini" gives 6, an empty value 1 and an unset variable 0,
    // hence the test for more than 1.
    if (*named) {
        std::string value(size, '\0');
        const DWORD length = GetEnvironmentVariableA("VELTRAMOR_INI", &value[0], size);
        // On success the length leaves out the null, 5 for "a.ini". A length of `size` or more
        // means the value grew between the two calls; the file beside the tool is then used.
        if (length > 0 && length < size) {
            value.resize(length);
            return value;
        }
        *named = false;
    }
    // Veltramor.dll is loaded from the tool's own folder.
    char path[MAX_PATH];
    const DWORD own = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result equal to MAX_PATH means the path was cut off, so it is dropped and the bare file
    // name remains.
    const std::string tool = own > 0 && own < MAX_PATH ? std::string(path, own) : std::string();
    const size_t slash = tool.find_last_of("\\/");
    // Cutting after the slash keeps it: C:\tools\veltramor.exe gives C:\tools\Veltramor.ini.
    return (slash == std::string::npos ? std::string() : tool.substr(0, slash + 1)) + "Veltramor.ini";
}

std::vector<std::string> PortOptionsSections(int16_t portIndex) {
    // Index 0 is "COM1". The single entry is also the last, so the tool's flags go there.
    return {"COM" + std::to_string(portIndex + 1)};
}

bool ModuleTraceReachesTheUser() {
    return false; // the DLL traces with OutputDebugString
}

bool SetEnvironmentValue(const std::string &name, const std::string &value) {
    // Changes the process's environment block, which GetEnvironmentVariableA in
    // HostOptionsFilePath reads; the C runtime's getenv keeps its own copy and does not see the
    // change.
    return SetEnvironmentVariableA(name.c_str(), value.c_str()) != FALSE;
}

std::string TemporaryFilePath() {
    char directory[MAX_PATH];
    char name[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, directory);
    // GetTempPathA returns the size it needs when the buffer is too small, hence the upper check.
    // With 0 as its number GetTempFileNameA picks an unused name and creates the empty file, so
    // the name is already taken when it is returned.
    if (length == 0 || length >= MAX_PATH || GetTempFileNameA(directory, "vlt", 0, name) == 0)
        return std::string();
    return name;
}
