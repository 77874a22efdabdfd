// The note on a USB serial adapter's latency timer, on a sysfs tree of the
// test's own: said for a timer above 1 ms, found through a link such as
// /dev/serial/by-id/..., and silent for everything else.
#include "tools/UsbLatency.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct LatencyCase {
    const char *name;
    const char *timer; // the latency_timer file's text; null: no such file
    const char *said;  // a part of the note; null: no note
};

void PrintTo(const LatencyCase &c, std::ostream *os) {
    *os << c.name;
}

class UsbLatency : public ::testing::TestWithParam<LatencyCase> {
protected:
    void SetUp() override {
        char name[] = "/tmp/veltramor-sysfs-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = name;
        ASSERT_EQ(
            std::system(
                ("mkdir -p " + root + "/bus/usb-serial/devices/ttyUSB3 " + root + "/dev " + root + "/by-id").c_str()),
            0);
        std::ofstream(root + "/dev/ttyUSB3") << "";
        ASSERT_EQ(::symlink("../dev/ttyUSB3", (root + "/by-id/usb-FTDI_FT232R-if00-port0").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf " + root).c_str()); }
    std::string root;
};

TEST_P(UsbLatency, IsSaidForATimerAboveOneMillisecond) {
    const std::string timer = root + "/bus/usb-serial/devices/ttyUSB3/latency_timer";
    if (GetParam().timer != nullptr)
        std::ofstream(timer) << GetParam().timer;
    const std::string link = root + "/by-id/usb-FTDI_FT232R-if00-port0";
    for (const std::string &device : {root + "/dev/ttyUSB3", link}) {
        const std::string note = UsbLatencyNote(device, root);
        if (GetParam().said == nullptr) {
            EXPECT_EQ(note, "") << device;
            continue;
        }
        EXPECT_NE(note.find(GetParam().said), std::string::npos) << note;
        EXPECT_EQ(note.rfind(device, 0), 0u) << "named as the user gave it: " << note;
        EXPECT_NE(note.find("echo 1 | sudo tee " + timer), std::string::npos) << note;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timers, UsbLatency,
    ::testing::Values(LatencyCase{"Default16", "16\n", "latency timer is 16 ms"},
                      LatencyCase{"Two", "2\n", "wait up to 2 ms"}, LatencyCase{"AlreadyOne", "1\n", nullptr},
                      LatencyCase{"Zero", "0\n", nullptr}, LatencyCase{"Unreadable", "fast\n", nullptr},
                      LatencyCase{"NoUsbAdapter", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<LatencyCase> &info) { return std::string(info.param.name); });

} // namespace
