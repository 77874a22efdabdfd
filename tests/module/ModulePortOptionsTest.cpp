// The module's options file: where it is looked for, what a missing or bad
// one leaves, and that a driver made by the module's factory runs its port
// with the options it holds. Each test runs in a process of its own (the
// file is read once per process), so each may set the environment.
#include "module/ModulePortOptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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

// What a path may name instead of a readable options file. Every case is
// read at once (a FIFO nobody writes to, an endless device), is one problem,
// and leaves every port the defaults; a byte-order mark is no problem.
struct FileCase {
    const char *name;
    std::function<std::string(const std::string &directory)> make; // the path, made in `directory`
    const char *mentioned; // a part of the one problem's text; null: read without a problem
};

void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.name;
}

std::string Written(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const FileCase kFileCases[] = {
    {"Fifo", [](const std::string &d) { return ::mkfifo((d + "/fifo").c_str(), 0600) == 0 ? d + "/fifo" : ""; },
     "not a regular file"},
    {"DevZero", [](const std::string &) { return std::string("/dev/zero"); }, "not a regular file"},
    {"DevUrandom", [](const std::string &) { return std::string("/dev/urandom"); }, "not a regular file"},
    {"Directory", [](const std::string &d) { return d; }, "not a regular file"},
    {"LargerThan64KiB",
     [](const std::string &d) {
         return Written(d + "/large.ini", "[COM1]\nReplyEnd=frame\n" + std::string(PortOptionsFile::kLargestFile, ';'));
     },
     "larger than 64 KiB"},
    {"ByteOrderMark",
     [](const std::string &d) { return Written(d + "/bom.ini", "\xEF\xBB\xBF[COM1]\nReplyEnd=frame\n"); }, nullptr},
    // A regular file whose read fails (at offset 0 nothing is mapped), for
    // root too.
    {"ReadFails", [](const std::string &) { return std::string("/proc/self/mem"); }, "cannot be read"},
    {"OpenFails", [](const std::string &) { return std::string("/etc/passwd/veltramor.ini"); }, "cannot be opened"},
    {"NoReadPermission",
     [](const std::string &d) {
         const std::string path = Written(d + "/locked.ini", "[COM1]\nReplyEnd=frame\n");
         ::chmod(path.c_str(), 0);
         return path;
     },
     "cannot be opened"},
};

class ModuleOptionsFileKind : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        char name[] = "/tmp/veltramor-ini-dir-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        directory = name;
    }
    void TearDown() override {
        for (const char *file : {"/fifo", "/large.ini", "/bom.ini", "/locked.ini"})
            ::unlink((directory + file).c_str());
        ::rmdir(directory.c_str());
    }
    std::string directory;
};

TEST_P(ModuleOptionsFileKind, IsReadAtOnceAndEachProblemNamedOnce) {
    if (std::string(GetParam().name) == "NoReadPermission" && ::geteuid() == 0)
        GTEST_SKIP() << "root reads a file without read permission";
    const std::string path = GetParam().make(directory);
    ASSERT_FALSE(path.empty());
    ::alarm(10); // a reader that blocks ends the test
    const PortOptionsFile read = ReadPortOptionsFile(path, false);
    ::alarm(0);
    if (GetParam().mentioned == nullptr) {
        EXPECT_TRUE(read.Problems().empty()) << read.Problems().front();
        EXPECT_EQ(read.ForPort(0).replyEnd, ReplyEnd::Frame) << "the first section counts";
        return;
    }
    ASSERT_EQ(read.Problems().size(), 1u);
    EXPECT_NE(read.Problems()[0].find(GetParam().mentioned), std::string::npos) << read.Problems()[0];
    EXPECT_TRUE(read.ForPort(0) == PortOptions{});
}

INSTANTIATE_TEST_SUITE_P(Paths, ModuleOptionsFileKind, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

// A host that creates two drivers through the factory and opens COM1 with
// both; the pause each second read keeps before its request (the
// inter-request delay of the options COM1 runs with).
std::vector<uint64_t> PausesOfDriversOfTheModule() {
    std::vector<uint64_t> pauses;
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
        EXPECT_EQ(DllGetClassObject(CLSID_CModbus, IID_IClassFactory, &factory), S_OK);
        void *object = nullptr;
        EXPECT_EQ(static_cast<IClassFactory *>(factory)->CreateInstance(nullptr, IID_IDeviceDriver, &object), S_OK);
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
        EXPECT_EQ(driver->OpenPort(&link), 1);

    TagAddress tag{};
    tag.Area = 3;
    tag.Offset = 1;
    tag.DataType = DT_SHORT;
    TagValue value{};
    for (IDeviceDriver *driver : drivers) {
        int32_t station = 1;
        EXPECT_EQ(driver->ReadTag(&station, &tag, &value), 0); // taken in, no value yet
        const uint64_t before = sim.Now();
        EXPECT_EQ(driver->ReadTag(&station, &tag, &value), 1);
        EXPECT_EQ(value.ShortValue, 7);
        pauses.push_back(sim.Frames(com1).empty() ? 0 : sim.Frames(com1).back().time - before);
    }
    for (IDeviceDriver *driver : drivers) {
        driver->ClosePort(0);
        driver->Release();
    }
    SetDefaultCommPlatform(nullptr);
    return pauses;
}

// The file's options reach the port, and a second driver on the same link
// shares them.
TEST(ModuleOptionsFile, DriversOfTheModuleRunTheirPortWithTheFilesOptions) {
    const TemporaryFile file("[COM1]\nInterRequestDelayMs=40\n");
    ::setenv("VELTRAMOR_INI", file.path.c_str(), 1);
    for (uint64_t pause : PausesOfDriversOfTheModule())
        EXPECT_GE(pause, 40u) << "the pause before every request";
    ::unsetenv("VELTRAMOR_INI");
}

// Host threads create drivers at the same time as others open their ports:
// every creation installs the module's source of options while the others
// read it. Each thread gets the file's options for its port every time (run
// under ThreadSanitizer, the test also shows that nothing races).
TEST(ModuleOptionsFile, DriversCreatedOnManyThreadsAtOnceGetTheFilesOptions) {
    const TemporaryFile file("[default]\nInterRequestDelayMs=40\n");
    ::setenv("VELTRAMOR_INI", file.path.c_str(), 1);
    constexpr int kThreads = 8;
    constexpr int kDriversEach = 50;
    std::vector<int> wrong(kThreads, 0);
    std::vector<int> failed(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrong, &failed, t] {
            for (int i = 0; i < kDriversEach; ++i) {
                void *factory = nullptr;
                void *object = nullptr;
                if (DllGetClassObject(i % 2 == 0 ? CLSID_CModbus : CLSID_CZASCII, IID_IClassFactory, &factory) !=
                        S_OK ||
                    static_cast<IClassFactory *>(factory)->CreateInstance(nullptr, IID_IDeviceDriver, &object) !=
                        S_OK) {
                    ++failed[t];
                    continue;
                }
                static_cast<IClassFactory *>(factory)->Release();
                if (PortOptionsForPort(t).interRequestDelayMs != 40)
                    ++wrong[t];
                static_cast<IDeviceDriver *>(object)->Release();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failed[t], 0) << "thread " << t;
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
    ::unsetenv("VELTRAMOR_INI");
}

// A FIFO nobody writes to would block the host's OpenPort for ever if it
// were opened for reading as a file; the port opens with the defaults, and
// the trace names the FIFO once.
TEST(ModuleOptionsFile, AFifoForAFileDoesNotHoldUpOpenPort) {
    char directory[] = "/tmp/veltramor-ini-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string fifo = std::string(directory) + "/Veltramor.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("VELTRAMOR_INI", fifo.c_str(), 1);
    ::alarm(10);
    ::testing::internal::CaptureStderr();
    const std::vector<uint64_t> pauses = PausesOfDriversOfTheModule();
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ::alarm(0);
    for (uint64_t pause : pauses)
        EXPECT_LT(pause, 40u) << "no pause: the defaults";
    const size_t named = trace.find(fifo + ": the file is not a regular file");
    EXPECT_NE(named, std::string::npos) << trace;
    EXPECT_EQ(trace.find(fifo, named + 1), std::string::npos) << "once: " << trace;
    ::unsetenv("VELTRAMOR_INI");
    ::unlink(fifo.c_str());
    ::rmdir(directory);
}

// The settings the environment adds (the tool's command line) win over the
// file's, even when the file is too large to be used at all.
TEST(ModuleOptionsFile, AddedSettingsWinOverTheFileWhateverItHolds) {
    const TemporaryFile file("[COM1]\nInterRequestDelayMs=40\n" + std::string(PortOptionsFile::kLargestFile, ';'));
    ::setenv("VELTRAMOR_INI", file.path.c_str(), 1);
    ::setenv("VELTRAMOR_PORT_OPTIONS", "[COM1]\nInterRequestDelayMs=90\n", 1);
    ::testing::internal::CaptureStderr();
    const std::vector<uint64_t> pauses = PausesOfDriversOfTheModule();
    const std::string trace = ::testing::internal::GetCapturedStderr();
    for (uint64_t pause : pauses)
        EXPECT_GE(pause, 90u);
    EXPECT_NE(trace.find(file.path + ": the file is larger than 64 KiB"), std::string::npos) << trace;
    ::unsetenv("VELTRAMOR_PORT_OPTIONS");
    ::unsetenv("VELTRAMOR_INI");
}

} // namespace
