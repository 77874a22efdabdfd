// Loads libveltramor.so.1 by its SONAME, the way a host loads the module, and drives it only
// through its exported entry points and the interfaces they hand out.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "compat/ComTypes.h"
#include "framework/IDeviceDriver.h"
#include "module/CatalogueRecords.h"
#include "module/ClassIds.h"
#include "tests/NumberParamName.h"

#ifndef VELTRAMOR_LIBRARY_PATH
#error "VELTRAMOR_LIBRARY_PATH names the library under test"
#endif

namespace {

using GetModuleInfoFn = int32_t (*)(void *, int32_t);
using GetDeviceInfoFn = int32_t (*)(int32_t, void *, int32_t);
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void **);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// {9BCC0222-6655-11D6-AAE4-00E04C3FA026}: a device type of the catalogue, not a class of the module.
const CLSID kCatalogueClsid = {0x9BCC0222, 0x6655, 0x11D6, {0xAA, 0xE4, 0x00, 0xE0, 0x4C, 0x3F, 0xA0, 0x26}};

// Holds the loaded library and its five entry points as statics, shared by the suites derived from
// it. SetUp and TearDown both ask whether the module could be unloaded, so a test that keeps one
// reference or lock too many fails by itself and also stops the test after it.
class ModuleLibrary : public ::testing::Test {
protected:
    // Runs once for each suite, and the derived fixtures are suites of their own, so the library
    // is opened and closed several times in one run. A missing entry point leaves a null pointer
    // here and is reported by SetUp.
    static void SetUpTestSuite() {
        // Kept mapped after dlclose so that leak reports can name the module's code.
        library = dlopen(VELTRAMOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(library, nullptr) << dlerror();
        getModuleInfo = reinterpret_cast<GetModuleInfoFn>(dlsym(library, "GetModuleInfo"));
        getDeviceInfo = reinterpret_cast<GetDeviceInfoFn>(dlsym(library, "GetDeviceInfo"));
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(library, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(library, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(library, "DllRegisterServer"));
    }
    static void TearDownTestSuite() {
        // The load may have failed, in which case there is nothing to close.
        if (library != nullptr)
            dlclose(library);
        library = nullptr;
    }

    // A fatal failure here keeps the test body from running, so no test calls through a null
    // pointer.
    void SetUp() override {
        ASSERT_NE(getModuleInfo, nullptr);
        ASSERT_NE(getDeviceInfo, nullptr);
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(canUnloadNow, nullptr);
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(canUnloadNow(), S_OK) << "an earlier test left something alive";
    }
    void TearDown() override { EXPECT_EQ(canUnloadNow(), S_OK) << "the test left something alive"; }

    // The caller owns the returned reference and must release it. A failed call is reported
    // without ending the test, and object starts as null, so callers check the pointer before they
    // use it.
    static IClassFactory *Factory(const CLSID &clsid) {
        void *object = nullptr;
        EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, &object), S_OK);
        return static_cast<IClassFactory *>(object);
    }

    // The factory is released before returning, so the new object is then the only thing this
    // helper leaves alive. Interface and iid must name the same interface: the pointer passes
    // through void*, and the compiler cannot catch a mismatch.
    template <typename Interface> static Interface *Create(const CLSID &clsid, const IID &iid) {
        IClassFactory *factory = Factory(clsid);
        if (factory == nullptr)
            return nullptr;
        void *object = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, iid, &object), S_OK);
        factory->Release();
        return static_cast<Interface *>(object);
    }

    // A successful query adds a reference, which the caller has to release besides the one it
    // already holds.
    template <typename Interface> static Interface *Query(IUnknown *from, const IID &iid) {
        void *object = nullptr;
        EXPECT_EQ(from->QueryInterface(iid, &object), S_OK);
        return static_cast<Interface *>(object);
    }

    static inline void *library = nullptr;
    static inline GetModuleInfoFn getModuleInfo = nullptr;
    static inline GetDeviceInfoFn getDeviceInfo = nullptr;
    static inline DllGetClassObjectFn getClassObject = nullptr;
    static inline DllCanUnloadNowFn canUnloadNow = nullptr;
    static inline DllRegisterServerFn registerServer = nullptr;
};

// Neither zero nor a value the records are expected to hold in bulk, so untouched bytes can be
// told from cleared ones.
constexpr uint8_t kFill = 0xA5;

// Checks from up to but not including to, so neighbouring ranges can share a bound: 10 to 132 ends
// just before the number at 132.
template <size_t N> bool AllBytes(const std::array<uint8_t, N> &buffer, size_t from, size_t to, uint8_t value) {
    return std::all_of(buffer.begin() + from, buffer.begin() + to, [value](uint8_t b) { return b == value; });
}

// Puts the number together from the low byte up, whatever the alignment: 40 00 00 00 gives 64 and
// FF FF FF FF gives -1. The shifts are done unsigned, since the top byte could otherwise run into
// the sign bit.
int32_t ReadInt(const uint8_t *at) {
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// --- Catalogue ---

TEST_F(ModuleLibrary, ModuleInfoFillsTheWholeRecord) {
    std::array<uint8_t, 144> buffer;
    // Filled beforehand, so a byte the call skips shows as kFill and not as a zero that happened
    // to be there.
    buffer.fill(kFill);
    ASSERT_EQ(getModuleInfo(buffer.data(), 144), 1);
    EXPECT_EQ(ReadInt(&buffer[0]), 1);
    // Seven bytes: the six letters and the zero that ends them, at offsets 4 to 10. The zeros
    // checked next start at that same end byte.
    EXPECT_EQ(std::memcmp(&buffer[4], "Toledo", 7), 0);
    EXPECT_TRUE(AllBytes(buffer, 10, 132, 0));
    EXPECT_EQ(ReadInt(&buffer[132]), 3);
    EXPECT_TRUE(AllBytes(buffer, 136, 144, 0));
}

// A buffer of the wrong size is not touched at all, whatever the index.
struct WrongSizeCase {
    const char *name;
    // Chooses the entry point. For the module record the index is not used.
    bool device;
    int32_t index;
    int32_t size;
};

class CatalogueWrongSize : public ModuleLibrary, public ::testing::WithParamInterface<WrongSizeCase> {};

TEST_P(CatalogueWrongSize, LeavesTheBufferAsItWas) {
    const WrongSizeCase &c = GetParam();
    // Larger than either record, so a call that wrote a full record in spite of the wrong size
    // would stay inside the array and be seen.
    std::array<uint8_t, 256> buffer;
    buffer.fill(kFill);
    const int32_t result =
        c.device ? getDeviceInfo(c.index, buffer.data(), c.size) : getModuleInfo(buffer.data(), c.size);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(AllBytes(buffer, 0, buffer.size(), kFill));
}

// One byte either side of 144 and 192, zero, a negative size, and the module's size given to the
// device call. The last row has a bad index as well: the size decides first, so the buffer stays
// untouched, whereas a bad index with the right size clears it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CatalogueWrongSize,
    ::testing::Values(WrongSizeCase{"Module143", false, 0, 143}, WrongSizeCase{"Module145", false, 0, 145},
                      WrongSizeCase{"ModuleZero", false, 0, 0}, WrongSizeCase{"ModuleNegative", false, 0, -144},
                      WrongSizeCase{"Device191", true, 0, 191}, WrongSizeCase{"Device193", true, 0, 193},
                      WrongSizeCase{"DeviceModuleSize", true, 1, 144},
                      WrongSizeCase{"DeviceBadIndexAndSize", true, 3, 191}),
    [](const auto &info) { return std::string(info.param.name); });

// A host that passes no buffer gets a failure, not a crash.
TEST_F(ModuleLibrary, CatalogueRefusesANullBuffer) {
    EXPECT_EQ(getModuleInfo(nullptr, 144), 0);
    EXPECT_EQ(getDeviceInfo(0, nullptr, 192), 0);
}

class CatalogueBadIndex : public ModuleLibrary, public ::testing::WithParamInterface<int32_t> {};

TEST_P(CatalogueBadIndex, ZeroesTheRecordAndFails) {
    // The buffer has the right size here, so the call may write to it, and has to clear it so that
    // no old bytes pass for a device.
    std::array<uint8_t, 192> buffer;
    buffer.fill(kFill);
    EXPECT_EQ(getDeviceInfo(GetParam(), buffer.data(), 192), 0);
    EXPECT_TRUE(AllBytes(buffer, 0, 192, 0));
}

// The catalogue has the entries 0 to 2, so 3 is the first index past its end.
INSTANTIATE_TEST_SUITE_P(Indexes, CatalogueBadIndex, ::testing::Values(3, -1, 1000, INT32_MIN, INT32_MAX),
                         NumberParamName());

struct DeviceCase {
    int32_t index;
    const char *name;
    const char *clsid;
};

class CatalogueDevice : public ModuleLibrary, public ::testing::WithParamInterface<DeviceCase> {};

// The record is compared byte for byte with one laid out by hand.
TEST_P(CatalogueDevice, RecordMatchesByteForByte) {
    const DeviceCase &c = GetParam();
    // Starts as zeros, so the padding after the name, after the class id and after the numbers is
    // compared too.
    std::array<uint8_t, 192> expected{};
    std::memcpy(&expected[0], c.name, std::strlen(c.name));
    // The id's text is 36 characters long and fills 128 to 163, which leaves 164 as its closing
    // zero.
    std::memcpy(&expected[128], c.clsid, std::strlen(c.clsid));
    // Four numbers, low byte first: -1, 64, 65331 (0xFF33) and 33810 (0x8412). They fill 168 to
    // 183, and the last eight bytes of the record stay zero.
    const uint8_t numbers[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0, 0, 0, 0x33, 0xFF, 0, 0, 0x12, 0x84, 0, 0};
    std::memcpy(&expected[168], numbers, sizeof numbers);

    std::array<uint8_t, 192> buffer;
    buffer.fill(kFill);
    ASSERT_EQ(getDeviceInfo(c.index, buffer.data(), 192), 1);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(buffer[164], 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, CatalogueDevice,
                         ::testing::Values(DeviceCase{0, "8140", "9BCC0222-6655-11D6-AAE4-00E04C3FA026"},
                                           DeviceCase{1, "PUMA", "4E71E4A2-158C-11D6-970F-0000E890D27A"},
                                           DeviceCase{2, "Panther", "1B19FBA7-B99D-11D6-8AE2-0000E890DF69"}));

// --- Class objects ---

TEST_F(ModuleLibrary, UnknownClassIsRefusedAndLeavesTheModuleUsable) {
    // A device type of the catalogue and two interface ids: well-formed ids, none of which names a
    // class the module can create.
    for (const CLSID *clsid : {&kCatalogueClsid, &IID_IDeviceDriver, &IID_IModbus}) {
        // Starts as a non-null dummy, so the check for null proves that the failing call cleared
        // it. The pointer is not followed. The tests below use the same trick.
        void *object = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
        EXPECT_EQ(getClassObject(*clsid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(getClassObject(CLSID_CModbus, IID_IClassFactory, nullptr), E_POINTER);
    // The refusals must not have upset the module: a real class can still be created, and its only
    // reference brings the count to 0.
    IDeviceDriver *driver = Create<IDeviceDriver>(CLSID_CModbus, IID_IDeviceDriver);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->Release(), 0u);
}

TEST_F(ModuleLibrary, ClassObjectAnswersOnlyItsInterfaces) {
    void *object = nullptr;
    ASSERT_EQ(getClassObject(CLSID_CZASCII, IID_IUnknown, &object), S_OK);
    IUnknown *unknown = static_cast<IUnknown *>(object);
    object = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(getClassObject(CLSID_CZASCII, IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    IClassFactory *factory = Query<IClassFactory>(unknown, IID_IClassFactory);
    ASSERT_NE(factory, nullptr);
    // A factory the host holds keeps the module loaded.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    factory->Release();
    // The first reference, taken as IUnknown, is still held, so releasing the other one is not
    // enough.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    unknown->Release();
}

TEST_F(ModuleLibrary, FactoryRefusesAggregationAndUnknownInterfaces) {
    IClassFactory *factory = Factory(CLSID_CModbus);
    ASSERT_NE(factory, nullptr);
    IUnknown *outer = factory; // any non-null controlling unknown
    void *object = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
    // The class exists but lacks this interface, so the object made for the request has to go
    // again; TearDown would find one that stayed.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IZASCII, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDeviceDriver, nullptr), E_POINTER);
    factory->Release();
    // The object that had not the interface is gone again.
}

TEST_F(ModuleLibrary, LockServerKeepsTheModuleLoaded) {
    IClassFactory *factory = Factory(CLSID_CModbus);
    ASSERT_NE(factory, nullptr);
    // Locks are counted: two of them need two unlocks.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    // No factory is held at this point, so the locks alone keep the module loaded.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    // The lock belongs to the module and not to the factory that took it, so a new factory can
    // undo it.
    factory = Factory(CLSID_CModbus);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // One unlock too many must not count against a later lock.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // Had the surplus unlock taken the count to -1, this lock would only bring it back to 0, and
    // the check after the release would find the module free to unload.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    factory = Factory(CLSID_CModbus);
    // Takes back the last lock while the factory is still held; TearDown expects nothing to be
    // left.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
}

// Only the five entry points are visible: the drivers and the serial layer
// inside must not clash with a host's own symbols.
TEST_F(ModuleLibrary, NothingButTheEntryPointsIsVisible) {
    // The names have to be spelled as the symbol table would hold them. dlsym also gives null for
    // a name that exists nowhere, so when one of these is renamed in the sources the list must
    // follow, or the check passes without testing anything.
    for (const char *hidden :
         {"_ZN7CModbus6CreateEv", "_ZN7CZASCII6CreateEv", "_Z22SetDefaultCommPlatformP12CommPlatform",
          "_ZN13CDeviceDriverD2Ev", "_Z10FormatGuidRK4GUIDRA39_c", "kErrorMessages"})
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
}

TEST_F(ModuleLibrary, RegisterServerSucceedsEveryTime) {
    EXPECT_EQ(registerServer(), S_OK);
    // A second registration has to succeed just like the first.
    EXPECT_EQ(registerServer(), S_OK);
}

// --- Objects, per class ---

struct ClassCase {
    const char *name;
    const CLSID *clsid;
    const IID *dispatchIid;
    // The dispatch interface of the other driver class, which this class must refuse.
    const IID *otherDispatchIid;
    // The area names in the order the driver lists them; the test compares by position.
    std::vector<std::string> areas;
};

class DriverObject : public ModuleLibrary, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(DriverObject, InterfacesShareOneIdentityAndOneCount) {
    const ClassCase &c = GetParam();
    IDeviceDriver *driver = Create<IDeviceDriver>(*c.clsid, IID_IDeviceDriver);
    ASSERT_NE(driver, nullptr);
    IDispatch *dispatch = Query<IDispatch>(driver, *c.dispatchIid);
    ASSERT_NE(dispatch, nullptr);
    // The two interfaces sit at different addresses in one object, so comparing these pointers
    // does not tell whether they belong together.
    EXPECT_NE(static_cast<void *>(dispatch), static_cast<void *>(driver));

    // Asking either interface for the driver gives the driver again.
    IDeviceDriver *again = Query<IDeviceDriver>(dispatch, IID_IDeviceDriver);
    EXPECT_EQ(again, driver);
    IDeviceDriver *fromDriver = Query<IDeviceDriver>(driver, IID_IDeviceDriver);
    EXPECT_EQ(fromDriver, driver);
    IDispatch *dispatchAgain = Query<IDispatch>(driver, IID_IDispatch);
    EXPECT_EQ(dispatchAgain, dispatch);

    // By the COM rules IUnknown is an object's identity: asked through either interface, it has to
    // give the same pointer.
    IUnknown *identity = Query<IUnknown>(driver, IID_IUnknown);
    IUnknown *identity2 = Query<IUnknown>(dispatch, IID_IUnknown);
    EXPECT_EQ(identity, identity2);

    void *object = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(driver->QueryInterface(*c.otherDispatchIid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(driver->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(driver->QueryInterface(IID_IDeviceDriver, nullptr), E_POINTER);

    // Seven references so far (create, dispatch, again, fromDriver,
    // dispatchAgain, identity, identity2), all on one count.
    EXPECT_EQ(driver->AddRef(), 8u);
    EXPECT_EQ(dispatch->AddRef(), 9u);
    EXPECT_EQ(identity->Release(), 8u);
    EXPECT_EQ(dispatch->Release(), 7u);
    // Six releases bring the count from 7 to 1, leaving only the reference from Create. A query
    // added above needs its release here and a change to the numbers before.
    for (IUnknown *reference :
         {static_cast<IUnknown *>(identity), static_cast<IUnknown *>(identity2), static_cast<IUnknown *>(dispatchAgain),
          static_cast<IUnknown *>(fromDriver), static_cast<IUnknown *>(again), static_cast<IUnknown *>(dispatch)})
        reference->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(driver->Release(), 0u);
}

TEST_P(DriverObject, DispatchInterfaceHasNoMembers) {
    const ClassCase &c = GetParam();
    IDispatch *dispatch = Create<IDispatch>(*c.clsid, *c.dispatchIid);
    ASSERT_NE(dispatch, nullptr);
    // A value the call has to overwrite; left at 99 it would show that nothing was written. The id
    // of 7 below serves the same purpose.
    UINT count = 99;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo *info = reinterpret_cast<ITypeInfo *>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    OLECHAR name[] = {'R', 'e', 'a', 'd', 0};
    LPOLESTR names[] = {name};
    DISPID id = 7;
    // The name is refused, and the id is still set to DISPID_UNKNOWN, so a caller that overlooks
    // the result does not go on with a stale number.
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    EXPECT_EQ(dispatch->Invoke(1, IID_IUnknown, 0, 1, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(dispatch->Release(), 0u);
}

TEST_P(DriverObject, DriverAnswersItsAreasAndSaysOk) {
    const ClassCase &c = GetParam();
    IDeviceDriver *driver = Create<IDeviceDriver>(*c.clsid, IID_IDeviceDriver);
    ASSERT_NE(driver, nullptr);
    // A new driver reports OK before any call has been made on it.
    EXPECT_STREQ(driver->GetLastErrorText(), "OK");
    AreaInfo *areas = nullptr;
    int16_t count = -1;
    EXPECT_NE(driver->GetAreas(&areas, &count), 0);
    ASSERT_NE(areas, nullptr);
    // Fatal on purpose: with a different count the loop would read past the end of the expected
    // names.
    ASSERT_EQ(count, static_cast<int16_t>(c.areas.size()));
    for (int16_t i = 0; i < count; ++i)
        EXPECT_EQ(std::string(areas[i].Name), c.areas[static_cast<size_t>(i)]) << "area " << i;
    // The area table is read before this point, while the driver is still alive.
    EXPECT_EQ(driver->Release(), 0u);
}

// The last release destroys the object whichever interface it comes through.
TEST_P(DriverObject, LastReleaseThroughEitherInterfaceDestroysTheObject) {
    const ClassCase &c = GetParam();
    // Runs both orders on a fresh object. The first release must leave 1 and the module in use,
    // the second must leave 0 and the module free at once, which would fail if one interface's
    // release did not destroy the object.
    for (bool driverLast : {true, false}) {
        IDeviceDriver *driver = Create<IDeviceDriver>(*c.clsid, IID_IDeviceDriver);
        ASSERT_NE(driver, nullptr);
        IDispatch *dispatch = Query<IDispatch>(driver, *c.dispatchIid);
        ASSERT_NE(dispatch, nullptr);
        IUnknown *first = driverLast ? static_cast<IUnknown *>(dispatch) : static_cast<IUnknown *>(driver);
        IUnknown *last = driverLast ? static_cast<IUnknown *>(driver) : static_cast<IUnknown *>(dispatch);
        EXPECT_EQ(first->Release(), 1u);
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        EXPECT_EQ(last->Release(), 0u);
        EXPECT_EQ(canUnloadNow(), S_OK) << (driverLast ? "driver released last" : "dispatch released last");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, DriverObject,
    ::testing::Values(
        ClassCase{"Modbus", &CLSID_CModbus, &IID_IModbus, &IID_IZASCII, {"0x", "1x", "3x", "4x", "COMMERROR"}},
        ClassCase{"ZASCII", &CLSID_CZASCII, &IID_IZASCII, &IID_IModbus, {"RPARA", "WPARA", "MODE"}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Several holders released in every order ---

TEST_F(ModuleLibrary, HoldersReleasedInAnyOrderKeepTheModuleUntilTheLast) {
    // kHolders comes last and so equals the number of holders, 5; it sizes the array below. A new
    // holder goes before it and needs an entry in order, a case in the switch and a new total at
    // the end.
    enum Holder { ModbusObject, ZAsciiObject, SecondModbus, FactoryRef, ServerLock, kHolders };
    // Must start in ascending order: next_permutation returns false once it wraps round to the
    // sorted order, so a later start would leave out the orders before it.
    std::array<int, kHolders> order{ModbusObject, ZAsciiObject, SecondModbus, FactoryRef, ServerLock};
    int permutations = 0;
    do {
        IDeviceDriver *modbus = Create<IDeviceDriver>(CLSID_CModbus, IID_IDeviceDriver);
        IDispatch *zascii = Create<IDispatch>(CLSID_CZASCII, IID_IZASCII);
        IDeviceDriver *secondModbus = Create<IDeviceDriver>(CLSID_CModbus, IID_IDeviceDriver);
        IClassFactory *factory = Factory(CLSID_CZASCII);
        IClassFactory *locker = Factory(CLSID_CModbus);
        ASSERT_TRUE(modbus && zascii && secondModbus && factory && locker);
        // The factory that took the lock is released straight away, so what remains is the lock
        // alone, a holder without an object.
        locker->LockServer(TRUE);
        locker->Release();
        for (size_t i = 0; i < order.size(); ++i) {
            // Asked before each release, when at least one holder is left; after the loop the
            // answer has to change.
            EXPECT_EQ(canUnloadNow(), S_FALSE);
            switch (order[i]) {
            case ModbusObject:
                modbus->Release();
                break;
            case ZAsciiObject:
                zascii->Release();
                break;
            case SecondModbus:
                // Still usable while the others come and go.
                EXPECT_STREQ(secondModbus->GetLastErrorText(), "OK");
                secondModbus->Release();
                break;
            case FactoryRef:
                factory->Release();
                break;
            case ServerLock: {
                // Unlocking needs a factory, which is itself a holder for a moment and has to be
                // released as well before the module can be free.
                IClassFactory *unlocker = Factory(CLSID_CModbus);
                unlocker->LockServer(FALSE);
                unlocker->Release();
                break;
            }
            }
        }
        // Fatal, since a holder left over from this order would spoil the checks of the orders
        // that follow.
        ASSERT_EQ(canUnloadNow(), S_OK);
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    // Five holders can be released in 5! = 120 orders; a smaller number would mean that some were
    // skipped.
    EXPECT_EQ(permutations, 120);
}

} // namespace
