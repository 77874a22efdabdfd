/*
 * Calls the base driver as a host would: parse addresses, open and close a port, exchange bytes,
 * then ask for the last error. A failure shows as a return of 0 and as a pending code, which
 * GetLastErrorText hands out once before resetting it to OK, so the order of the calls inside a
 * test matters. Several tests leave an error pending on purpose to see which operations clear it.
 * The parameterized test connects the driver to a simulated port and checks both the bytes written
 * and the reply.
 */
#include "framework/CDeviceDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/serial/support/SimulatedPlatform.h"

namespace {

// An owner that counts what the driver forwards to it.
class CountingOwner : public IDriverOwner {
public:
    HRESULT ExternalQueryInterface(REFIID riid, void **object) override {
        ++queries;
        lastIid = riid;
        *object = this;
        // The pointer handed out counts as a reference, as COM requires of QueryInterface.
        ++count;
        return S_OK;
    }
    ULONG ExternalAddRef() override { return ++count; }
    ULONG ExternalRelease() override { return --count; }

    ULONG count = 1;
    int queries = 0;
    IID lastIid{};
};

// Supplies the override needed to create a driver and makes RegisterArea callable from the tests.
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
    // 256 is one above the default device range of 0 to 255.
    EXPECT_EQ(driver.ParseDeviceAddress("256", &address), 0);
    EXPECT_EQ(address, 99);
    // Compares pointers, not text: the driver has to return the table's own entry. This first
    // fetch also resets the code, which is why the second one says OK.
    EXPECT_EQ(driver.GetLastErrorText(), kErrorMessages[ERR_DEVICE_ADDRESS]);
    EXPECT_STREQ(driver.GetLastErrorText(), "OK");
}

TEST(CDeviceDriver, SuccessfulParseClearsAnEarlierFailure) {
    TestDriver driver;
    int32_t address = 0;
    // Leaves a code that nobody fetches, so the OK at the end can only come from the successful
    // parse.
    driver.ParseDeviceAddress("x", &address);
    EXPECT_EQ(driver.ParseDeviceAddress("255", &address), 1);
    EXPECT_EQ(address, 255);
    EXPECT_STREQ(driver.GetLastErrorText(), "OK");
}

TEST(CDeviceDriver, InitializeAndBaseReadWriteChangeNothing) {
    TestDriver driver;
    int32_t address = 0;
    // This pending error is the probe for the whole test: it must survive Initialize, ReadTag and
    // WriteTag until the last line fetches it.
    driver.ParseDeviceAddress("bad", &address);
    EXPECT_EQ(driver.Initialize(0), 1);
    EXPECT_EQ(driver.Initialize(-7), 1);

    TagAddress tag{};
    TagValue value;
    // The pattern lets the comparison below detect a write to any byte of the value.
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
    // A non-null pointer and a count of 7 show that GetAreas itself writes null and 0 when there
    // are no areas. The pointer is never dereferenced.
    AreaInfo *list = reinterpret_cast<AreaInfo *>(&driver);
    int16_t count = 7;
    EXPECT_EQ(driver.GetAreas(&list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
}

TEST(CDeviceDriver, RegisterAreaKeepsListAndTableInStep) {
    TestDriver driver;
    // A refused name must leave no entry behind, or the count checked below would not be 2.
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
    // The list cuts names at 31 characters.
    EXPECT_EQ(std::strlen(list[1].Name), 31u);
    // Index 5 holds the terminator that the string comparison has already checked; the bytes
    // behind it must be zero too, not leftovers.
    for (size_t i = 6; i < sizeof(list[0].Name); ++i)
        EXPECT_EQ(list[0].Name[i], 0) << i;

    TagAddress tag{};
    tag.DataType = DT_SHORT;
    // Finds the area through the table, where the checks above went through the list. A
    // registration that reached only one of the two would fail here or there.
    EXPECT_EQ(driver.ParseTagAddress("rpara5", &tag), 1);
    EXPECT_EQ(tag.Offset, 5);
    EXPECT_EQ(driver.ParseTagAddress("WPARA5", &tag), 0);
    EXPECT_EQ(driver.GetLastErrorText(), kErrorMessages[ERR_REGISTER]);
}

TEST(CDeviceDriver, UnknownOperationsForwardToTheOwner) {
    TestDriver driver;
    CountingOwner owner;
    driver.SetOwner(&owner);
    // The numbers are the owner's count, going from 1 to 2 and back. In the same way
    // QueryInterface hands out the owner, not the driver.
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
    // The length matches the bytes, so the missing port is the only reason to fail. Data and
    // length come back empty, which keeps the request from being taken for a reply.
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
    // A link whose Settings is null is a different case from no link at all, but ends in the same
    // error.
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
    // The open fails for want of a port object, yet the settings have been taken over by then.
    EXPECT_EQ(driver.OpenPort(&link), 0);
    EXPECT_EQ(driver.DirectionMode(), -2);
    EXPECT_EQ(driver.TimeoutMs(), 750);
}

// The caller's pair (data, *length) is taken apart in one place: the request
// is data's first *length bytes, and a length the bytes do not hold is no
// request. The reply comes back whole, *length its size.
struct RequestLengthCase {
    int32_t length;
    bool sent; // the first `length` bytes go out; otherwise nothing does
};

void PrintTo(const RequestLengthCase &c, std::ostream *os) {
    *os << "length " << c.length;
}

class DriverRequestLength : public ::testing::TestWithParam<RequestLengthCase> {
protected:
    // Everything OpenPort relies on is set up first: the simulated port, the port table, the port
    // object and the settings. The callback answers each written frame with kReply shortly after
    // the frame's time.
    DriverRequestLength() {
        sim.AttachPort(
            kCom1, [this](const SimulatedPlatform::Frame &frame) { sim.ScheduleBytes(kCom1, frame.time + 5, kReply); });
        driver.UsePortTable(table);
        driver.SetPort(std::make_unique<CSerialPort>(sim));
        settings.BaudIndex = 6;
        settings.EightDataBits = 1;
        settings.TimeoutMs = 100;
        link.Settings = &settings;
        EXPECT_EQ(driver.OpenPort(&link), 1);
    }
    ~DriverRequestLength() override {
        // Closes the port while the simulation still exists, so that the check below also covers
        // the handle use of the close itself.
        driver.ClosePort(0);
        EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
    }

    const std::string kCom1 = SimulatedPlatform::ComName(1);
    const std::vector<uint8_t> kRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
    const std::vector<uint8_t> kReply = {0x55, 0x66, 0x77};
    // Members are destroyed in reverse order, so sim and table must stay declared before the
    // driver that works with them.
    SimulatedPlatform sim;
    PortEventTable table;
    TestDriver driver;
    CommSettings settings{};
    CommLink link{};
};

TEST_P(DriverRequestLength, TheLengthDecidesWhatIsWritten) {
    const RequestLengthCase &c = GetParam();
    // The data holds all eight bytes in every case; only the length passed with it varies.
    ByteString data(kRequest.begin(), kRequest.end());
    int32_t length = c.length;

    const int32_t result = driver.ExchangePolled(data, &length, nullptr, nullptr);

    if (!c.sent) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(driver.GetLastErrorText(), kErrorMessages[ERR_WRITE]);
        // A refused length must be caught before the port is touched, not merely reported after a
        // write.
        EXPECT_EQ(sim.CallCount(SimulatedPlatform::Op::WriteFile), 0u);
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(length, 0);
        return;
    }
    EXPECT_EQ(result, 1);
    ASSERT_EQ(sim.Frames(kCom1).size(), 1u);
    // Length 3 sends only the first three bytes. Length 0 is still a request and gives one frame
    // without bytes.
    EXPECT_EQ(sim.Frames(kCom1)[0].bytes,
              std::vector<uint8_t>(kRequest.begin(), kRequest.begin() + static_cast<std::ptrdiff_t>(c.length)));
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), kReply);
    EXPECT_EQ(length, static_cast<int32_t>(kReply.size()));
}

// 9 is one more than the bytes present. The negative lengths would become huge if converted to an
// unsigned size before the check.
INSTANTIATE_TEST_SUITE_P(Lengths, DriverRequestLength,
                         ::testing::Values(RequestLengthCase{8, true}, RequestLengthCase{3, true},
                                           RequestLengthCase{0, true}, RequestLengthCase{9, false},
                                           RequestLengthCase{-1, false}, RequestLengthCase{INT32_MIN, false}));

} // namespace
