#include "framework/CDeviceDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// An owner that counts what the driver forwards to it.
class CountingOwner : public IDriverOwner {
public:
    HRESULT ExternalQueryInterface(REFIID riid, void **object) override {
        ++queries;
        lastIid = riid;
        *object = this;
        ++count;
        return S_OK;
    }
    ULONG ExternalAddRef() override { return ++count; }
    ULONG ExternalRelease() override { return --count; }

    ULONG count = 1;
    int queries = 0;
    IID lastIid{};
};

class TestDriver : public CDeviceDriver {
public:
    int32_t GetOwnerOffset() override { return 0; }
    using CDeviceDriver::RegisterArea;
};

TEST(CDeviceDriver, FreshDriverSaysOk) {
    TestDriver driver;
    EXPECT_STREQ(driver.GetLastErrorText(), "OK");
    EXPECT_EQ(driver.TimeoutMs(), -1);
    EXPECT_EQ(driver.DirectionMode(), 0);
}

TEST(CDeviceDriver, FailedDeviceAddressIsReportedOnce) {
    TestDriver driver;
    int32_t address = 99;
    EXPECT_EQ(driver.ParseDeviceAddress("256", &address), 0);
    EXPECT_EQ(address, 99);
    EXPECT_EQ(driver.GetLastErrorText(), kErrorMessages[ERR_DEVICE_ADDRESS]);
    EXPECT_STREQ(driver.GetLastErrorText(), "OK");
}

TEST(CDeviceDriver, SuccessfulParseClearsAnEarlierFailure) {
    TestDriver driver;
    int32_t address = 0;
    driver.ParseDeviceAddress("x", &address);
    EXPECT_EQ(driver.ParseDeviceAddress("255", &address), 1);
    EXPECT_EQ(address, 255);
    EXPECT_STREQ(driver.GetLastErrorText(), "OK");
}

TEST(CDeviceDriver, InitializeAndBaseReadWriteChangeNothing) {
    TestDriver driver;
    int32_t address = 0;
    driver.ParseDeviceAddress("bad", &address);
    EXPECT_EQ(driver.Initialize(0), 1);
    EXPECT_EQ(driver.Initialize(-7), 1);

    TagAddress tag{};
    TagValue value;
    std::memset(&value, 0xA5, sizeof(value));
    TagValue before = value;
    EXPECT_EQ(driver.ReadTag(&address, &tag, &value), 1);
    EXPECT_EQ(driver.WriteTag(&address, &tag, &value), 1);
    EXPECT_EQ(std::memcmp(&value, &before, sizeof(value)), 0);
    EXPECT_EQ(driver.GetLastErrorText(), kErrorMessages[ERR_DEVICE_ADDRESS]);
}

TEST(CDeviceDriver, ClosePortWithoutPortSucceedsAndClearsTheCode) {
    TestDriver driver;
    int32_t address = 0;
    driver.ParseDeviceAddress("bad", &address);
    EXPECT_EQ(driver.ClosePort(12345), 1);
    EXPECT_STREQ(driver.GetLastErrorText(), "OK");
}

TEST(CDeviceDriver, GetAreasOfADriverWithoutAreas) {
    TestDriver driver;
    AreaInfo *list = reinterpret_cast<AreaInfo *>(&driver);
    int16_t count = 7;
    EXPECT_EQ(driver.GetAreas(&list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
}

TEST(CDeviceDriver, RegisterAreaKeepsListAndTableInStep) {
    TestDriver driver;
    EXPECT_EQ(driver.RegisterArea(nullptr, 4, 3), 0);
    ASSERT_EQ(driver.RegisterArea("RPARA", 140, 3), 1);
    const std::string longName(45, 'L');
    ASSERT_EQ(driver.RegisterArea(longName.c_str(), 4, 2), 1);

    AreaInfo *list = nullptr;
    int16_t count = 0;
    EXPECT_EQ(driver.GetAreas(&list, &count), 2);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].Name, "RPARA");
    EXPECT_EQ(list[0].LowLimit, 0);
    EXPECT_EQ(list[0].HighLimit, 255);
    EXPECT_EQ(list[0].Access, 3);
    EXPECT_EQ(list[0].TypeMask, 140);
    EXPECT_EQ(list[0].TypeMask2, 140);
    EXPECT_EQ(std::strlen(list[1].Name), 31u);
    for (size_t i = 6; i < sizeof(list[0].Name); ++i)
        EXPECT_EQ(list[0].Name[i], 0) << i;

    TagAddress tag{};
    tag.DataType = DT_SHORT;
    EXPECT_EQ(driver.ParseTagAddress("rpara5", &tag), 1);
    EXPECT_EQ(tag.Offset, 5);
    EXPECT_EQ(driver.ParseTagAddress("WPARA5", &tag), 0);
    EXPECT_EQ(driver.GetLastErrorText(), kErrorMessages[ERR_REGISTER]);
}

TEST(CDeviceDriver, UnknownOperationsForwardToTheOwner) {
    TestDriver driver;
    CountingOwner owner;
    driver.SetOwner(&owner);
    EXPECT_EQ(driver.AddRef(), 2u);
    EXPECT_EQ(driver.Release(), 1u);
    void *object = nullptr;
    EXPECT_EQ(driver.QueryInterface(IID_IDeviceDriver, &object), S_OK);
    EXPECT_EQ(object, &owner);
    EXPECT_EQ(owner.queries, 1);
    EXPECT_TRUE(IsEqualGUID(owner.lastIid, IID_IDeviceDriver));
}

TEST(CDeviceDriver, ExchangesWithoutAPortFailAsWrites) {
    TestDriver driver;
    ByteString data{1, 2, 3};
    int32_t length = 3;
    EXPECT_EQ(driver.ExchangePolled(data, &length, nullptr, nullptr), 0);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(driver.GetLastErrorText(), kErrorMessages[ERR_WRITE]);
}

TEST(CDeviceDriver, OpenPortWithoutSettingsFailsWithInitError) {
    TestDriver driver;
    EXPECT_EQ(driver.OpenPort(nullptr), 0);
    EXPECT_EQ(driver.GetLastErrorText(), kErrorMessages[ERR_INIT]);
    CommLink link{};
    EXPECT_EQ(driver.OpenPort(&link), 0);
    EXPECT_EQ(driver.GetLastErrorText(), kErrorMessages[ERR_INIT]);
}

TEST(CDeviceDriver, OpenPortCopiesSettingsEvenWithoutAPortObject) {
    TestDriver driver;
    CommSettings settings{};
    settings.DirectionMode = -2;
    settings.TimeoutMs = 750;
    CommLink link{};
    link.Settings = &settings;
    EXPECT_EQ(driver.OpenPort(&link), 0);
    EXPECT_EQ(driver.DirectionMode(), -2);
    EXPECT_EQ(driver.TimeoutMs(), 750);
}

} // namespace
