// register and unregister on Windows: the registry entries of Veltramor.dll's
// two classes. The module exports DllRegisterServer but no
// DllUnregisterServer (its five exports are fixed), so `regsvr32 /u` cannot
// undo a registration; unregister removes the keys the registration writes.
#include <windows.h>

#include <ostream>
#include <string>

#include "module/ClassIds.h"
#include "module/GuidText.h"
#include "tools/Commands.h"

namespace {

using RegisterServerFn = HRESULT(WINAPI *)();

struct ServerClass {
    const CLSID *clsid;
    const char *progId;
};

const ServerClass kClasses[] = {{&CLSID_CModbus, kModbusProgId}, {&CLSID_CZASCII, kZAsciiProgId}};

std::string ErrorText(DWORD code) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

std::string ClassKey(const ServerClass &server) {
    char text[kGuidTextSize];
    FormatGuid(*server.clsid, text);
    return std::string("CLSID\\") + text;
}

// Removes a key of HKEY_CLASSES_ROOT with everything under it; a key that is
// not there is no failure.
bool RemoveKey(const std::string &key, std::ostream &err) {
    const LONG result = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
    if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND)
        return true;
    err << "veltramor: unregister: cannot remove HKEY_CLASSES_ROOT\\" << key << ": "
        << ErrorText(static_cast<DWORD>(result)) << '\n';
    return false;
}

} // namespace

int RunRegister(const ToolCommand &, std::ostream &out, std::ostream &err) {
    // The module the tool itself loads: Veltramor.dll beside it.
    HMODULE library = LoadLibraryA("Veltramor.dll");
    if (library == nullptr) {
        err << "veltramor: register: cannot load Veltramor.dll: " << ErrorText(GetLastError()) << '\n';
        return kExitFailure;
    }
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(library, path, MAX_PATH);
    const auto registerServer =
        reinterpret_cast<RegisterServerFn>(reinterpret_cast<void *>(GetProcAddress(library, "DllRegisterServer")));
    if (registerServer == nullptr) {
        err << "veltramor: register: Veltramor.dll has no DllRegisterServer\n";
        return kExitFailure;
    }
    const HRESULT result = registerServer();
    if (FAILED(result)) {
        err << "veltramor: register: DllRegisterServer failed (0x" << std::hex << static_cast<unsigned long>(result)
            << std::dec << "); writing HKEY_CLASSES_ROOT needs an administrator\n";
        return kExitFailure;
    }
    out << "registered " << kModbusProgId << " and " << kZAsciiProgId << ", served by "
        << std::string(path, length < MAX_PATH ? length : 0) << '\n';
    return kExitOk;
}

int RunUnregister(const ToolCommand &, std::ostream &out, std::ostream &err) {
    bool ok = true;
    for (const ServerClass &server : kClasses) {
        ok = RemoveKey(ClassKey(server), err) && ok;
        ok = RemoveKey(server.progId, err) && ok;
    }
    if (!ok)
        return kExitFailure;
    out << "unregistered " << kModbusProgId << " and " << kZAsciiProgId << '\n';
    return kExitOk;
}
