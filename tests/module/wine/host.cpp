// A Windows host for Veltramor.dll, run under Wine by scripts/wine-tests. It
// loads the module as the SCADA host does and checks what the host relies on.
//
//   host load   <dll>   exports, resources, catalogue, class objects, lifetimes
//   host com    <dll>   the registration that regsvr32 wrote; creation by ProgID;
//                       registering again
//   host serial <dll>   Modbus tags on COM1 and Z-ASCII parameters on COM2
//
// Prints every failed check and "N passed, N failed"; exits 1 on any failure.
#include <windows.h>

#include <ole2.h>
#include <oleauto.h>
#include <winver.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/IDeviceDriver.h"
#include "module/CatalogueRecords.h"
#include "module/ClassIds.h"

namespace {

// Both counters are shared by all phases. A phase reports only an early stop through its return
// value, so main needs these totals to tell whether a check failed on the way.
int passed = 0;
int failed = 0;

// A failed check is counted and the run goes on, so callers need their own test before they use a
// pointer that a check found null. The flush puts the failure line out even if the process crashes
// in a later call into the module.
void Record(bool ok, const char *file, int line, const std::string &what) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stdout);
}

// The cast lets a BOOL, a pointer or a masked flag stand as the condition. As a macro it reports
// the caller's file, line and expression, which a function could not see by itself.
#define CHECK(condition) Record(static_cast<bool>(condition), __FILE__, __LINE__, #condition)
// Each argument is evaluated once, so calls with side effects such as Release() can be written
// inside the check. Both sides are widened with their own sign: an int of -1 stays -1, while an
// unsigned 0xFFFFFFFF becomes 4294967295 and the two do not match.
#define CHECK_EQ(actual, expected)                                                                                     \
    do {                                                                                                               \
        const long long actualValue = static_cast<long long>(actual);                                                  \
        const long long expectedValue = static_cast<long long>(expected);                                              \
        Record(actualValue == expectedValue, __FILE__, __LINE__,                                                       \
               std::string(#actual " == " #expected " (got ") + std::to_string(actualValue) + ", want " +              \
                   std::to_string(expectedValue) + ")");                                                               \
    } while (0)
// The text is fetched once and copied before it is compared and reported. That matters for
// GetLastErrorText(), where the serial phase expects a second call to answer "OK" again. The
// expected side must not be a null pointer.
#define CHECK_STR(actual, expected)                                                                                    \
    do {                                                                                                               \
        const std::string actualText = TextOf(actual);                                                                 \
        const std::string expectedText = (expected);                                                                   \
        Record(actualText == expectedText, __FILE__, __LINE__,                                                         \
               std::string(#actual " == \"") + expectedText + "\" (got \"" + actualText + "\")");                      \
    } while (0)

// A null pointer becomes the visible text "(null)", so CHECK_STR records a mismatch instead of
// crashing.
std::string TextOf(const char *text) {
    return text != nullptr ? std::string(text) : std::string("(null)");
}
std::string TextOf(const std::string &text) {
    return text;
}

using GetModuleInfoFn = int32_t(WINAPI *)(void *, int32_t);
using GetDeviceInfoFn = int32_t(WINAPI *)(int32_t, void *, int32_t);
using DllGetClassObjectFn = HRESULT(WINAPI *)(REFCLSID, REFIID, void **);
using DllCanUnloadNowFn = HRESULT(WINAPI *)();
using DllRegisterServerFn = HRESULT(WINAPI *)();

// The order is part of the test: entry i must be the i-th name of the export table and carry
// ordinal i + 1. The names are sorted by byte value, which puts the capital D before the
// underscore. The suffixes count argument bytes: three 4-byte arguments give @12, two give @8.
const char *const kExportNames[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "_GetDeviceInfo@12",
                                    "_GetModuleInfo@8"};
// This comes to 0x0804: primary language 0x04 in the low ten bits and sublanguage 0x02 above them.
// CheckResources expects the same number in the version translation.
constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
// The messages of a failed read and a failed write, GBK.
const char *const kReadErrorText = "\xB6\xC1\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!";
// The text is spelled as bytes because CHECK_STR compares it byte for byte, whatever character set
// the source is compiled with. The exclamation mark is no hex digit, so it ends the last escape.
const char *const kWriteErrorText = "\xD0\xB4\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!";

// GetProcAddress hands out every entry point under one generic type.
template <typename Function> Function Entry(HMODULE module, const char *name) {
    // A name that is not exported gives null, which passes through unchanged for the caller to
    // test.
    FARPROC address = GetProcAddress(module, name);
    Function function = nullptr;
    static_assert(sizeof function == sizeof address, "entry points are plain code addresses");
    // Copying the bytes avoids a cast between unrelated function pointer types; the assertion
    // above makes sure that both have the same size.
    std::memcpy(&function, &address, sizeof function);
    return function;
}

// There is no destructor: whoever loads the module must call FreeLibrary on the handle, and must
// release every interface obtained from it first, since their code lives in the DLL. The function
// pointers may be called only after Load returned true.
struct Module {
    HMODULE handle = nullptr;
    GetModuleInfoFn getModuleInfo = nullptr;
    GetDeviceInfoFn getDeviceInfo = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllRegisterServerFn registerServer = nullptr;

    // False means that either the DLL did not load or one of the five entry points is missing. The
    // phases stop there, because the later checks call these pointers without testing them.
    bool Load(const char *path) {
        handle = LoadLibraryA(path);
        CHECK(handle != nullptr);
        if (handle == nullptr)
            return false;
        getModuleInfo = Entry<GetModuleInfoFn>(handle, "_GetModuleInfo@8");
        getDeviceInfo = Entry<GetDeviceInfoFn>(handle, "_GetDeviceInfo@12");
        getClassObject = Entry<DllGetClassObjectFn>(handle, "DllGetClassObject");
        canUnloadNow = Entry<DllCanUnloadNowFn>(handle, "DllCanUnloadNow");
        registerServer = Entry<DllRegisterServerFn>(handle, "DllRegisterServer");
        CHECK(getModuleInfo && getDeviceInfo && getClassObject && canUnloadNow && registerServer);
        return getModuleInfo && getDeviceInfo && getClassObject && canUnloadNow && registerServer;
    }

    // The object comes straight from the module's class factory, so neither a registration nor
    // CoInitialize is needed. The caller owns the one reference returned and gets null if either
    // step failed. Interface must be the type that iid names, because the pointer passes through
    // void.
    template <typename Interface> Interface *Create(const CLSID &clsid, const IID &iid) {
        void *factory = nullptr;
        CHECK_EQ(getClassObject(clsid, IID_IClassFactory, &factory), S_OK);
        if (factory == nullptr)
            return nullptr;
        void *object = nullptr;
        CHECK_EQ(static_cast<IClassFactory *>(factory)->CreateInstance(nullptr, iid, &object), S_OK);
        // The factory goes before the object is handed back, so that later checks of canUnloadNow
        // depend on the objects the caller holds and not on a forgotten factory.
        static_cast<IClassFactory *>(factory)->Release();
        return static_cast<Interface *>(object);
    }
};

// A successful query adds a reference that the caller must release. The exact counts expected in
// CheckObjects and PhaseCom include these references.
template <typename Interface> Interface *Query(IUnknown *from, const IID &iid) {
    void *object = nullptr;
    CHECK_EQ(from->QueryInterface(iid, &object), S_OK);
    return static_cast<Interface *>(object);
}

// The number is put together low byte first, so the address needs no alignment: 33 FF 00 00 gives
// 0xFF33 and four FF bytes give -1. Each byte is widened to unsigned before its shift, which keeps
// a top byte of 0x80 or more from overflowing a signed int.
int32_t ReadInt(const uint8_t *at) {
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// The range includes from and excludes to, so neighbouring checks can share a boundary, such as
// 136 to 144 followed by 144 to the end. An empty range is true.
bool AllBytes(const uint8_t *bytes, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i < to; ++i) {
        if (bytes[i] != value)
            return false;
    }
    return true;
}

// --- load ---

// Calls an entry point with two or three 32-bit arguments pushed as the host
// pushes them and reports how many bytes of them the callee left on the
// stack: 0 for the API calling convention, which pops its own arguments.
template <typename Function>
uint32_t StackLeftByCall(Function function, uint32_t first, uint32_t second, uint32_t third, bool threeArguments,
                         int32_t *result) {
    // The function pointer is copied into a plain address because the assembly calls through a
    // register.
    const void *target = nullptr;
    std::memcpy(&target, &function, sizeof target);
    uint32_t left = 0;
    int32_t value = 0;
    if (threeArguments) {
        // ESI keeps the stack pointer from before the pushes, and a callee must preserve that
        // register. The arguments go on last to first. After the call, ESI minus ESP is what was
        // left: 0 if the callee popped its arguments, 12 if it did not. ESP is then restored from
        // ESI, so the stack is right again in both cases.
        asm volatile("movl %%esp, %%esi\n\t"
                     "pushl %[third]\n\t"
                     "pushl %[second]\n\t"
                     "pushl %[first]\n\t"
                     "call *%[target]\n\t"
                     "movl %%esi, %%edx\n\t"
                     "subl %%esp, %%edx\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "=a"(value), "=d"(left)
                     : [target] "b"(target), [first] "D"(first), [second] "m"(second), [third] "m"(third)
                     : "ecx", "esi", "memory", "cc");
    } else {
        // The same sequence with one push fewer; a callee that does not pop its arguments would
        // leave 8 here.
        asm volatile("movl %%esp, %%esi\n\t"
                     "pushl %[second]\n\t"
                     "pushl %[first]\n\t"
                     "call *%[target]\n\t"
                     "movl %%esi, %%edx\n\t"
                     "subl %%esp, %%edx\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "=a"(value), "=d"(left)
                     : [target] "b"(target), [first] "D"(first), [second] "m"(second)
                     : "ecx", "esi", "memory", "cc");
    }
    *result = value;
    return left;
}

// The table is read directly from the loaded image, where the module handle is the base address
// and the stored addresses are offsets from it. GetProcAddress alone could not show the number of
// exports, their order or their ordinals.
void CheckExportTable(HMODULE module) {
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS32 *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    CHECK_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    CHECK(entry.VirtualAddress != 0);
    if (entry.VirtualAddress == 0)
        return;
    const IMAGE_EXPORT_DIRECTORY *exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
    CHECK_EQ(exports->Base, 1);
    CHECK_EQ(exports->NumberOfFunctions, 5);
    CHECK_EQ(exports->NumberOfNames, 5);
    // The loop below indexes both tables up to 5, so a different number of names ends the check
    // here.
    if (exports->NumberOfNames != 5)
        return;
    const DWORD *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    // This table holds zero-based indexes into the function table, and adding Base turns them into
    // ordinals: index 0 with base 1 is ordinal 1.
    const WORD *ordinals = reinterpret_cast<const WORD *>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < 5; ++i) {
        CHECK_STR(reinterpret_cast<const char *>(base + names[i]), kExportNames[i]);
        CHECK_EQ(ordinals[i] + exports->Base, i + 1);
        FARPROC byName = GetProcAddress(module, kExportNames[i]);
        // A small integer passed in place of the name pointer makes GetProcAddress look up by
        // ordinal. Name and ordinal must lead to the same address.
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
        CHECK(byName != nullptr);
        CHECK(byName == byOrdinal);
    }
    // These are near misses of the real names: without decoration, half decorated, or decorated
    // where the real export is not. A lookup that found one would mean that the module exports
    // more than the agreed five.
    for (const char *absent : {"GetModuleInfo", "GetDeviceInfo", "_GetModuleInfo", "DllUnregisterServer",
                               "DllGetClassObject@12", "GetModuleInfo@8"})
        CHECK(GetProcAddress(module, absent) == nullptr);
    // Five exports counted from ordinal 1 end at 5, so 6 is the first that must not exist.
    CHECK(GetProcAddress(module, MAKEINTRESOURCEA(6)) == nullptr);
}

// The path names language 0804 and code page 04B0, so a string stored under another pair is not
// found. "(missing)" keeps an absent entry apart from an empty one: CompanyName is expected to be
// there and empty. The value points into info and is copied before it is returned.
std::string VersionString(const std::vector<BYTE> &info, const char *key) {
    std::string path = std::string("\\StringFileInfo\\080404B0\\") + key;
    void *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || value == nullptr)
        return "(missing)";
    return std::string(static_cast<const char *>(value));
}

void CheckResources(HMODULE module, const char *path) {
    CHECK(FindResourceExA(module, "TYPELIB", MAKEINTRESOURCEA(1), kChineseSimplified) != nullptr);
    CHECK(FindResourceExA(module, MAKEINTRESOURCEA(16) /* RT_VERSION */, MAKEINTRESOURCEA(1), kChineseSimplified) !=
          nullptr);

    DWORD ignored = 0;
    // A size of 0 means that no version information could be found, and there would be nothing to
    // query below.
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    CHECK(size != 0);
    if (size == 0)
        return;
    std::vector<BYTE> info(size);
    CHECK(GetFileVersionInfoA(path, 0, size, info.data()));
    // VerQueryValueA returns pointers into info, so fixed and translation are valid only while
    // that vector lives unchanged.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    CHECK(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    if (fixed != nullptr) {
        CHECK_EQ(fixed->dwFileVersionMS, 0x00010000);
        CHECK_EQ(fixed->dwFileVersionLS, 0x00000001);
        CHECK_EQ(fixed->dwProductVersionMS, 0x00010000);
        CHECK_EQ(fixed->dwProductVersionLS, 0x00000001);
        CHECK_EQ(fixed->dwFileOS, VOS__WINDOWS32);
        CHECK_EQ(fixed->dwFileType, VFT_DLL);
    }
    const char *const keys[][2] = {{"CompanyName", ""},
                                   {"FileDescription", "Veltramor DLL"},
                                   {"FileVersion", "1, 0, 0, 1"},
                                   {"InternalName", "Veltramor"},
                                   {"LegalTrademarks", ""},
                                   {"OriginalFilename", "Veltramor.DLL"},
                                   {"ProductName", "Veltramor Dynamic Link Library"},
                                   {"ProductVersion", "1, 0, 0, 1"},
                                   {"OLESelfRegister", ""}};
    for (const auto &key : keys)
        CHECK_STR(VersionString(info, key[0]), std::string(key[1]));
    WORD *translation = nullptr;
    CHECK(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length));
    // Two 16-bit words are read, so at least 4 bytes must be there. 0x0804 and 1200, which is
    // 0x04B0, are the same pair that VersionString builds into its path.
    if (translation != nullptr && length >= 4) {
        CHECK_EQ(translation[0], 0x0804);
        CHECK_EQ(translation[1], 1200);
    }
}

// A dispatch interface of the library rests on IDispatch as stdole2.tlb
// describes it.
void CheckDerivesFromStdoleDispatch(ITypeInfo *info) {
    // For a dispatch interface, implemented type 0 is the interface it inherits from. The call
    // gives only a reference, which GetRefTypeInfo then resolves to a description, in this case
    // one from another library.
    HREFTYPE reference = 0;
    CHECK_EQ(info->GetRefTypeOfImplType(0, &reference), S_OK);
    ITypeInfo *base = nullptr;
    CHECK_EQ(info->GetRefTypeInfo(reference, &base), S_OK);
    if (base == nullptr)
        return;
    BSTR name = nullptr;
    CHECK_EQ(base->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    CHECK(name != nullptr && std::wcscmp(name, L"IDispatch") == 0);
    // SysFreeString accepts null, so the name can be freed even when the call before it failed.
    SysFreeString(name);
    ITypeLib *container = nullptr;
    UINT index = 0;
    CHECK_EQ(base->GetContainingTypeLib(&container, &index), S_OK);
    if (container != nullptr) {
        // The string freed above must not stay in name: if the next call failed without writing
        // it, the old pointer would be freed twice.
        name = nullptr;
        // Index -1 asks for the documentation of the library itself and not of one of its types.
        CHECK_EQ(container->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
        CHECK(name != nullptr && std::wcscmp(name, L"stdole") == 0);
        SysFreeString(name);
        container->Release();
    }
    base->Release();
}

void CheckTypeLibrary(const char *path) {
    wchar_t widePath[MAX_PATH];
    // A length of -1 converts up to and including the terminating null, so the wide path is
    // terminated too.
    MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH);
    ITypeLib *library = nullptr;
    // REGKIND_NONE loads the library without registering it, so reading it here writes nothing to
    // the registry.
    CHECK_EQ(LoadTypeLibEx(widePath, REGKIND_NONE, &library), S_OK);
    if (library == nullptr)
        return;
    TLIBATTR *attributes = nullptr;
    CHECK_EQ(library->GetLibAttr(&attributes), S_OK);
    if (attributes != nullptr) {
        const GUID libraryId = {0xA64B6DF2, 0xBDA7, 0x4826, {0xB0, 0xC2, 0x67, 0x32, 0x28, 0xA3, 0x99, 0x06}};
        CHECK(IsEqualGUID(attributes->guid, libraryId));
        CHECK_EQ(attributes->wMajorVerNum, 1);
        CHECK_EQ(attributes->wMinorVerNum, 0);
        CHECK_EQ(attributes->syskind, SYS_WIN32);
        // The attributes belong to the library object and must be given back through it before it
        // is released. The same holds for the type attributes and their ITypeInfo in the loop.
        library->ReleaseTLibAttr(attributes);
    }
    struct Entry {
        const wchar_t *name;
        TYPEKIND kind;
        const GUID *guid;
    };
    // The position in this table is the type's index in the library, so a changed order fails even
    // if all four types are present.
    const Entry entries[] = {{L"IZASCII", TKIND_DISPATCH, &IID_IZASCII},
                             {L"ZASCII1", TKIND_COCLASS, &CLSID_CZASCII},
                             {L"IModbus", TKIND_DISPATCH, &IID_IModbus},
                             {L"Modbus", TKIND_COCLASS, &CLSID_CModbus}};
    CHECK_EQ(library->GetTypeInfoCount(), 4);
    BSTR name = nullptr;
    BSTR helpText = nullptr;
    BSTR helpFile = nullptr;
    CHECK_EQ(library->GetDocumentation(-1, &name, &helpText, nullptr, &helpFile), S_OK);
    CHECK(name != nullptr && std::wcscmp(name, L"Veltramor") == 0);
    // SysStringLen gives 0 for a null string as well, so an absent text and an empty one both
    // pass.
    CHECK(SysStringLen(helpText) == 0);
    CHECK(SysStringLen(helpFile) == 0);
    SysFreeString(name);
    SysFreeString(helpText);
    SysFreeString(helpFile);
    // Two limits are needed: entries has four elements, and the library may hold fewer types,
    // which the count check above has already recorded.
    for (UINT i = 0; i < 4 && i < library->GetTypeInfoCount(); ++i) {
        name = nullptr;
        CHECK_EQ(library->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr), S_OK);
        CHECK(name != nullptr && std::wcscmp(name, entries[i].name) == 0);
        SysFreeString(name);
        ITypeInfo *info = nullptr;
        CHECK_EQ(library->GetTypeInfo(i, &info), S_OK);
        if (info == nullptr)
            continue;
        TYPEATTR *type = nullptr;
        CHECK_EQ(info->GetTypeAttr(&type), S_OK);
        if (type != nullptr) {
            CHECK_EQ(type->typekind, entries[i].kind);
            CHECK(IsEqualGUID(type->guid, *entries[i].guid));
            // The interfaces must declare no variables, and their base is followed into the stdole
            // library.
            if (type->typekind == TKIND_DISPATCH) {
                CHECK_EQ(type->cVars, 0);
                CheckDerivesFromStdoleDispatch(info);
            }
            // The class must be marked as creatable and list exactly one interface.
            if (type->typekind == TKIND_COCLASS) {
                CHECK(type->wTypeFlags & TYPEFLAG_FCANCREATE);
                CHECK_EQ(type->cImplTypes, 1);
            }
            info->ReleaseTypeAttr(type);
        }
        info->Release();
    }
    library->Release();
}

// The calls really run, so the results and the text in the buffer also show that the arguments
// arrived in the right order. The sizes 144 and 192 are the ones CheckCatalogue expects to be
// accepted, and index 1 is the device named "PUMA".
void CheckCallingConvention(Module &module) {
    uint8_t buffer[256];
    int32_t result = 0;
    CHECK_EQ(StackLeftByCall(module.getModuleInfo, reinterpret_cast<uintptr_t>(buffer), 144, 0, false, &result), 0);
    CHECK_EQ(result, 1);
    CHECK_EQ(StackLeftByCall(module.getDeviceInfo, 1, reinterpret_cast<uintptr_t>(buffer), 192, true, &result), 0);
    CHECK_EQ(result, 1);
    CHECK_STR(reinterpret_cast<const char *>(buffer), "PUMA");
    void *factory = nullptr;
    // REFCLSID and REFIID are references, which are passed as addresses, so the addresses of the
    // identifiers are pushed here.
    CHECK_EQ(StackLeftByCall(module.getClassObject, reinterpret_cast<uintptr_t>(&CLSID_CModbus),
                             reinterpret_cast<uintptr_t>(&IID_IClassFactory), reinterpret_cast<uintptr_t>(&factory),
                             true, &result),
             0);
    CHECK_EQ(result, S_OK);
    if (factory != nullptr)
        static_cast<IClassFactory *>(factory)->Release();
}

// The buffer is longer than either record and filled with 0xA5 before the calls, so a byte that
// still holds 0xA5 was not written. This shows both that a refused call leaves the buffer alone
// and that an accepted one stays within its record.
void CheckCatalogue(Module &module) {
    uint8_t buffer[256];
    std::memset(buffer, 0xA5, sizeof buffer);
    // The size must match exactly: one byte less and one byte more are both refused with nothing
    // written.
    CHECK_EQ(module.getModuleInfo(buffer, 143), 0);
    CHECK_EQ(module.getModuleInfo(buffer, 145), 0);
    CHECK(AllBytes(buffer, 0, sizeof buffer, 0xA5));
    CHECK_EQ(module.getModuleInfo(buffer, 144), 1);
    CHECK_EQ(ReadInt(&buffer[0]), 1);
    // Seven bytes cover the six letters and their terminating null. The text starts at 4, so its
    // padding is checked from 4 + 6 = 10 up to the next number at 132.
    CHECK(std::memcmp(&buffer[4], "Toledo", 7) == 0);
    CHECK(AllBytes(buffer, 10, 132, 0));
    CHECK_EQ(ReadInt(&buffer[132]), 3);
    CHECK(AllBytes(buffer, 136, 144, 0));
    CHECK(AllBytes(buffer, 144, sizeof buffer, 0xA5));

    std::memset(buffer, 0xA5, sizeof buffer);
    // A wrong size leaves the buffer untouched even for a valid index, whereas the loop below
    // expects a wrong index with the right size to clear the record.
    CHECK_EQ(module.getDeviceInfo(0, buffer, 191), 0);
    CHECK(AllBytes(buffer, 0, sizeof buffer, 0xA5));
    // 3 is the first index past the last device and -1 the first below 0. The call returns 0 but
    // must fill all 192 bytes with zeros and stop there.
    for (int32_t index : {3, -1}) {
        std::memset(buffer, 0xA5, sizeof buffer);
        CHECK_EQ(module.getDeviceInfo(index, buffer, 192), 0);
        CHECK(AllBytes(buffer, 0, 192, 0));
        CHECK(AllBytes(buffer, 192, sizeof buffer, 0xA5));
    }
    const char *const names[] = {"8140", "PUMA", "Panther"};
    const char *const ids[] = {"9BCC0222-6655-11D6-AAE4-00E04C3FA026", "4E71E4A2-158C-11D6-970F-0000E890D27A",
                               "1B19FBA7-B99D-11D6-8AE2-0000E890DF69"};
    for (int32_t index = 0; index < 3; ++index) {
        std::memset(buffer, 0xA5, sizeof buffer);
        CHECK_EQ(module.getDeviceInfo(index, buffer, 192), 1);
        CHECK_STR(reinterpret_cast<const char *>(&buffer[0]), names[index]);
        // Everything after the name up to 128 must be zero: "8140" has four letters, so the check
        // runs from 4.
        CHECK(AllBytes(buffer, std::strlen(names[index]), 128, 0));
        CHECK_STR(reinterpret_cast<const char *>(&buffer[128]), ids[index]);
        // The identifier is 36 characters long and starts at 128, so it ends at 164; its
        // terminating null and the padding fill the bytes up to 168.
        CHECK(AllBytes(buffer, 164, 168, 0));
        CHECK_EQ(ReadInt(&buffer[168]), -1);
        CHECK_EQ(ReadInt(&buffer[172]), 64);
        CHECK_EQ(ReadInt(&buffer[176]), 0xFF33);
        CHECK_EQ(ReadInt(&buffer[180]), 0x8412);
        CHECK(AllBytes(buffer, 184, 192, 0));
    }
}

// The name serves only for the printed progress. The areas must be listed in the order in which
// the driver returns them.
struct ClassCase {
    const char *name;
    const CLSID *clsid;
    const IID *dispatchIid;
    std::vector<std::string> areas;
};

const ClassCase kClasses[] = {
    {"CModbus", &CLSID_CModbus, &IID_IModbus, {"0x", "1x", "3x", "4x", "COMMERROR"}},
    {"CZASCII", &CLSID_CZASCII, &IID_IZASCII, {"RPARA", "WPARA", "MODE"}},
};

// The count starts at -1, so a driver that never sets it is noticed. The comparison of names runs
// only when the lengths agree, since it indexes the driver's array by the expected length. The
// array is not freed here.
void CheckAreas(IDeviceDriver *driver, const std::vector<std::string> &expected) {
    AreaInfo *areas = nullptr;
    int16_t count = -1;
    CHECK(driver->GetAreas(&areas, &count) != 0);
    CHECK_EQ(count, expected.size());
    if (areas == nullptr || count != static_cast<int16_t>(expected.size()))
        return;
    for (size_t i = 0; i < expected.size(); ++i)
        CHECK_STR(areas[i].Name, expected[i]);
}

// Each expected count follows from all the queries and releases before it, so moving, adding or
// dropping one changes the numbers after it. The module must report that it can be unloaded
// exactly when no object, factory or lock is left.
void CheckObjects(Module &module) {
    // This is the identifier the catalogue gives for device "8140". The module must not offer a
    // class under it, so the device identifiers cannot be used to create drivers.
    const CLSID unknown = {0x9BCC0222, 0x6655, 0x11D6, {0xAA, 0xE4, 0x00, 0xE0, 0x4C, 0x3F, 0xA0, 0x26}};
    // The pointer starts out non-null, so finding null afterwards proves that the failed call
    // cleared it.
    void *object = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
    CHECK_EQ(module.getClassObject(unknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    CHECK(object == nullptr);
    CHECK_EQ(module.getClassObject(CLSID_CModbus, IID_IClassFactory, nullptr), E_POINTER);
    CHECK_EQ(module.canUnloadNow(), S_OK);

    for (const ClassCase &c : kClasses) {
        std::printf("class %s\n", c.name);
        IDeviceDriver *driver = module.Create<IDeviceDriver>(*c.clsid, IID_IDeviceDriver);
        CHECK(driver != nullptr);
        if (driver == nullptr)
            continue;
        CHECK_STR(driver->GetLastErrorText(), "OK");
        CheckAreas(driver, c.areas);
        IDispatch *dispatch = Query<IDispatch>(driver, *c.dispatchIid);
        CHECK(dispatch != nullptr);
        if (dispatch == nullptr)
            continue;
        // Querying back from the dispatch interface must give the very same driver pointer.
        // References so far: 1 from Create, 2 with dispatch, 3 with this query, so the release on
        // the next line leaves 2.
        CHECK(Query<IDeviceDriver>(dispatch, IID_IDeviceDriver) == driver);
        CHECK_EQ(driver->Release(), 2);
        // COM requires the same IUnknown pointer from any interface of an object. The two queries
        // raise the count to 4, and the releases below bring it to 3 and then back to 2.
        IUnknown *identity = Query<IUnknown>(driver, IID_IUnknown);
        IUnknown *identity2 = Query<IUnknown>(dispatch, IID_IUnknown);
        CHECK(identity == identity2);
        CHECK_EQ(identity->Release(), 3);
        CHECK_EQ(identity2->Release(), 2);
        // 9 is a value the call must overwrite: the interface has to report 0, meaning no type
        // information at run time. The errors expected for the calls below fit that.
        UINT count = 9;
        CHECK_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
        CHECK_EQ(count, 0);
        ITypeInfo *info = nullptr;
        CHECK_EQ(dispatch->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"Read")};
        DISPID id = 0;
        CHECK_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        CHECK_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                 DISP_E_MEMBERNOTFOUND);
        // The last release comes through the dispatch interface this time.
        CHECK_EQ(driver->Release(), 1);
        // The one reference left in dispatch must still keep the module in use.
        CHECK_EQ(module.canUnloadNow(), S_FALSE);
        CHECK_EQ(dispatch->Release(), 0);
        CHECK_EQ(module.canUnloadNow(), S_OK);
    }

    // Several objects and a factory, released in an order other than their creation.
    IDeviceDriver *modbus = module.Create<IDeviceDriver>(CLSID_CModbus, IID_IDeviceDriver);
    IDeviceDriver *zascii = module.Create<IDeviceDriver>(CLSID_CZASCII, IID_IDeviceDriver);
    IDeviceDriver *modbus2 = module.Create<IDeviceDriver>(CLSID_CModbus, IID_IDeviceDriver);
    void *factory = nullptr;
    CHECK_EQ(module.getClassObject(CLSID_CZASCII, IID_IClassFactory, &factory), S_OK);
    if (modbus && zascii && modbus2 && factory) {
        CHECK_EQ(modbus->Release(), 0);
        // One object is gone, but two others and the factory are still held.
        CHECK_EQ(module.canUnloadNow(), S_FALSE);
        // The lock has to outlast the factory it was set through, which is released right after
        // it.
        CHECK_EQ(static_cast<IClassFactory *>(factory)->LockServer(TRUE), S_OK);
        static_cast<IClassFactory *>(factory)->Release();
        CHECK_EQ(module.canUnloadNow(), S_FALSE);
        CHECK_EQ(modbus2->Release(), 0);
        CHECK_STR(zascii->GetLastErrorText(), "OK");
        CHECK_EQ(zascii->Release(), 0);
        CHECK_EQ(module.canUnloadNow(), S_FALSE); // still locked
        // The lock was set through the factory of CZASCII and is taken back through that of
        // CModbus, so it must count for the module as a whole and not for one class.
        CHECK_EQ(module.getClassObject(CLSID_CModbus, IID_IClassFactory, &factory), S_OK);
        CHECK_EQ(static_cast<IClassFactory *>(factory)->LockServer(FALSE), S_OK);
        static_cast<IClassFactory *>(factory)->Release();
    }
    CHECK_EQ(module.canUnloadNow(), S_OK);
}

// The result is 1 only if the module could not be loaded; failed checks show in the counters. The
// module is freed last, when the interfaces taken in the checks have been released.
int PhaseLoad(const char *path) {
    Module module;
    if (!module.Load(path))
        return 1;
    CheckExportTable(module.handle);
    CheckResources(module.handle, path);
    // COM is initialised only around the type library checks. The objects are created after
    // CoUninitialize, so the module's own factories must work without it.
    CHECK_EQ(CoInitialize(nullptr), S_OK);
    CheckTypeLibrary(path);
    CoUninitialize();
    CheckCallingConvention(module);
    CheckCatalogue(module);
    CheckObjects(module);
    CHECK(FreeLibrary(module.handle));
    return 0;
}

// --- com ---

std::string RegistryText(const std::string &keyText, const char *name) {
    const char *key = keyText.c_str();
    char value[1024] = {};
    // One byte is held back and the array starts as zeros, so the text is terminated even if the
    // stored data has no null at its end.
    LONG size = sizeof value - 1;
    // A null name means the default value of the key, which this call reads without opening the
    // key first.
    if (name == nullptr) {
        if (RegQueryValueA(HKEY_CLASSES_ROOT, key, value, &size) != ERROR_SUCCESS)
            return "(missing)";
        return value;
    }
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "(missing)";
    DWORD type = 0;
    DWORD bytes = sizeof value - 1;
    const LONG result = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &bytes);
    RegCloseKey(handle);
    // Only a plain string counts: a value of another registry type is reported as "(missing)" as
    // well.
    return result == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : "(missing)";
}

// The registration must be in place before this phase starts, since the lookups and the creation
// by ProgID rely on it. The return value is 0 in any case, so failures count only through the
// totals.
int PhaseCom(const char *path) {
    char fullPath[MAX_PATH];
    // The path from the command line may be relative, and the registered path is compared with the
    // full one.
    CHECK(GetFullPathNameA(path, MAX_PATH, fullPath, nullptr) != 0);
    CHECK_EQ(CoInitialize(nullptr), S_OK);
    // The ProgID is held twice because CLSIDFromProgID takes wide text while the registry checks
    // use narrow text.
    struct Registration {
        const wchar_t *progId;
        const char *progIdText;
        const char *clsidText;
        const CLSID *clsid;
        const IID *dispatchIid;
    };
    const Registration classes[] = {
        {L"Veltramor.Modbus", "Veltramor.Modbus", "{D947DAF6-2DBE-447D-9AD7-71A04A0F36DA}", &CLSID_CModbus,
         &IID_IModbus},
        {L"Veltramor.ZASCII1", "Veltramor.ZASCII1", "{90F39421-2255-4FF0-9E90-B1C996E3BB23}", &CLSID_CZASCII,
         &IID_IZASCII},
    };
    for (const Registration &r : classes) {
        std::printf("class %s\n", r.progIdText);
        const std::string clsidKey = std::string("CLSID\\") + r.clsidText;
        CHECK_STR(RegistryText(clsidKey, nullptr), r.progIdText);
        CHECK_STR(RegistryText((clsidKey + "\\ProgID"), nullptr), r.progIdText);
        const std::string server = RegistryText((clsidKey + "\\InprocServer32").c_str(), nullptr);
        // Windows paths do not depend on case, so the comparison ignores it. Both paths are
        // printed on a mismatch because CHECK would show only the expression.
        CHECK(lstrcmpiA(server.c_str(), fullPath) == 0);
        if (lstrcmpiA(server.c_str(), fullPath) != 0)
            std::printf("  InprocServer32 is \"%s\", the module is \"%s\"\n", server.c_str(), fullPath);
        // CoInitialize put this thread into a single-threaded apartment. With the "Apartment"
        // model COM creates the object there directly, so the calls below reach the driver itself
        // and not a proxy.
        CHECK_STR(RegistryText((clsidKey + "\\InprocServer32"), "ThreadingModel"), "Apartment");
        CHECK_STR(RegistryText((std::string(r.progIdText) + "\\CLSID"), nullptr).c_str(), r.clsidText);

        CLSID clsid{};
        CHECK_EQ(CLSIDFromProgID(r.progId, &clsid), S_OK);
        CHECK(IsEqualGUID(clsid, *r.clsid));
        void *object = nullptr;
        CHECK_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceDriver, &object), S_OK);
        IDeviceDriver *driver = static_cast<IDeviceDriver *>(object);
        if (driver == nullptr)
            continue;
        CHECK_STR(driver->GetLastErrorText(), "OK");
        int32_t station = 0;
        CHECK_EQ(driver->ParseDeviceAddress("7", &station), 1);
        CHECK_EQ(station, 7);
        IDispatch *dispatch = Query<IDispatch>(driver, *r.dispatchIid);
        CHECK(dispatch != nullptr);
        object = nullptr;
        // A second object is created with the dispatch interface asked for at once, and released
        // without use. The counts of the first object must not change by it.
        CHECK_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, *r.dispatchIid, &object), S_OK);
        if (object != nullptr)
            static_cast<IUnknown *>(object)->Release();
        if (dispatch != nullptr)
            CHECK_EQ(dispatch->Release(), 1);
        // Two references were taken on the first object, by its creation and by the query. With
        // dispatch released above, this is the last.
        CHECK_EQ(driver->Release(), 0);
    }
    CLSID none{};
    // The registered name ends in 1; the name without it must not resolve.
    CHECK(FAILED(CLSIDFromProgID(L"Veltramor.ZASCII", &none)));
    // The objects have been released by now, as they must be before COM is shut down on this
    // thread. The direct load below does not depend on it.
    CoUninitialize();

    // regsvr32 registered the module already; registering again succeeds too.
    Module module;
    if (module.Load(path)) {
        CHECK_EQ(module.registerServer(), S_OK);
        CHECK_EQ(module.registerServer(), S_OK);
        CHECK(FreeLibrary(module.handle));
    }
    return 0;
}

// --- serial ---

struct Line {
    // link points at settings in the same object, so a Line must not be copied: the link of the
    // copy would still refer to the settings of the original.
    CommSettings settings{};
    CommLink link{};

    // Ports count from zero: 0 is COM1, 1 is COM2 and 199 is COM200.
    explicit Line(int16_t port) {
        settings.Port = port;
        settings.BaudIndex = 6; // 9600
        settings.EightDataBits = 1;
        settings.TwoStopBits = 0;
        settings.ParityIndex = 2; // none
        settings.DirectionMode = 0;
        settings.TimeoutMs = 500;
        link.Settings = &settings;
    }
};

// The data type is set before the address is parsed, and the tag is returned even if parsing
// fails. Record is called directly so that the message names the address text, since the line
// number would be that of this helper for every caller.
TagAddress Tag(IDeviceDriver *driver, const char *text, int16_t dataType) {
    TagAddress tag{};
    tag.DataType = dataType;
    const int32_t parsed = driver->ParseTagAddress(text, &tag);
    Record(parsed == 1, __FILE__, __LINE__, std::string("ParseTagAddress(\"") + text + "\")");
    return tag;
}

// The Modbus driver's first read of a tag only starts tracking it and fails
// (no value from the device yet); the request follows with the next read.
void CheckModbus(IDeviceDriver *modbus) {
    // Station 2 is a valid address with no slave behind it, so parsing succeeds for both and only
    // the reads further down tell them apart.
    int32_t station = 0;
    CHECK_EQ(modbus->ParseDeviceAddress("1", &station), 1);
    int32_t absent = 0;
    CHECK_EQ(modbus->ParseDeviceAddress("2", &absent), 1);

    // A double holds each of the expected 16-bit numbers and 12.5 exactly, so the results can be
    // compared with == and no tolerance.
    struct ReadCase {
        const char *tag;
        int16_t dataType;
        double expected;
    };
    const ReadCase reads[] = {
        {"4x1", DT_WORD, 0x1234}, {"4x2", DT_SHORT, -2}, {"3x1", DT_WORD, 777},
        {"0x3", DT_BIT, 1},       {"1x4", DT_BIT, 1},    {"4x10", DT_FLOAT, 12.5},
    };
    // The member must match the requested type: -2 read as a signed short is -2, while the same 16
    // bits taken as a word would be 65534.
    auto valueOf = [](const TagValue &value, int16_t dataType) -> double {
        switch (dataType) {
        case DT_BIT:
            return value.BitValue;
        case DT_SHORT:
            return value.ShortValue;
        case DT_WORD:
            return value.WordValue;
        case DT_FLOAT:
            return value.FloatValue;
        default:
            return value.LongValue;
        }
    };
    for (const ReadCase &r : reads) {
        std::printf("read %s\n", r.tag);
        TagAddress tag = Tag(modbus, r.tag, r.dataType);
        TagValue value{};
        CHECK_EQ(modbus->ReadTag(&station, &tag, &value), 0); // taken into the cache, no value yet
        // The value is cleared between the reads, so the expected number can only come from the
        // second one.
        value = TagValue{};
        CHECK_EQ(modbus->ReadTag(&station, &tag, &value), 1);
        CHECK_STR(modbus->GetLastErrorText(), "OK");
        CHECK(valueOf(value, r.dataType) == r.expected);
        if (valueOf(value, r.dataType) != r.expected)
            std::printf("  %s read %g, want %g\n", r.tag, valueOf(value, r.dataType), r.expected);
    }

    std::printf("write 4x5 and 0x7\n");
    // Neither tag has been read before, yet the first read after its write must already succeed,
    // unlike in the loop above.
    TagAddress register5 = Tag(modbus, "4x5", DT_WORD);
    TagValue value{};
    value.WordValue = 4321;
    CHECK_EQ(modbus->WriteTag(&station, &register5, &value), 1);
    CHECK_STR(modbus->GetLastErrorText(), "OK");
    TagAddress coil7 = Tag(modbus, "0x7", DT_BIT);
    value = TagValue{};
    value.BitValue = 1;
    CHECK_EQ(modbus->WriteTag(&station, &coil7, &value), 1);
    // Once from the cache, then from the slave again.
    for (int pass = 0; pass < 3; ++pass) {
        // Clearing the value before each read keeps a result of the previous read from passing for
        // a new one.
        value = TagValue{};
        CHECK_EQ(modbus->ReadTag(&station, &register5, &value), 1);
        CHECK_EQ(value.WordValue, 4321);
        value = TagValue{};
        CHECK_EQ(modbus->ReadTag(&station, &coil7, &value), 1);
        CHECK_EQ(value.BitValue, 1);
    }

    std::printf("read from an absent station\n");
    TagAddress tag = Tag(modbus, "4x1", DT_WORD);
    TagAddress commError = Tag(modbus, "COMMERROR", DT_BIT);
    value = TagValue{};
    // 7 is planted so that the 0 expected next must have been written by the driver. No request to
    // station 2 has failed yet, so its COMMERROR must be clear.
    value.BitValue = 7;
    CHECK_EQ(modbus->ReadTag(&absent, &commError, &value), 1);
    CHECK_EQ(value.BitValue, 0);
    CHECK_EQ(modbus->ReadTag(&absent, &tag, &value), 0); // taken into the cache, no value yet
    // This read fails for another reason than the one before it: the request goes out and station
    // 2 gives no answer.
    CHECK_EQ(modbus->ReadTag(&absent, &tag, &value), 0);
    CHECK_STR(modbus->GetLastErrorText(), kReadErrorText);
    // Fetching the text of the error resets it, so a second call must report "OK".
    CHECK_STR(modbus->GetLastErrorText(), "OK");
    value = TagValue{};
    CHECK_EQ(modbus->ReadTag(&absent, &commError, &value), 1);
    CHECK_EQ(value.BitValue, 1);
    // The line and the other station are as good as before.
    for (int pass = 0; pass < 2; ++pass) {
        // 4x1 is already tracked for station 1 from the loop above, so even the first pass must
        // deliver a value.
        value = TagValue{};
        CHECK_EQ(modbus->ReadTag(&station, &tag, &value), 1);
        CHECK_EQ(value.WordValue, 0x1234);
    }
    value = TagValue{};
    // COMMERROR is kept per station: it is 1 for station 2 and must still be 0 for station 1 on
    // the same line.
    CHECK_EQ(modbus->ReadTag(&station, &commError, &value), 1);
    CHECK_EQ(value.BitValue, 0);
}

void CheckZAscii(IDeviceDriver *zascii) {
    int32_t station = 0;
    CHECK_EQ(zascii->ParseDeviceAddress("1", &station), 1);
    int32_t silent = 0;
    CHECK_EQ(zascii->ParseDeviceAddress("9", &silent), 1);
    int32_t invalid = 0;
    // Station 0 is refused when the address is parsed, before the port is used, and must leave an
    // error text.
    CHECK_EQ(zascii->ParseDeviceAddress("0", &invalid), 0);
    CHECK(std::strcmp(zascii->GetLastErrorText(), "OK") != 0);

    std::printf("write WPARA12, RPARA7\n");
    TagAddress wpara12 = Tag(zascii, "WPARA12", DT_SHORT);
    TagValue value{};
    // The peer logs each request it takes, so this write appears there with parameter=12 and
    // value=345. This function itself sees only that the write was acknowledged.
    value.ShortValue = 345;
    CHECK_EQ(zascii->WriteTag(&station, &wpara12, &value), 1);
    CHECK_STR(zascii->GetLastErrorText(), "OK");
    TagAddress rpara7 = Tag(zascii, "RPARA7", DT_WORD);
    value = TagValue{};
    // 65535 lies above the signed 16-bit range, where the same bits would mean -1, so this write
    // exercises the unsigned type at its upper limit.
    value.WordValue = 65535;
    CHECK_EQ(zascii->WriteTag(&station, &rpara7, &value), 1);

    std::printf("write with STX framing\n");
    // Writing MODE changes the framing of the requests that follow. It is set back to 0 after one
    // write, as the remaining requests are meant to use the first framing again.
    TagAddress mode = Tag(zascii, "MODE", DT_SHORT);
    value = TagValue{};
    value.ShortValue = 1;
    CHECK_EQ(zascii->WriteTag(&station, &mode, &value), 1);
    TagAddress wpara3 = Tag(zascii, "WPARA3", DT_FLOAT);
    value = TagValue{};
    // Only the acknowledgement is checked for this fraction. What became of 12.7 shows in the
    // peer's log, which prints values as whole numbers.
    value.FloatValue = 12.7f;
    CHECK_EQ(zascii->WriteTag(&station, &wpara3, &value), 1);
    value = TagValue{};
    value.ShortValue = 0;
    CHECK_EQ(zascii->WriteTag(&station, &mode, &value), 1);

    std::printf("read RPARA12\n");
    TagAddress rpara12 = Tag(zascii, "RPARA12", DT_SHORT);
    value = TagValue{};
    // The first read already returns a value, unlike with the Modbus driver. The peer answers 1234
    // for any parameter of station 1, so the number says nothing about the 345 written to WPARA12.
    CHECK_EQ(zascii->ReadTag(&station, &rpara12, &value), 1);
    CHECK_EQ(value.ShortValue, 1234);
    CHECK_STR(zascii->GetLastErrorText(), "OK");

    std::printf("write to a silent station\n");
    TagAddress wpara1 = Tag(zascii, "WPARA1", DT_SHORT);
    value = TagValue{};
    value.ShortValue = 1;
    // Three attempts, none acknowledged: reported as a failed write.
    CHECK_EQ(zascii->WriteTag(&silent, &wpara1, &value), 0);
    CHECK_STR(zascii->GetLastErrorText(), kWriteErrorText);
    CHECK_STR(zascii->GetLastErrorText(), "OK");
    value = TagValue{};
    CHECK_EQ(zascii->ReadTag(&silent, &rpara12, &value), 0);
    CHECK(std::strcmp(zascii->GetLastErrorText(), "OK") != 0);

    // And the instrument that answers is reached as before.
    value = TagValue{};
    // 346 differs from the earlier 345, so the two writes to the same parameter can be told apart
    // in the peer's log.
    value.ShortValue = 346;
    CHECK_EQ(zascii->WriteTag(&station, &wpara12, &value), 1);
}

// Both peers must be running behind their ports before this phase starts. One driver is used for
// each port, and both stay open together, so the checks on one line run while the other is held.
int PhaseSerial(const char *path) {
    Module module;
    if (!module.Load(path))
        return 1;
    IDeviceDriver *modbus = module.Create<IDeviceDriver>(CLSID_CModbus, IID_IDeviceDriver);
    IDeviceDriver *zascii = module.Create<IDeviceDriver>(CLSID_CZASCII, IID_IDeviceDriver);
    CHECK(modbus != nullptr && zascii != nullptr);
    if (modbus == nullptr || zascii == nullptr)
        return 1;

    // The two lines are declared here so that their links stay in place until both ports have been
    // closed at the end.
    Line com1(0);
    Line com2(1);
    std::printf("open COM1\n");
    CHECK_EQ(modbus->OpenPort(&com1.link), 1);
    CHECK(com1.link.PortHandle != nullptr);
    std::printf("open COM2\n");
    CHECK_EQ(zascii->OpenPort(&com2.link), 1);
    CHECK(com2.link.PortHandle != nullptr);
    Line com200(199); // no such device behind COM200
    // The failing open gets a driver of its own, so the two drivers with open ports keep their
    // state.
    IDeviceDriver *spare = module.Create<IDeviceDriver>(CLSID_CModbus, IID_IDeviceDriver);
    if (spare != nullptr) {
        // A port that does not exist fails the open and nothing else.
        CHECK_EQ(spare->OpenPort(&com200.link), 0);
        CHECK(com200.link.PortHandle == nullptr);
        CHECK(std::strcmp(spare->GetLastErrorText(), "OK") != 0);
        CHECK_EQ(spare->Release(), 0);
    }

    // Without an open port each tag check would fail as well and bury the real cause, which the
    // checks above have already counted.
    if (com1.link.PortHandle != nullptr)
        CheckModbus(modbus);
    if (com2.link.PortHandle != nullptr)
        CheckZAscii(zascii);

    // The ports are closed before the drivers are released, and the module is freed only after
    // both counts reached 0 and it agrees that it can be unloaded.
    CHECK_EQ(modbus->ClosePort(0), 1);
    CHECK_EQ(zascii->ClosePort(0), 1);
    CHECK_EQ(zascii->Release(), 0);
    CHECK_EQ(modbus->Release(), 0);
    CHECK_EQ(module.canUnloadNow(), S_OK);
    CHECK(FreeLibrary(module.handle));
    return 0;
}

} // namespace

// The exit status is 0 for a clean run, 1 for a failed check or an early stop, and 2 for wrong
// arguments or an unknown phase.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::printf("usage: host load|com|serial <path of Veltramor.dll>\n");
        return 2;
    }
    const std::string phase = argv[1];
    std::printf("== host %s\n", phase.c_str());
    int bad = 0;
    if (phase == "load")
        bad = PhaseLoad(argv[2]);
    else if (phase == "com")
        bad = PhaseCom(argv[2]);
    else if (phase == "serial")
        bad = PhaseSerial(argv[2]);
    else {
        std::printf("unknown phase %s\n", phase.c_str());
        return 2;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    // At least one check must have passed, so a run that tested nothing does not count as a
    // success.
    return failed == 0 && bad == 0 && passed > 0 ? 0 : 1;
}
