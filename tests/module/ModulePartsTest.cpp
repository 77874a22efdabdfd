// The module's parts linked in directly: object creation when memory runs
// out, the driver's place in its object, the port an object owns, and the
// registry form of the class identifiers.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "FailingAllocator.h"
#include "module/CClassFactory.h"
#include "module/CModbus.h"
#include "module/CZASCII.h"
#include "module/ClassIds.h"
#include "module/GuidText.h"
#include "module/ModuleExports.h"
#include "module/ModuleLock.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

// Gets the module's own factory for a class. The caller owns the returned reference and must
// release it. The check is an EXPECT because an ASSERT can't be used in a function that returns a
// value.
IClassFactory *FactoryOf(const CLSID &clsid) {
    void *object = nullptr;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, &object), S_OK);
    return static_cast<IClassFactory *>(object);
}

// --- Out of memory during creation ---

class CreationOutOfMemory : public ::testing::TestWithParam<const CLSID *> {};

// Every allocation that creation makes is failed in turn: each must end in
// E_OUTOFMEMORY with nothing handed out, nothing left alive and nothing
// leaked, until creation needs no more allocations than were allowed.
TEST_P(CreationOutOfMemory, EveryFailedAllocationFailsTheCreationCleanly) {
    IClassFactory *factory = FactoryOf(*GetParam());
    ASSERT_NE(factory, nullptr);
    uint32_t failures = 0;
    for (uint32_t nth = 1;; ++nth) {
        // Bounds the loop, which otherwise ends only when a creation gets through without reaching
        // the failing allocation.
        ASSERT_LT(nth, 10000u) << "creation never completed";
        // A non-null marker goes in, so a null afterwards proves that CreateInstance itself
        // cleared the pointer on failure.
        void *object = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
        FailingAllocator::FailAt(nth);
        const HRESULT result = factory->CreateInstance(nullptr, IID_IDeviceDriver, &object);
        // The outcome is stored and the allocator disarmed before any check runs, because a
        // failing check allocates memory for its own message.
        const bool fired = FailingAllocator::Fired();
        FailingAllocator::Disarm();
        // Not fired means creation needed fewer than nth allocations. With two allocations, nth 1
        // and 2 fail, nth 3 succeeds and failures ends at 2.
        if (!fired) {
            ASSERT_EQ(result, S_OK);
            ASSERT_NE(object, nullptr);
            EXPECT_STREQ(static_cast<IDeviceDriver *>(object)->GetLastErrorText(), "OK");
            EXPECT_EQ(static_cast<IDeviceDriver *>(object)->Release(), 0u);
            break;
        }
        ++failures;
        EXPECT_EQ(result, E_OUTOFMEMORY) << "allocation " << nth;
        EXPECT_EQ(object, nullptr) << "allocation " << nth;
        // The test still holds the factory here, so zero also requires that a held factory doesn't
        // count as a live object.
        EXPECT_EQ(ModuleLock::LiveObjects(), 0) << "allocation " << nth;
    }
    // At least the object and its serial port are allocated.
    EXPECT_GE(failures, 2u);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Classes, CreationOutOfMemory, ::testing::Values(&CLSID_CModbus, &CLSID_CZASCII),
                         [](const auto &info) {
                             return std::string(info.param == &CLSID_CModbus ? "Modbus" : "ZASCII");
                         });

struct CreatorCase {
    const char *name;
    CClassFactory::CreateFunction create;
    HRESULT expected;
};

class FactoryCreatorFailure : public ::testing::TestWithParam<CreatorCase> {};

// Builds the factory directly instead of asking the module for it, so that a creator that fails in
// a chosen way can be put in. No exception may leave CreateInstance; each becomes a result code.
TEST_P(FactoryCreatorFailure, NothingReachesTheCaller) {
    CClassFactory factory(CLSID_CModbus, "Test.Class", GetParam().create);
    void *object = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IUnknown, &object), GetParam().expected);
    EXPECT_EQ(object, nullptr);
}

// A null return and bad_alloc both count as out of memory. The thrown int isn't a std::exception,
// so a handler for that type alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    Creators, FactoryCreatorFailure,
    ::testing::Values(CreatorCase{"ReturnsNull", []() -> CAutomationObject * { return nullptr; }, E_OUTOFMEMORY},
                      CreatorCase{"ThrowsBadAlloc", []() -> CAutomationObject * { throw std::bad_alloc(); },
                                  E_OUTOFMEMORY},
                      CreatorCase{"ThrowsOther", []() -> CAutomationObject * { throw 42; }, E_UNEXPECTED}),
    [](const auto &info) { return std::string(info.param.name); });

// --- The driver's place in its object ---

template <typename Class> void ExpectDriverFindsItsObject() {
    CAutomationObject *created = Class::Create();
    ASSERT_NE(created, nullptr);
    Class *object = static_cast<Class *>(created);
    // The cast to CDeviceDriver comes before the byte view, so the address is that of the base
    // part, which need not be where m_xDriver begins.
    const char *driver = reinterpret_cast<const char *>(static_cast<CDeviceDriver *>(&object->m_xDriver));
    // If the driver part lay 48 bytes into the object, GetOwnerOffset would have to return 48 for
    // the subtraction to land on the object's start.
    EXPECT_EQ(driver - object->m_xDriver.GetOwnerOffset(), reinterpret_cast<const char *>(object));
    void *asked = nullptr;
    ASSERT_EQ(created->ExternalQueryInterface(IID_IDeviceDriver, &asked), S_OK);
    EXPECT_EQ(asked, static_cast<IDeviceDriver *>(&object->m_xDriver));
    EXPECT_NE(object->m_xDriver.Port(), nullptr);
    // The driver and its object share one reference count: creation gives 1, the query makes it 2,
    // this release leaves 1 and ExternalRelease brings it to 0.
    EXPECT_EQ(static_cast<IDeviceDriver *>(asked)->Release(), 1u);
    EXPECT_EQ(created->ExternalRelease(), 0u);
}

TEST(DriverMember, OwnerOffsetIsTheRealDistance) {
    ExpectDriverFindsItsObject<CModbus>();
    ExpectDriverFindsItsObject<CZASCII>();
}

// --- The port an object owns ---

class ObjectPort : public ::testing::Test {
protected:
    void SetUp() override {
        sim.AttachPort(SimulatedPlatform::ComName(1));
        SetDefaultCommPlatform(&sim);
        // Port counts from 0 while ComName counts from 1, so both mean COM1.
        settings.Port = 0;
        settings.BaudIndex = 6;
        settings.EightDataBits = 1;
        settings.TwoStopBits = 0;
        settings.ParityIndex = 2;
        settings.DirectionMode = 0;
        settings.TimeoutMs = 100;
        link.Settings = &settings;
    }
    // Runs after each test has released its drivers, so a handle still open or an object still
    // alive shows up here. The simulated platform is uninstalled last, before the fixture that
    // owns it is destroyed.
    void TearDown() override {
        EXPECT_EQ(sim.OpenHandleCount(), 0u);
        EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
        EXPECT_EQ(sim.UnknownHandleUses(), 0u);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
        SetDefaultCommPlatform(nullptr);
    }

    // The factory is released at once; the driver lives on through its own reference, which the
    // caller must release.
    IDeviceDriver *Create(const CLSID &clsid) {
        IClassFactory *factory = FactoryOf(clsid);
        void *object = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDeviceDriver, &object), S_OK);
        factory->Release();
        return static_cast<IDeviceDriver *>(object);
    }

    SimulatedPlatform sim;
    CommSettings settings{};
    CommLink link{};
};

TEST_F(ObjectPort, LastReleaseClosesThePortTheObjectOpened) {
    IDeviceDriver *driver = Create(CLSID_CModbus);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->OpenPort(&link), 1);
    EXPECT_TRUE(sim.IsOpen(SimulatedPlatform::ComName(1)));
    // A second reference through another interface keeps the object alive, so the driver's release
    // leaves 1 and the port must stay open until this one goes too.
    void *dispatch = nullptr;
    ASSERT_EQ(driver->QueryInterface(IID_IModbus, &dispatch), S_OK);
    EXPECT_EQ(driver->Release(), 1u);
    EXPECT_TRUE(sim.IsOpen(SimulatedPlatform::ComName(1)));
    EXPECT_EQ(static_cast<IUnknown *>(dispatch)->Release(), 0u);
    EXPECT_FALSE(sim.IsOpen(SimulatedPlatform::ComName(1)));
}

// Objects of both classes on one link: whichever goes first, the port stays
// usable for the other and closes with the last.
TEST_F(ObjectPort, SharedPortClosesWithItsLastObjectInEitherOrder) {
    for (bool modbusFirst : {true, false}) {
        IDeviceDriver *modbus = Create(CLSID_CModbus);
        IDeviceDriver *zascii = Create(CLSID_CZASCII);
        ASSERT_TRUE(modbus != nullptr && zascii != nullptr);
        // Both passes use the same link, so the handle left by the first is cleared and the second
        // starts without a port.
        link.PortHandle = nullptr;
        ASSERT_EQ(modbus->OpenPort(&link), 1);
        ASSERT_EQ(zascii->OpenPort(&link), 1);
        IDeviceDriver *first = modbusFirst ? modbus : zascii;
        IDeviceDriver *last = modbusFirst ? zascii : modbus;
        EXPECT_EQ(first->Release(), 0u);
        EXPECT_TRUE(sim.IsOpen(SimulatedPlatform::ComName(1)));
        // The remaining driver can still close successfully after the other has gone. The port is
        // required to be shut only after the last release.
        EXPECT_EQ(last->ClosePort(0), 1);
        EXPECT_EQ(last->Release(), 0u);
        EXPECT_FALSE(sim.IsOpen(SimulatedPlatform::ComName(1)));
    }
}

// --- Registry form of the identifiers ---

struct GuidCase {
    const char *name;
    const GUID *guid;
    const char *text;
};

class GuidTextForm : public ::testing::TestWithParam<GuidCase> {};

TEST_P(GuidTextForm, BracedUpperCase) {
    // The caller supplies the buffer. The text takes 38 characters, 32 digits, four hyphens and
    // two braces, plus the terminating null that EXPECT_STREQ relies on.
    char text[kGuidTextSize];
    FormatGuid(*GetParam().guid, text);
    EXPECT_STREQ(text, GetParam().text);
}

// IID_IUnknown is mostly zeros, so it catches lost padding: its first field is 0 and must still
// print as eight digits.
INSTANTIATE_TEST_SUITE_P(Identifiers, GuidTextForm,
                         ::testing::Values(GuidCase{"Modbus", &CLSID_CModbus, "{D947DAF6-2DBE-447D-9AD7-71A04A0F36DA}"},
                                           GuidCase{"ZASCII", &CLSID_CZASCII, "{90F39421-2255-4FF0-9E90-B1C996E3BB23}"},
                                           GuidCase{"LeadingZeros", &IID_IUnknown,
                                                    "{00000000-0000-0000-C000-000000000046}"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
