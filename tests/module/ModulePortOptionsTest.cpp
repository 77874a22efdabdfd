// The module's options file: where it is looked for, what a missing or bad
// one leaves, and that a driver made by the module's factory runs its port
// with the options it holds. Each test runs in a process of its own (the
// file is read once per process), so each may set the environment.
#include "module/ModulePortOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/IDeviceDriver.h"
#include "framework/TagRecords.h"
#include "modbus/ModbusFrame.h"
#include "module/ClassIds.h"
#include "module/ModuleExports.h"
#include "module/ModuleHost.h"
#include "serial/CommLink.h"
#include "serial/platform/PosixPlatform.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

// A file of the test's own, removed with it.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string &text) {
        char name[] = "/tmp/veltramor-ini-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        path = name;
        std::ofstream(path) << text;
    }
    ~TemporaryFile() { ::unlink(path.c_str()); }
    std::string path;
};

TEST(ModuleOptionsFile, TheEnvironmentNamesItElseItLiesBesideTheModule) {
    ::unsetenv("VELTRAMOR_INI");
    const std::string beside = ModuleOptionsPath();
    EXPECT_EQ(beside.substr(beside.size() - std::string("/veltramor.ini").size()), "/veltramor.ini") << beside;
    ::setenv("VELTRAMOR_INI", "/etc/plant/line3.ini", 1);
    EXPECT_EQ(ModuleOptionsPath(), "/etc/plant/line3.ini");
    ::unsetenv("VELTRAMOR_INI");
}

TEST(ModuleOptionsFile, AMissingFileIsNoProblemUnlessTheEnvironmentNamedIt) {
    EXPECT_TRUE(ReadPortOptionsFile("/nonexistent/veltramor.ini", false).Problems().empty());
    const PortOptionsFile named = ReadPortOptionsFile("/nonexistent/veltramor.ini", true);
    ASSERT_EQ(named.Problems().size(), 1u);
    EXPECT_TRUE(named.ForPort(0) == PortOptions{});
}

TEST(ModuleOptionsFile, AFileIsReadWithItsProblems) {
    const TemporaryFile file("[default]\nReplyEnd=frame\nDemotionMs=soon\n");
    const PortOptionsFile read = ReadPortOptionsFile(file.path, true);
    ASSERT_EQ(read.Problems().size(), 1u);
    EXPECT_EQ(read.ForPort(0).replyEnd, ReplyEnd::Frame);
    EXPECT_EQ(read.ForPort(0).demotionMs, 0u);
}

// A port's sections: COMn while it opens its default device, and always the
// device path, so that a port a program mapped to a device (the tool's
// --port /dev/ttyUSB0 on COM1) takes the device's section, not [COM1].
TEST(ModuleOptionsFile, APortIsNamedByItsComNumberAndItsDevice) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(PortSectionNames(2), (Names{"COM3", "/dev/ttyS2"}));
    PosixCommPlatform::Process().MapPort(1, "/dev/ttyUSB0");
    EXPECT_EQ(PortSectionNames(0), (Names{"/dev/ttyUSB0"}));
    PosixCommPlatform::Process().MapPort(1, "");
    EXPECT_EQ(PortSectionNames(0), (Names{"COM1", "/dev/ttyS0"}));
    EXPECT_TRUE(PortSectionNames(-1).empty());
}

// A host that creates a driver through the factory gets the file's options
// for the port it opens, and a second driver on the same link shares them.
TEST(ModuleOptionsFile, DriversOfTheModuleRunTheirPortWithTheFilesOptions) {
    const TemporaryFile file("[COM1]\nInterRequestDelayMs=40\n");
    ::setenv("VELTRAMOR_INI", file.path.c_str(), 1);
    SimulatedPlatform sim;
    const std::string com1 = SimulatedPlatform::ComName(1);
    sim.AttachPort(com1, [&](const SimulatedPlatform::Frame &frame) {
        ByteString answer{frame.bytes[0], 0x03, 0x02, 0x00, 0x07};
        AppendCrc(answer);
        sim.ScheduleBytes(com1, frame.time + 10, std::vector<uint8_t>(answer.begin(), answer.end()), 1);
    });
    SetDefaultCommPlatform(&sim);
    IDeviceDriver *drivers[2] = {nullptr, nullptr};
    for (IDeviceDriver *&driver : drivers) {
        void *factory = nullptr;
        ASSERT_EQ(DllGetClassObject(CLSID_CModbus, IID_IClassFactory, &factory), S_OK);
        void *object = nullptr;
        ASSERT_EQ(static_cast<IClassFactory *>(factory)->CreateInstance(nullptr, IID_IDeviceDriver, &object), S_OK);
        static_cast<IClassFactory *>(factory)->Release();
        driver = static_cast<IDeviceDriver *>(object);
    }
    CommSettings settings{};
    settings.BaudIndex = 6;
    settings.EightDataBits = 1;
    settings.ParityIndex = 2;
    settings.TimeoutMs = 100;
    CommLink link{};
    link.Settings = &settings;
    for (IDeviceDriver *driver : drivers)
        ASSERT_EQ(driver->OpenPort(&link), 1);

    TagAddress tag{};
    tag.Area = 3;
    tag.Offset = 1;
    tag.DataType = DT_SHORT;
    TagValue value{};
    for (IDeviceDriver *driver : drivers) {
        int32_t station = 1;
        ASSERT_EQ(driver->ReadTag(&station, &tag, &value), 1); // taken in
        const uint64_t before = sim.Now();
        ASSERT_EQ(driver->ReadTag(&station, &tag, &value), 1);
        EXPECT_EQ(value.ShortValue, 7);
        EXPECT_GE(sim.Frames(com1).back().time, before + 40) << "the pause before every request";
    }
    for (IDeviceDriver *driver : drivers) {
        driver->ClosePort(0);
        driver->Release();
    }
    SetDefaultCommPlatform(nullptr);
    ::unsetenv("VELTRAMOR_INI");
}

} // namespace
